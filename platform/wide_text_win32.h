// UTF-8 inside, UTF-16 at every Windows call that takes a name: the two conversions.
#pragma once

#include <string>

namespace orvane::platform {

// Text that is not UTF-8 converts to U+FFFD in its place, never to an empty name.
std::wstring WideFromUtf8(const std::string &text);
std::string Utf8FromWide(const std::wstring &text);

// A path for the wide file functions: an absolute path of MAX_PATH characters or more gets the
// "\\?\" prefix (with backslashes only), which lifts the limit; shorter ones stay as given.
std::wstring WidePath(const std::string &path);

// Whether every byte of `text` is ASCII.
bool IsAscii(const std::string &text);

} // namespace orvane::platform
