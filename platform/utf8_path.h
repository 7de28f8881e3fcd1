// Paths are UTF-8 text inside; a std::filesystem::path made from a plain string takes it in the
// ANSI code page on Windows, which turns a name outside it into question marks. These two
// conversions keep UTF-8 on both platforms.
#pragma once

#include <filesystem>
#include <string>

namespace orvane::platform {

inline std::filesystem::path Utf8Path(const std::string &text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string Utf8Text(const std::filesystem::path &path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace orvane::platform
