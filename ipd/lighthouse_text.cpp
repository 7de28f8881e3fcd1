/*
 * Turns raw file text into values by searching for keys and punctuation rather than by parsing
 * JSON, so nothing here checks nesting or the rest of the file. ScanEyeRotations finds the two eye
 * matrices in order, has ParseEyeMatrix read each one through ConvertFloat, and uses the yaw of
 * the first to decide which is left. RotationAngles applies the same yaw formula to a finished
 * matrix. The other functions work on their own, and no state is kept between calls.
 */
#include "ipd/lighthouse_text.h"

#include <cmath>
#include <cstring>

#include "platform/locale_free_text.h"

namespace orvane::ipd {

namespace {

constexpr std::string_view kTrackingToEye = "tracking_to_eye_transform";
constexpr std::string_view kEyeToHead = "eye_to_head";
// The quotes are part of the key, so a longer name that merely contains default_mm does not match.
constexpr std::string_view kDefaultMmKey = "\"default_mm\"";

bool IsWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The number at `at` as strtof reads it in the C locale, read whole: the characters converted, or
// 0 when there is none or it is longer than the bound. A bounded copy would read a number cut at
// the bound as another (8.7 from 8.7155...e-2).
size_t ConvertFloat(std::string_view text, size_t at, float &value) {
    // A length of exactly 63 passes; 64 gives 0, which ParseEyeMatrix treats as no number.
    size_t used = platform::ReadFloat(text.substr(at), value);
    return used > kMaxNumberLength ? 0 : used;
}

} // namespace

std::string FirstArrayString(std::string_view text, std::string_view key, char separator) {
    std::string quoted;
    quoted.reserve(key.size() + 2);
    quoted += '"';
    quoted += key;
    quoted += '"';
    size_t match = text.find(quoted);
    if (match == std::string_view::npos) {
        return {};
    }
    size_t bracket = text.find('[', match);
    if (bracket == std::string_view::npos) {
        return {};
    }
    size_t open = text.find('"', bracket + 1);
    if (open == std::string_view::npos) {
        return {};
    }
    size_t close = text.find('"', open + 1);
    if (close == std::string_view::npos) {
        return {};
    }
    std::string_view raw = text.substr(open + 1, close - open - 1);
    std::string result;
    result.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        // Skipping the second backslash keeps pairs apart, so four in the text give two. A single
        // backslash before another character is copied unchanged. With a backslash as separator,
        // C:\\x/y becomes C:\x\y.
        if (c == '\\' && i + 1 < raw.size() && raw[i + 1] == '\\') {
            result += '\\';
            ++i;
        } else if (c == '/') {
            result += separator;
        } else {
            result += c;
        }
    }
    return result;
}

// An empty serial passes, because there is no character to reject.
bool IsSafeSerial(std::string_view serial) {
    for (size_t i = 0; i < serial.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(serial[i]);
        if (c < 0x21 || c > 0x7E || c == '\\' || c == '/') {
            return false;
        }
        if (c == '.' && i + 1 < serial.size() && serial[i + 1] == '.') {
            return false;
        }
    }
    return true;
}

// out is filled while the numbers are read, so after false it may hold part of a matrix.
bool ParseEyeMatrix(std::string_view text, size_t position, float out[9]) {
    const size_t end = text.size();
    if (position >= end) {
        return false;
    }
    size_t at = text.find('[', position);
    if (at == std::string_view::npos) {
        return false;
    }
    ++at;
    int count = 0;
    for (int row = 0; row < 3; ++row) {
        if (at >= end) {
            break;
        }
        // Each row is found by its own opening bracket, which also skips whatever follows the
        // third number of the row before. A 3x4 matrix therefore yields its left 3x3 block, and
        // the fourth column is ignored.
        at = text.find('[', at);
        if (at == std::string_view::npos) {
            return false;
        }
        ++at;
        for (int column = 0; column < 3; ++column) {
            if (at >= end) {
                break;
            }
            while (at < end && IsWhitespace(text[at])) {
                ++at;
            }
            if (at >= end) {
                return false;
            }
            float value = 0.0f;
            // A row with fewer than three numbers fails here: its closing bracket converts to
            // nothing, so used is 0.
            size_t used = ConvertFloat(text, at, value);
            // An overflowing or non-numeric value would poison every transform built from it; a
            // number that runs into the end of the text may have been cut short (a file written
            // only in part) and would be read as another.
            if (used == 0 || !std::isfinite(value) || at + used >= end) {
                return false;
            }
            at += used;
            out[row * 3 + column] = value;
            ++count;
            while (at < end && (text[at] == ',' || IsWhitespace(text[at]))) {
                ++at;
            }
        }
        if (at < end) {
            if (text[at] == ']') {
                ++at;
            }
            while (at < end && (text[at] == ',' || IsWhitespace(text[at]))) {
                ++at;
            }
        }
    }
    // Text that ends right after a separator leaves the loops by break; with one row read, count
    // is 3 and the matrix is refused.
    return count == 9;
}

