/*
 * Converts numbers to and from text with std::from_chars and std::to_chars, which ignore the
 * process locale, and adds the parts of C's behaviour that those functions lack. Reading strips
 * the sign first, parses a magnitude, then settles out-of-range values and applies the sign.
 * Formatting collects digits in a local buffer, notes where the exponent starts, and then emits
 * sign, prefix, digits, extra zeros and exponent through a bounded writer. The functions share no
 * mutable state, and both readers and writers report lengths, so a caller can step through text or
 * detect truncation.
 */
#include "platform/locale_free_text.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace orvane::platform {

namespace {

bool IsHexDigit(char c) {
    return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether a number too large or too small even for a double is the former. `pattern` is its text
// without the sign; a hexadecimal digit counts four bits against the binary exponent after 'p'.
bool Overflows(std::string_view pattern, bool hex) {
    // A hexadecimal mantissa may contain 'e' as a digit, so only 'p' can mark its exponent.
    size_t mark = pattern.find_first_of(hex ? "pP" : "eE");
    std::string_view mantissa = pattern.substr(0, mark);
    size_t point = mantissa.find('.');
    std::string_view whole = mantissa.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
    // Where the first non-zero digit stands against the point: the number is never zero here.
    long long order = 0;
    // The order is the power that puts the point just before the first non-zero digit: "123.4"
    // gives 3 and "0.05" gives -1.
    size_t lead = whole.find_first_not_of('0');
    if (lead != std::string_view::npos) {
        order = static_cast<long long>(whole.size() - lead);
    } else {
        size_t first = fraction.find_first_not_of('0');
        order = -static_cast<long long>(first == std::string_view::npos ? fraction.size() : first);
    }
    long long exponent = 0;
    if (mark != std::string_view::npos) {
        size_t at = mark + 1;
        bool negative = at < pattern.size() && pattern[at] == '-';
        if (at < pattern.size() && (pattern[at] == '-' || pattern[at] == '+')) {
            ++at;
        }
        for (; at < pattern.size() && IsAsciiDigit(pattern[at]); ++at) {
            // The clamp keeps an exponent of any length from overflowing long long without
            // changing which side of zero a plausible sum falls on.
            exponent = std::min(exponent * 10 + (pattern[at] - '0'), 1000000000000LL);
        }
        exponent = negative ? -exponent : exponent;
    }
    // Only the side matters, since values reaching this point lie far outside a double's range:
    // "1e400" gives 1 + 400, an overflow, while "0.001e-400" gives -2 - 400, an underflow.
    return (hex ? order * 4 : order) + exponent > 0;
}

// A bounded writer that counts what did not fit, as snprintf does.
class Output {
public:
    Output(char *out, size_t size) : out_(out), size_(size) {}
    void Put(char c) {
        // Adding to length_ instead of subtracting from size_ keeps the test correct when size is
        // 0, and reserves one byte for the terminator.
        if (length_ + 1 < size_) {
            out_[length_] = c;
        }
        ++length_;
    }
    void Put(const char *text, size_t length) {
        for (size_t i = 0; i < length; ++i) {
            Put(text[i]);
        }
    }
    // Counts what does not fit without writing it: a huge width or precision costs nothing.
    void Repeat(char c, size_t count) {
        size_t room = length_ + 1 < size_ ? size_ - 1 - length_ : 0;
        for (size_t i = 0; i < std::min(count, room); ++i) {
            out_[length_ + i] = c;
        }
        length_ += count;
    }
    // Terminates after the last character that fitted, yet returns the full length: "12.345" in a
    // 4-byte buffer leaves "12." and returns 6.
    size_t Finish() {
        if (size_ > 0) {
            out_[std::min(length_, size_ - 1)] = '\0';
        }
        return length_;
    }

private:
    char *out_;
    size_t size_;
    size_t length_ = 0;
};

// Digits beyond these are zeros in a double's exact expansion: at most 1074 decimals, at most 767
// significant decimal digits, 13 hexadecimal fraction digits. Longer precisions append the zeros.
constexpr int kFixedDecimalsCap = 1100;
constexpr int kSignificantDigitsCap = 800;
constexpr int kHexDigitsCap = 13;
// 309 integer digits, the point and kFixedDecimalsCap decimals, with room to spare.
constexpr size_t kDigitsBuffer = 1536;

// Expects `mark` to point at the exponent letter. from_chars accepts a minus but not a plus, so a
// plus is stepped over: "e+06" gives 6 and "e-05" gives -5.
int ExponentAfter(const char *mark, const char *end) {
    long long value = 0;
    std::from_chars(mark + 1 + (mark[1] == '+' ? 1 : 0), end, value);
    return static_cast<int>(value);
}

} // namespace

size_t ReadFloat(std::string_view text, float &value) {
    const char *begin = text.data();
    const char *end = begin + text.size();
    const char *p = begin;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    // from_chars would accept a minus of its own, so without this check "+-5" would read as a
    // number.
    if (p == end || *p == '+' || *p == '-') {
        return 0;
    }
    const char *digits = p;
    std::chars_format format = std::chars_format::general;
    // The hex format of from_chars takes no "0x", so the prefix is skipped here, but only when a
    // digit or point follows; otherwise "0x" reads as 0 with one character used.
    if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && (IsHexDigit(p[2]) || p[2] == '.')) {
        digits = p + 2;
        format = std::chars_format::hex;
    }
    float result = 0.0f;
    auto parsed = std::from_chars(digits, end, result, format);
    if (parsed.ec == std::errc::invalid_argument && format == std::chars_format::hex) {
        // "0x" without a hexadecimal number after it reads as the zero alone.
        digits = p;
        format = std::chars_format::general;
        parsed = std::from_chars(digits, end, result, format);
    }
    if (parsed.ec == std::errc::invalid_argument) {
        return 0;
    }
    // from_chars leaves the result untouched when out of range and does not say in which
    // direction. Parsing again as a double tells: 1e39 exceeds FLT_MAX and becomes infinity, 1e-60
    // narrows to zero. Text beyond even a double is decided by Overflows.
    if (parsed.ec == std::errc::result_out_of_range) {
        double wide = 0.0;
        bool fitsDouble = std::from_chars(digits, end, wide, format).ec == std::errc();
        bool huge = fitsDouble ? std::fabs(wide) > FLT_MAX
                               : Overflows(std::string_view(digits, static_cast<size_t>(parsed.ptr - digits)),
                                           format == std::chars_format::hex);
        result = huge ? std::numeric_limits<float>::infinity() : fitsDouble ? static_cast<float>(wide) : 0.0f;
    }
    // Applied last, so that negative zero and negative infinity keep their sign. `value` is
    // written only on success.
    value = negative ? -result : result;
    return static_cast<size_t>(parsed.ptr - begin);
}

