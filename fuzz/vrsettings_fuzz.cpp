// The devhost's .vrsettings reader: any text either fails with a reason that points into it, or
// gives settings that, written back as a file, read back the same; reading never touches the
// sections the file does not name.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_check.h"
#include "tools/devhost/vrsettings_file.h"

namespace {

using orvane::devhost::SettingsMap;
using orvane::devhost::SettingValue;

// Only these five characters are escaped. Other bytes, control characters included, go out raw, so
// the round trip also tests that the reader takes them as they are.
std::string Quote(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    return out + "\"";
}

// The type must survive along with the value, because comparing two variants also compares which
// alternative they hold. An integer 7 is written as 7 and a float 7 as 7.000000000e+00, whose
// exponent marks it as a float.
std::string Write(const SettingValue &value) {
    if (const bool *flag = std::get_if<bool>(&value)) {
        return *flag ? "true" : "false";
    }
    if (const int32_t *integer = std::get_if<int32_t>(&value)) {
        return std::to_string(*integer);
    }
    if (const float *number = std::get_if<float>(&value)) {
        // printf would give "inf", which is no JSON number. 1e999 lies beyond the float range, so
        // the reader has to turn it back into infinity.
        if (std::isinf(*number)) {
            return *number > 0 ? "1e999" : "-1e999";
        }
        char text[64];
        // Ten significant digits are one more than any float needs to come back exactly.
        std::snprintf(text, sizeof(text), "%.9e", static_cast<double>(*number));
        return text;
    }
    return Quote(std::get<std::string>(value));
}

std::string Write(const SettingsMap &settings) {
    std::string out = "{";
    const char *sectionComma = "";
    for (const auto &[section, keys] : settings) {
        out += sectionComma + Quote(section) + ": {";
        sectionComma = ",\n";
        const char *keyComma = "";
        for (const auto &[key, value] : keys) {
            out += keyComma + Quote(key) + ": " + Write(value);
            keyComma = ", ";
        }
        out += "}";
    }
    return out + "}";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    // The hex escape ends before 'u', which is no hex digit, so the marker is byte 1 and then the
    // word.
    const std::string marker = "\x01untouched";
    SettingsMap settings;
    settings[marker]["key"] = int32_t{7};
    std::string error;
    bool ok = orvane::devhost::ParseVrSettings(text, settings, error);

    if (text.find("untouched") == std::string::npos) {
        // The count comes first because operator[] would insert a missing section.
        FUZZ_CHECK(settings.count(marker) == 1 && settings[marker].size() == 1 &&
                       settings[marker]["key"] == SettingValue(int32_t{7}),
                   "a section the text does not name changed");
    }
    if (!ok) {
        size_t at = error.rfind("(offset ");
        FUZZ_CHECK(at != std::string::npos, "failure without an offset: %s", error.c_str());
        // The 8 skips "(offset ", and strtoul stops at the first character after the digits. An
        // offset equal to the size is valid: the text ended too early.
        unsigned long offset = std::strtoul(error.c_str() + at + 8, nullptr, 10);
        FUZZ_CHECK(offset <= text.size(), "offset %lu past the text's %zu bytes", offset, text.size());
        return 0;
    }
    FUZZ_CHECK(error.empty(), "success with an error: %s", error.c_str());
    for (const auto &[section, keys] : settings) {
        for (const auto &[key, value] : keys) {
            const float *number = std::get_if<float>(&value);
            // NaN never equals itself, so one would make the comparison of the maps below fail.
            FUZZ_CHECK(number == nullptr || !std::isnan(*number), "NaN read for %s", key.c_str());
        }
    }
    const std::string written = Write(settings);
    // Starts empty, so whatever matches was read from the written text.
    SettingsMap reread;
    FUZZ_CHECK(orvane::devhost::ParseVrSettings(written, reread, error), "written back, it fails: %s", error.c_str());
    FUZZ_CHECK(reread == settings, "written back, it reads differently:\n%s", written.c_str());
    return 0;
}
