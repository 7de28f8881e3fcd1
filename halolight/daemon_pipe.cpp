/*
 * Polls a pipe endpoint for one client at a time and hands the text behind the command prefix to
 * the caller's handler. Create opens the endpoint, Service is then called once per frame, and
 * Destroy closes it. The connected flag carries over between calls: while it is clear, Service
 * looks for a client, and a broken read clears it again.
 */
#include "halolight/daemon_pipe.h"

#include <cstring>

#include "host/log.h"

namespace orvane::halolight {

using host::LogMessage;

void DaemonPipe::Create(const char *name) {
    unsigned long accessListError = 0;
    unsigned long error = 0;
    bool created = daemonPipe.Create(name, accessListError, error);
    if (accessListError != 0) {
        LogMessage("Halolight: DACL build failed (err=%lu) — falling back to default ACL\n", accessListError);
    }
    if (created) {
        LogMessage("Halolight: daemon pipe created %s (restricted DACL)\n", daemonPipe.Path().c_str());
    } else {
        LogMessage("Halolight: daemon pipe create failed (err=%lu)\n", error);
    }
}

void DaemonPipe::Service(DaemonCommandHandler handler, void *context) {
    if (!daemonPipe.IsOpen()) {
        return;
    }
    if (!daemonPipeConnected) {
        if (!daemonPipe.CheckConnect()) {
            return;
        }
        daemonPipeConnected = true;
        LogMessage("Halolight: daemon pipe client connected\n");
    }
    const size_t prefixLength = std::strlen(kDaemonCommandPrefix);
    // Messages without the prefix count too. With 40 waiting, 32 are read now and 8 are left for
    // the next call.
    for (int i = 0; i < kDaemonMessagesPerFrame; ++i) {
        char buffer[kDaemonMessageMax + 1];
        size_t length = 0;
        switch (daemonPipe.Read(buffer, kDaemonMessageMax, length)) {
        case platform::EndpointRead::message:
            // An empty message ends this call's reading, but the client stays connected.
            if (length == 0) {
                return;
            }
            // The extra byte of the buffer is for this: a message of 511 bytes puts the zero at
            // index 511.
            buffer[length] = '\0';
            // A message that is only the prefix reaches the handler as an empty string.
            if (std::strncmp(buffer, kDaemonCommandPrefix, prefixLength) == 0) {
                char reply[kDaemonReplySize];
                handler(context, buffer + prefixLength, reply, sizeof(reply));
            }
            break;
        case platform::EndpointRead::broken:
            // The endpoint stays open, so the next call looks for a new client.
            daemonPipe.Disconnect();
            daemonPipeConnected = false;
            LogMessage("Halolight: daemon pipe client disconnected\n");
            return;
        case platform::EndpointRead::too_long:
            // Dropped whole: its tail must not be taken for a command of its own.
            LogMessage("Halolight: daemon sent message >%zu bytes (WR-07) — draining tail\n", kDaemonMessageMax);
            daemonPipe.DrainTooLong(buffer, kDaemonMessageMax);
            return;
        case platform::EndpointRead::no_data:
            return;
        }
    }
}

void DaemonPipe::Destroy() {
    if (!daemonPipe.IsOpen()) {
        return;
    }
    // The flag tells whether there is a client to disconnect before closing.
    if (daemonPipeConnected) {
        daemonPipe.Disconnect();
    }
    daemonPipe.Close();
    daemonPipeConnected = false;
    LogMessage("Halolight: daemon pipe destroyed\n");
}

} // namespace orvane::halolight
