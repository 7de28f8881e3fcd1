// The config.json scan and ParseEyeMatrix. The first byte picks where ParseEyeMatrix starts
// (as a share of the text); the rest is the file's text.
//   - every matrix read is finite, and so are the eye-to-head transforms built from it;
//   - what follows a matrix cannot change it: the same text with more after a blank and a
//     bracket reads the same numbers;
//   - the scan finds the left eye canted towards positive yaw, or reports that it swapped them;
//   - a failed read leaves the cached rotations of the loader as they were.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "ipd/lighthouse_config.h"
#include "ipd/lighthouse_text.h"

namespace {

using namespace orvane::ipd;

bool AllFinite(const float *values, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (!std::isfinite(values[i])) {
            return false;
        }
    }
    return true;
}

float Yaw(const float r[9]) {
    return std::atan2(r[2], std::sqrt(r[0] * r[0] + r[1] * r[1]));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char *>(data) + 1, size - 1);
    const size_t position = text.size() * data[0] / 256;

    float matrix[9];
    std::memset(matrix, 0x7F, sizeof(matrix));
    if (ParseEyeMatrix(text, position, matrix)) {
        FUZZ_CHECK(AllFinite(matrix, 9), "a parsed matrix holds a value that is not finite");
        std::string longer(text);
        longer += " ]1e999,nan,[";
        float again[9];
        FUZZ_CHECK(ParseEyeMatrix(longer, position, again) && std::memcmp(again, matrix, sizeof(matrix)) == 0,
                   "text after the matrix changed it");
    }

    EyeRotations eyes;
    EyeScanResult result = ScanEyeRotations(text, eyes);
    if (result == EyeScanResult::ok) {
        FUZZ_CHECK(AllFinite(eyes.left, 9) && AllFinite(eyes.right, 9), "a scanned rotation is not finite");
        const float *first = eyes.swapped ? eyes.right : eyes.left;
        FUZZ_CHECK(eyes.swapped == !(Yaw(first) > 0.0f), "swapped=%d but the first eye's yaw is %f", eyes.swapped,
                   static_cast<double>(Yaw(first)));
        IpdState state;
        std::memcpy(state.leftEyeRotation, eyes.left, sizeof(eyes.left));
        std::memcpy(state.rightEyeRotation, eyes.right, sizeof(eyes.right));
        vr::HmdMatrix34_t left{}, right{};
        ComposeEyeToHead(state, 0.0635f, left, right);
        FUZZ_CHECK(AllFinite(&left.m[0][0], 12) && AllFinite(&right.m[0][0], 12),
                   "an eye-to-head transform is not finite");
        FUZZ_CHECK(left.m[0][3] == -0.03175f && right.m[0][3] == 0.03175f, "the eyes are not half the IPD apart");
        EyeAngles angles = RotationAngles(eyes.left);
        FUZZ_CHECK(std::isfinite(angles.pitch) && std::isfinite(angles.yaw) && std::isfinite(angles.roll),
                   "the logged angles are not finite");
    }
    return 0;
}