namespace {

// Sign and magnitude of a decimal integer, the magnitude saturated at ULLONG_MAX.
size_t ReadMagnitude(std::string_view text, bool &negative, unsigned long long &magnitude, bool &overflow) {
    size_t at = 0;
    negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    const size_t first = at;
    magnitude = 0;
    overflow = false;
    for (; at < text.size() && IsAsciiDigit(text[at]); ++at) {
        unsigned digit = static_cast<unsigned>(text[at] - '0');
        // Tests before multiplying, because unsigned arithmetic would wrap silently. After an
        // overflow the remaining digits are still consumed, so the returned count covers the whole
        // number; the flag stays set and callers must test it before using the magnitude.
        if (magnitude > (ULLONG_MAX - digit) / 10) {
            overflow = true;
        } else {
            magnitude = magnitude * 10 + digit;
        }
    }
    // A sign without digits counts as no number, so "-" returns 0.
    return at == first ? 0 : at;
}

} // namespace

size_t ReadInteger(std::string_view text, long long &value) {
    bool negative = false;
    bool overflow = false;
    unsigned long long magnitude = 0;
    size_t used = ReadMagnitude(text, negative, magnitude, overflow);
    if (used == 0) {
        return 0;
    }
    // The negative range reaches one further than the positive: 9223372036854775808 is valid only
    // after a minus.
    const unsigned long long limit = negative ? static_cast<unsigned long long>(LLONG_MAX) + 1 : LLONG_MAX;
    if (overflow || magnitude > limit) {
        value = negative ? LLONG_MIN : LLONG_MAX;
    } else if (negative) {
        // That extreme magnitude does not fit a long long, so it cannot be converted and then
        // negated like the others.
        value = magnitude == limit ? LLONG_MIN : -static_cast<long long>(magnitude);
    } else {
        value = static_cast<long long>(magnitude);
    }
    return used;
}

