#include "control/control_pipe.h"

#include <cstring>

#include "host/log.h"

namespace orvane {

using host::LogMessage;

void ControlPipe::Create(const char *name) {
    unsigned long error = 0;
    if (endpoint_.Create(name, error)) {
        LogMessage("Pipe: Created %s\n", endpoint_.Path().c_str());
    } else {
        LogMessage("Pipe: Failed to create named pipe (error %lu)\n", error);
    }
}

void ControlPipe::EndConnection() {
    endpoint_.Disconnect();
    connected_ = false;
    replied_ = false;
}

ControlPipe::Poll ControlPipe::PollCommand(char (&buffer)[kCommandBufferSize], size_t &length) {
    length = 0;
    if (!endpoint_.IsOpen()) {
        return Poll::nothing;
    }
    if (replied_) {
        // Held until the client has read its reply (or closed), and never longer than the bound.
        if (endpoint_.ReplyIsSafe() || clock_() - repliedAt_ >= kReplyHoldMs) {
            EndConnection();
        }
        return Poll::nothing;
    }
    if (!connected_) {
        if (!endpoint_.CheckConnect()) {
            return Poll::nothing;
        }
        connected_ = true;
        connectedAt_ = clock_();
    }
    switch (endpoint_.Read(buffer, kCommandBufferSize - 1, length)) {
    case platform::EndpointRead::message:
        buffer[length] = '\0';
        return Poll::command;
    case platform::EndpointRead::too_long:
        length = 0;
        return Poll::too_long;
    case platform::EndpointRead::broken:
        EndConnection();
        return Poll::nothing;
    case platform::EndpointRead::no_data:
        // Read first, so that a command that arrived in time is served however late the frame.
        if (clock_() - connectedAt_ >= kIdleClientMs) {
            EndConnection();
        }
        break;
    }
    length = 0;
    return Poll::nothing;
}

void ControlPipe::Reply(const char *text) {
    if (!connected_ || replied_) {
        return;
    }
    // A client that has gone already simply misses its reply.
    endpoint_.Write(text, std::strlen(text));
    replied_ = true;
    repliedAt_ = clock_();
    if (endpoint_.ReplyIsSafe()) {
        EndConnection();
    }
}

void ControlPipe::Destroy() {
    if (!endpoint_.IsOpen()) {
        return;
    }
    if (connected_) {
        endpoint_.Disconnect();
    }
    endpoint_.Close();
    connected_ = false;
    replied_ = false;
    LogMessage("Pipe: Destroyed\n");
}

} // namespace orvane
