// Numbers and letters read and written as the C locale does, whatever locale the host process has
// set. The C runtime's own conversions follow the process's locale: under a German one strtof reads
// "63.5" as 63 and printf writes 64.2 as "64,2"; under a Turkish one tolower('I') is not 'i'.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvane::platform {

constexpr bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

constexpr bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The C locale's white space: blank, tab, line feed, vertical tab, form feed, carriage return.
constexpr bool IsAsciiSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

constexpr char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The number at the start of `text` as strtof reads it in the C locale, except that white space
// is not skipped: an optional sign, decimal or hexadecimal ("0x") digits with an optional point
// and exponent, or inf, infinity and nan. A number beyond a float's range gives an infinity, one
// below it zero, as strtof does. Returns the characters read; 0 when there is no number.
size_t ReadFloat(std::string_view text, float &value);

// The decimal integer at the start of `text` as strtoll and strtoull read it in the C locale,
// except that white space is not skipped: an optional sign and digits. Out of range saturates; the
// unsigned form negates a minus sign modulo 2^64. Returns the characters read; 0 when none.
size_t ReadInteger(std::string_view text, long long &value);
size_t ReadUnsigned(std::string_view text, unsigned long long &value);

// One printf conversion of a floating value ('f', 'F', 'e', 'E', 'g', 'G', 'a' or 'A'), with its
// flags, field width and precision (-1: none), as printf writes it in the C locale.
struct FloatFormat {
    char conversion = 'f';
    int width = -1;
    int precision = -1;
    bool leftAlign = false; // '-'
    bool plusSign = false;  // '+'
    bool spaceSign = false; // ' '
    bool alternate = false; // '#'
    bool zeroPad = false;   // '0'
};

// Writes at most size - 1 characters and a terminating zero (nothing when size is 0); returns the
// length of the whole text, as snprintf does.
size_t FormatFloat(char *out, size_t size, double value, const FloatFormat &format);

// `value` as "%.<precision>f" writes it in the C locale.
size_t FormatFixed(char *out, size_t size, double value, int precision);

} // namespace orvane::platform
