// UTF-8 inside, UTF-16 at every Windows call that takes a name: the two conversions.
#pragma once

#include <string>

namespace orvane::platform {

// Text that is not UTF-8 converts to U+FFFD in its place, never to an empty name.
std::wstring WideFromUtf8(const std::string &text);
std::string Utf8FromWide(const std::wstring &text);

// A path for the wide file functions: a path of MAX_PATH - 12 characters or more is made absolute
// ("." and ".." resolved) and gets the "\\?\" prefix (with backslashes only), which lifts the
// limit; shorter ones stay as given.
std::wstring WidePath(const std::string &path);

// The short (8.3) form of an existing path, without the prefix; empty when the volume has none.
std::wstring ShortPathForm(const std::string &path);

// A path CreateProcessW can start a program from: as given when shorter than MAX_PATH, else its
// short (8.3) form when that is; else the long one, which the start then refuses with an error.
std::wstring StartablePath(const std::string &path);

// Whether every byte of `text` is ASCII.
bool IsAscii(const std::string &text);

} // namespace orvane::platform
