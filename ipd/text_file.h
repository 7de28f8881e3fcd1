// Whole-file reads with a size cap, so that a huge or endless file is refused before it is read.
#pragma once

#include <cstddef>
#include <string>

namespace orvane::ipd {

// Caps: far above what the runtime writes, small enough that a load on the frame thread stays
// short.
inline constexpr size_t kMaxPathRegistryBytes = 64 * 1024;
inline constexpr size_t kMaxLighthouseConfigBytes = 1024 * 1024;

enum class ReadResult { ok, cannotOpen, tooLarge, readError };

// Reads a regular file whole, in text mode. noFollow refuses a symbolic link.
ReadResult ReadTextFile(const std::string &path, size_t maxBytes, bool noFollow, std::string &text);

} // namespace orvane::ipd