size_t ReadUnsigned(std::string_view text, unsigned long long &value) {
    bool negative = false;
    bool overflow = false;
    unsigned long long magnitude = 0;
    size_t used = ReadMagnitude(text, negative, magnitude, overflow);
    if (used == 0) {
        return 0;
    }
    // Unsigned subtraction wraps by definition, so "-1" gives ULLONG_MAX; an overflowing magnitude
    // gives ULLONG_MAX with either sign.
    value = overflow ? ULLONG_MAX : negative ? 0 - magnitude : magnitude;
    return used;
}

size_t FormatFloat(char *out, size_t size, double value, const FloatFormat &format) {
    const bool upper = format.conversion >= 'A' && format.conversion <= 'Z';
    const char conversion = AsciiLower(format.conversion);
    // signbit rather than a comparison with zero, so -0.0 also gets its minus. A plus flag takes
    // precedence over a space flag.
    const char sign = std::signbit(value) ? '-' : format.plusSign ? '+' : format.spaceSign ? ' ' : '\0';
    const double magnitude = std::fabs(value);
    const bool finite = std::isfinite(magnitude);

    // The text is: sign, prefix, digits up to `tailAt`, a point when one must be added, `zeros`
    // zeros, then the rest of the digits (the exponent).
    char digits[kDigitsBuffer];
    size_t length = 0;
    size_t tailAt = 0;
    size_t zeros = 0;
    bool addPoint = false;
    const char *prefix = "";
    // Fills `digits` and sets `length` and `tailAt` afresh, so it can run twice for one value.
    // Fixed style has no exponent letter, which leaves tailAt equal to length.
    auto convert = [&](std::chars_format style, int precision) {
        auto r = precision < 0 ? std::to_chars(digits, digits + sizeof(digits), magnitude, style)
                               : std::to_chars(digits, digits + sizeof(digits), magnitude, style, precision);
        length = r.ec == std::errc() ? static_cast<size_t>(r.ptr - digits) : 0;
        const char *mark = std::find_if(digits, digits + length,
                                        [&](char c) { return c == (style == std::chars_format::hex ? 'p' : 'e'); });
        tailAt = static_cast<size_t>(mark - digits);
    };
    auto hasPoint = [&] { return std::find(digits, digits + tailAt, '.') != digits + tailAt; };

    if (!finite) {
        const char *word = std::isnan(magnitude) ? "nan" : "inf";
        std::copy(word, word + 3, digits);
        length = tailAt = 3;
    } else if (conversion == 'f') {
        const int precision = format.precision < 0 ? 6 : format.precision;
        convert(std::chars_format::fixed, std::min(precision, kFixedDecimalsCap));
        zeros = static_cast<size_t>(precision - std::min(precision, kFixedDecimalsCap));
        addPoint = format.alternate && precision == 0;
    } else if (conversion == 'e') {
        const int precision = format.precision < 0 ? 6 : format.precision;
        convert(std::chars_format::scientific, std::min(precision, kSignificantDigitsCap));
        zeros = static_cast<size_t>(precision - std::min(precision, kSignificantDigitsCap));
        // The point belongs before the exponent, which is why the text is split at tailAt: 5 with
        // "%#.0e" becomes "5.e+00".
        addPoint = format.alternate && precision == 0;
    } else if (conversion == 'g') {
        const int precision = format.precision < 0 ? 6 : format.precision == 0 ? 1 : format.precision;
        const int significant = std::min(precision - 1, kSignificantDigitsCap);
        // The exponent must be taken after rounding, as rounding can raise it: 999999.9 at
        // precision 6 becomes 1.00000e+06, so it is no longer below the precision and stays
        // scientific.
        convert(std::chars_format::scientific, significant);
        const int exponent = ExponentAfter(digits + tailAt, digits + length);
        if (exponent < precision && exponent >= -4) {
            // Precision counts significant digits here: 1234.5 at precision 6 has exponent 3, so 2
            // decimals give "1234.50", trimmed below to "1234.5".
            const int decimals = precision - 1 - exponent;
            convert(std::chars_format::fixed, std::min(decimals, kFixedDecimalsCap));
            zeros = static_cast<size_t>(decimals - std::min(decimals, kFixedDecimalsCap));
        } else {
            zeros = static_cast<size_t>(precision - 1 - significant);
        }
        if (format.alternate) {
            addPoint = !hasPoint();
        } else {
            // Without '#', trailing zeros of the fraction go, and the point with them.
            zeros = 0;
            if (hasPoint()) {
                size_t keep = tailAt;
                // Needs no lower bound, because hasPoint() guarantees a point that stops the loop.
                // The exponent then moves left over the gap: "1.50000e+06" becomes "1.5e+06".
                while (digits[keep - 1] == '0') {
                    --keep;
                }
                if (digits[keep - 1] == '.') {
                    --keep;
                }
                std::copy(digits + tailAt, digits + length, digits + keep);
                length -= tailAt - keep;
                tailAt = keep;
            }
        }
    } else {
        prefix = upper ? "0X" : "0x";
        const int precision = format.precision;
        // With no precision given, to_chars picks the shortest exact form: 1.5 gives "1.8p+0".
        convert(std::chars_format::hex, precision < 0 ? -1 : std::min(precision, kHexDigitsCap));
        zeros = precision < 0 ? 0 : static_cast<size_t>(precision - std::min(precision, kHexDigitsCap));
        addPoint = format.alternate && !hasPoint();
    }
    if (upper) {
        std::transform(digits, digits + length, digits, AsciiUpper);
    }

    const size_t prefixLength = std::strlen(prefix);
    const size_t text = (sign != '\0' ? 1 : 0) + prefixLength + length + (addPoint ? 1 : 0) + zeros;
    const size_t width = format.width > 0 ? static_cast<size_t>(format.width) : 0;
    const size_t pad = width > text ? width - text : 0;
    // Infinity and nan are padded with blanks even under the '0' flag.
    const bool padWithZeros = format.zeroPad && !format.leftAlign && finite;
    Output output(out, size);
    if (!format.leftAlign && !padWithZeros) {
        output.Repeat(' ', pad);
    }
    if (sign != '\0') {
        output.Put(sign);
    }
    output.Put(prefix, prefixLength);
    // Zero padding goes between sign or prefix and digits: -1.5 with "%08.2f" has 5 characters, so
    // 3 zeros make "-0001.50".
    if (padWithZeros) {
        output.Repeat('0', pad);
    }
    output.Put(digits, tailAt);
    if (addPoint) {
        output.Put('.');
    }
    output.Repeat('0', zeros);
    output.Put(digits + tailAt, length - tailAt);
    if (format.leftAlign) {
        output.Repeat(' ', pad);
    }
    return output.Finish();
}

size_t FormatFixed(char *out, size_t size, double value, int precision) {
    FloatFormat format;
    format.precision = precision;
    return FormatFloat(out, size, value, format);
}

} // namespace orvane::platform
