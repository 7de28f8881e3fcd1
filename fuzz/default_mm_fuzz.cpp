// The "default_mm" patch of the downloaded headset configuration. The first two bytes choose the
// millimetres (40.0 to 84.9, a margin around what an IPD can be), the rest is the downloaded text.
//   - a patched text differs from the input only in the number: what lies before and after the
//     replaced span is the input's, and both spans are number text;
//   - the number now read after the first "default_mm" key is the millimetres at one decimal;
//   - patching the patched text again changes nothing; a failure leaves the output alone and
//     names the right reason (a missing key is told as such).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "ipd/lighthouse_text.h"

namespace {

using orvane::ipd::DefaultMmPatch;

bool IsNumberText(std::string_view text) {
    return text.find_first_not_of("0123456789.-+eE") == std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const float millimetres = 40.0f + static_cast<float>((data[0] | (data[1] << 8)) % 450) / 10.0f;
    const std::string_view text(reinterpret_cast<const char *>(data) + 2, size - 2);
    const std::string untouched = "\x01untouched";
    std::string out = untouched;
    DefaultMmPatch result = orvane::ipd::PatchDefaultMm(text, millimetres, out);
    const size_t key = text.find("\"default_mm\"");
    if (result != DefaultMmPatch::ok) {
        FUZZ_CHECK(out == untouched, "a failed patch wrote its output");
        FUZZ_CHECK((result == DefaultMmPatch::noKey) == (key == std::string_view::npos), "wrong reason %d",
                   static_cast<int>(result));
        return 0;
    }
    FUZZ_CHECK(key != std::string_view::npos, "patched without a key");

    // Only the number changed.
    size_t prefix = 0;
    while (prefix < text.size() && prefix < out.size() && text[prefix] == out[prefix]) {
        ++prefix;
    }
    size_t suffix = 0;
    while (suffix < text.size() - prefix && suffix < out.size() - prefix &&
           text[text.size() - 1 - suffix] == out[out.size() - 1 - suffix]) {
        ++suffix;
    }
    std::string_view before = text.substr(prefix, text.size() - prefix - suffix);
    std::string_view after = std::string_view(out).substr(prefix, out.size() - prefix - suffix);
    FUZZ_CHECK(IsNumberText(before) && IsNumberText(after), "changed \"%.*s\" into \"%.*s\"",
               static_cast<int>(before.size()), before.data(), static_cast<int>(after.size()), after.data());
    FUZZ_CHECK(out.find("\"default_mm\"") == key, "the key moved");

    // The value now written is the millimetres at one decimal.
    size_t colon = out.find(':', key);
    FUZZ_CHECK(colon != std::string::npos, "no colon after the key");
    size_t at = colon + 1;
    while (at < out.size() && (out[at] == ' ' || out[at] == '\t')) {
        ++at;
    }
    char expected[32];
    std::snprintf(expected, sizeof(expected), "%.1f", static_cast<double>(millimetres));
    FUZZ_CHECK(out.compare(at, std::strlen(expected), expected) == 0, "value at %zu is not %s", at, expected);
    // Patching again changes nothing, where the value was a number of its own (and not followed
    // by more number text that a broken file may hold, such as "1e5.5").
    const size_t end = at + std::strlen(expected);
    if (end == out.size() || !IsNumberText(std::string_view(&out[end], 1))) {
        std::string again;
        FUZZ_CHECK(orvane::ipd::PatchDefaultMm(out, millimetres, again) == DefaultMmPatch::ok && again == out,
                   "patching the patched text changed it");
    }
    return 0;
}
