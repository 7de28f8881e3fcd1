// Pure scanners over the lighthouse files' text: the path registry, config.json and the
// downloaded headset configuration. They take any bytes (no terminator needed) and never read
// outside the buffer, so they can be fed straight from a fuzzer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::ipd {

// The first string of the array after the quoted key: a doubled backslash reads as one, a
// forward slash as `separator`, anything else as it stands; empty when there is none.
std::string FirstArrayString(std::string_view text, std::string_view key, char separator);

// A serial that may become part of a path or a command line: printable, non-blank ASCII, no
// slash or backslash, no two dots in a row.
bool IsSafeSerial(std::string_view serial);

// Longest number text ParseEyeMatrix converts; a longer one fails the matrix rather than be
// split in two.
inline constexpr size_t kMaxNumberLength = 63;

// One 3x3 rotation (row-major) from the matrix after `position`; false when it cannot be read
// or holds a number that is not finite in 32-bit float.
bool ParseEyeMatrix(std::string_view text, size_t position, float out[9]);

enum class EyeScanResult {
    ok,
    noTrackingToEye,
    noFirstEye,
    badFirstEye,
    noSecondEye,
    badSecondEye,
};

struct EyeRotations {
    float left[9] = {};
    float right[9] = {};
    bool swapped = false; // the file held the right eye first
};

// Both eye rotations of a config.json text, in left-then-right order.
EyeScanResult ScanEyeRotations(std::string_view text, EyeRotations &out);

// Pitch, yaw and roll in degrees of R = Rx(pitch)·Ry(yaw)·Rz(roll).
struct EyeAngles {
    float pitch;
    float yaw;
    float roll;
};
EyeAngles RotationAngles(const float rotation[9]);

enum class DefaultMmPatch {
    ok,
    noKey,
    noColon,
    noNumber,
};

// The text with the number after the first "default_mm" key replaced by millimetres as "%.1f";
// everything else unchanged.
DefaultMmPatch PatchDefaultMm(std::string_view text, float millimetres, std::string &out);

} // namespace orvane::ipd