// out is written only on ok; with any other result the caller's values stay as they were.
EyeScanResult ScanEyeRotations(std::string_view text, EyeRotations &out) {
    size_t transform = text.find(kTrackingToEye);
    if (transform == std::string_view::npos) {
        return EyeScanResult::noTrackingToEye;
    }
    size_t first = text.find(kEyeToHead, transform);
    if (first == std::string_view::npos) {
        return EyeScanResult::noFirstEye;
    }
    float a[9] = {};
    if (!ParseEyeMatrix(text, first, a)) {
        return EyeScanResult::badFirstEye;
    }
    // Starting past the first key keeps the search from finding that same key again.
    size_t second = text.find(kEyeToHead, first + kEyeToHead.size());
    if (second == std::string_view::npos) {
        return EyeScanResult::noSecondEye;
    }
    float b[9] = {};
    if (!ParseEyeMatrix(text, second, b)) {
        return EyeScanResult::badSecondEye;
    }
    // The left eye is canted towards positive yaw; anything else means the file lists the right
    // eye first.
    float yaw = std::atan2(a[2], std::sqrt(a[0] * a[0] + a[1] * a[1]));
    // Row 0 holds sin(yaw) in a[2], and its other two values have length |cos(yaw)|. With a[2] =
    // 0.6, a[0] = 0.8 and a[1] = 0 the yaw is about 36.9 degrees and the first matrix is left. A
    // yaw of exactly 0 counts as swapped.
    out.swapped = !(yaw > 0.0f);
    std::memcpy(out.left, out.swapped ? b : a, sizeof(a));
    std::memcpy(out.right, out.swapped ? a : b, sizeof(a));
    return EyeScanResult::ok;
}

EyeAngles RotationAngles(const float r[9]) {
    constexpr float kPi = 3.1415927f;
    auto degrees = [](float radians) { return radians * 180.0f / kPi; };
    EyeAngles angles{};
    // In this rotation order r[5] is -sin(pitch)·cos(yaw) and r[8] is cos(pitch)·cos(yaw), so a
    // positive cos(yaw) cancels out. Roll comes from row 0 in the same way.
    angles.pitch = degrees(std::atan2(-r[5], r[8]));
    angles.yaw = degrees(std::atan2(r[2], std::sqrt(r[0] * r[0] + r[1] * r[1])));
    angles.roll = degrees(std::atan2(-r[1], r[0]));
    return angles;
}

DefaultMmPatch PatchDefaultMm(std::string_view text, float millimetres, std::string &out) {
    size_t key = text.find(kDefaultMmKey);
    if (key == std::string_view::npos) {
        return DefaultMmPatch::noKey;
    }
    size_t colon = text.find(':', key);
    if (colon == std::string_view::npos) {
        return DefaultMmPatch::noColon;
    }
    size_t start = colon + 1;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) {
        ++start;
    }
    size_t stop = start;
    while (stop < text.size() && ((text[stop] >= '0' && text[stop] <= '9') || text[stop] == '.' || text[stop] == '-')) {
        ++stop;
    }
    // A quoted number or null has no digit, dot or minus at start, so it ends here and out is not
    // touched.
    if (stop == start) {
        return DefaultMmPatch::noNumber;
    }
    // A value written with an exponent (6.35e1) is replaced whole: patching only its mantissa
    // would scale the stored IPD by the exponent.
    if (stop < text.size() && (text[stop] == 'e' || text[stop] == 'E')) {
        size_t digits = stop + 1;
        if (digits < text.size() && (text[digits] == '+' || text[digits] == '-')) {
            ++digits;
        }
        size_t exponentEnd = digits;
        while (exponentEnd < text.size() && text[exponentEnd] >= '0' && text[exponentEnd] <= '9') {
            ++exponentEnd;
        }
        // An e with no digit after it stays in the text: in "63e," only 63 is replaced.
        if (exponentEnd > digits) {
            stop = exponentEnd;
        }
    }
    char number[32];
    platform::FormatFixed(number, sizeof(number), static_cast<double>(millimetres), 1);
    // The tail is read from text after out has been rewritten, so text must not be a view of out.
    // With 64, "default_mm": 6.35e1, becomes "default_mm": 64.0, and the spacing before the number
    // is kept.
    out.assign(text.substr(0, start));
    out += number;
    out += text.substr(stop);
    return DefaultMmPatch::ok;
}

} // namespace orvane::ipd
