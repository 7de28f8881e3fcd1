/*
 * Asks once, without waiting, which sockets of the two endpoints have input, and stores the answer
 * in each endpoint's readiness_. The sockets share one array; the indexes noted by AddSockets tell
 * Keep where each one's result landed.
 */
#include "platform/endpoint_poll.h"

#include <poll.h>

namespace orvane::platform {

namespace {

// Adds the sockets of one endpoint: its client and its listening socket (the control endpoint
// watches both, for clients queued behind the one it serves), or only the one it waits on.
void AddSockets(pollfd *entries, int &count, intptr_t server, intptr_t client, bool bothWhenConnected, int &clientAt,
                int &serverAt) {
    // -1 stands for "not polled", and Keep turns it into zero events.
    clientAt = -1;
    serverAt = -1;
    if (server < 0) {
        return;
    }
    if (client >= 0) {
        clientAt = count;
        entries[count++] = {static_cast<int>(client), POLLIN, 0};
        if (!bothWhenConnected) {
            return;
        }
    }
    serverAt = count;
    entries[count++] = {static_cast<int>(server), POLLIN, 0};
}

void Keep(EndpointReadiness &readiness, const pollfd *entries, intptr_t client, int clientAt, int serverAt) {
    readiness.valid = true;
    readiness.client = clientAt >= 0 ? client : -1;
    readiness.clientEvents = clientAt >= 0 ? entries[clientAt].revents : 0;
    readiness.serverEvents = serverAt >= 0 ? entries[serverAt].revents : 0;
}

} // namespace

void PollEndpoints(ControlEndpoint &control, DaemonEndpoint &daemon) {
    // Cleared before anything can fail, so results of an earlier frame are not taken for new ones.
    control.readiness_.valid = false;
    daemon.readiness_.valid = false;
    pollfd entries[4];
    int count = 0;
    int controlClient = -1, controlServer = -1, daemonClient = -1, daemonServer = -1;
    AddSockets(entries, count, control.server_, control.client_, true, controlClient, controlServer);
    AddSockets(entries, count, daemon.server_, daemon.client_, false, daemonClient, daemonServer);
    // Timeout 0 keeps the frame from blocking. If poll fails, both endpoints stay invalid.
    if (count == 0 || poll(entries, static_cast<nfds_t>(count), 0) < 0) {
        return;
    }
    // An endpoint without a server socket added no entries and stays invalid.
    if (control.server_ >= 0) {
        Keep(control.readiness_, entries, control.client_, controlClient, controlServer);
    }
    if (daemon.server_ >= 0) {
        Keep(daemon.readiness_, entries, daemon.client_, daemonClient, daemonServer);
    }
}

} // namespace orvane::platform
