/*
 * Takes the daemon's messages off the endpoint and hands the LED commands among them to the
 * caller. After Create, the caller repeats NextCommand until it returns false, which ends one
 * frame's reading; the connection flag and the read count carry over between those calls without a
 * lock. Destroy resets both.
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

bool DaemonPipe::NextCommand(char (&buffer)[kDaemonMessageMax + 1], const char *&arguments) {
    arguments = nullptr;
    if (!daemonPipe.IsOpen()) {
        return false;
    }
    if (!daemonPipeConnected) {
        // The read count needs no reset here: it is already 0 whenever no client is connected.
        if (!daemonPipe.CheckConnect()) {
            return false;
        }
        daemonPipeConnected = true;
        LogMessage("Halolight: daemon pipe client connected\n");
    }
    const size_t prefixLength = std::strlen(kDaemonCommandPrefix);
    while (readThisFrame_ < kDaemonMessagesPerFrame) {
        // Counted before the read, so skipped messages use up the quota too. After 32 reads the
        // next call finds the loop closed, resets the count and returns false.
        ++readThisFrame_;
        size_t length = 0;
        switch (daemonPipe.Read(buffer, kDaemonMessageMax, length)) {
        case platform::EndpointRead::message:
            if (length == 0) {
                readThisFrame_ = 0;
                return false;
            }
            // Read is limited to 511 bytes, which leaves index 511 for the terminator. It also
            // cuts off what a longer earlier message left in the buffer.
            buffer[length] = '\0';
            if (std::strncmp(buffer, kDaemonCommandPrefix, prefixLength) == 0) {
                // Points into `buffer`, so it holds only until the next call reads over it.
                // "halolight on" gives "on".
                arguments = buffer + prefixLength;
                return true;
            }
            // Leaves only the switch; the loop goes on to the next message.
            break;
        case platform::EndpointRead::broken:
            daemonPipe.Disconnect();
            // Makes the next call check for a new client.
            daemonPipeConnected = false;
            LogMessage("Halolight: daemon pipe client disconnected\n");
            readThisFrame_ = 0;
            return false;
        case platform::EndpointRead::too_long:
            // Dropped whole: its tail must not be taken for a command of its own.
            LogMessage("Halolight: daemon sent message >%zu bytes (WR-07) — draining tail\n", kDaemonMessageMax);
            // The buffer serves as scratch space here, so its contents mean nothing after this
            // false.
            daemonPipe.DrainTooLong(buffer, kDaemonMessageMax);
            readThisFrame_ = 0;
            return false;
        case platform::EndpointRead::no_data:
            readThisFrame_ = 0;
            return false;
        }
    }
    readThisFrame_ = 0;
    return false;
}

void DaemonPipe::Destroy() {
    if (!daemonPipe.IsOpen()) {
        return;
    }
    if (daemonPipeConnected) {
        daemonPipe.Disconnect();
    }
    daemonPipe.Close();
    daemonPipeConnected = false;
    readThisFrame_ = 0;
    LogMessage("Halolight: daemon pipe destroyed\n");
}

} // namespace orvane::halolight
