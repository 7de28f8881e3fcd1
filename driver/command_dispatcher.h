// Turns one control-pipe message into one action and one reply.
#pragma once

#include <cstddef>

namespace orvane {

class DeviceProvider;

inline constexpr size_t kReplyBufferSize = 1024;

// Performs the command in `text` (`length` bytes, zero-terminated) and formats its reply into
// `reply` (cut to size - 1 characters, always terminated).
void RunCommand(DeviceProvider &provider, const char *text, size_t length, char *reply, size_t size);

// The frame loop's control-pipe step: at most one message is read, its command performed and
// answered through the pipe, which ends the connection.
void ServiceControlPipe(DeviceProvider &provider);

} // namespace orvane
