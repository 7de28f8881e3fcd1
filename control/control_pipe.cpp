#include "control/control_pipe.h"

#include <chrono>
#include <cstring>

#include "control/command_dispatcher.h"
#include "driver/driver_log.h"

namespace orvane {

int64_t SteadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void ControlPipe::Create(const char *name) {
    unsigned long error = 0;
    if (endpoint.Create(name, error)) {
        LogMessage("Pipe: Created %s\n", endpoint.Path().c_str());
    } else {
        LogMessage("Pipe: Failed to create named pipe (error %lu)\n", error);
    }
}

void ControlPipe::EndConnection() {
    endpoint.Disconnect();
    connected = false;
    replied = false;
}

ControlPipe::Poll ControlPipe::PollCommand(char (&buffer)[kCommandBufferSize], size_t &length) {
    length = 0;
    if (!endpoint.IsOpen()) {
        return Poll::nothing;
    }
    if (replied) {
        // The client has its reply; the pipe is offered again from the next frame on.
        if (endpoint.ReplyIsSafe() || clock() - repliedAt >= kReplyHoldMs) {
            EndConnection();
        }
        return Poll::nothing;
    }
    if (!connected) {
        if (!endpoint.CheckConnect()) {
            return Poll::nothing;
        }
        connected = true;
    }
    switch (endpoint.Read(buffer, kCommandBufferSize - 1, length)) {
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
        break;
    }
    length = 0;
    return Poll::nothing;
}

void ControlPipe::Service(DeviceProvider &provider) {
    char buffer[kCommandBufferSize];
    size_t length = 0;
    switch (PollCommand(buffer, length)) {
    case Poll::command:
        DispatchCommand(provider, buffer, length);
        break;
    case Poll::too_long:
        // Running the tail of an over-long message as a command of its own would act on text
        // the client never sent as a command.
        Reply(kCommandTooLongReply);
        break;
    case Poll::nothing:
        break;
    }
}

void ControlPipe::Reply(const char *text) {
    if (!connected || replied) {
        return;
    }
    // A client that has gone already simply misses its reply.
    endpoint.Write(text, std::strlen(text));
    replied = true;
    repliedAt = clock();
    if (endpoint.ReplyIsSafe()) {
        EndConnection();
    }
}

void ControlPipe::Destroy() {
    if (!endpoint.IsOpen()) {
        return;
    }
    if (connected) {
        endpoint.Disconnect();
    }
    endpoint.Close();
    connected = false;
    replied = false;
    LogMessage("Pipe: Destroyed\n");
}

} // namespace orvane
