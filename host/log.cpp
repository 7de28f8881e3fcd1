/*
 * Builds printf-style log lines in a fixed buffer and passes them to the host's driver log.
 * LogMessage has FormatLine walk the format string and append each piece to a LineBuffer, which
 * cuts the text when space runs out; a character split by the cut is then removed and the line
 * goes to the attached target. The buffer lives on the caller's stack, so concurrent calls share
 * only the target pointer. Without a target the line is still formatted, then dropped.
 */
#include "host/log.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <limits>
#include <type_traits>

#include "openvr/vr_interfaces.h"
#include "platform/locale_free_text.h"

namespace orvane::host {

namespace {
// Written only while no other driver thread runs; atomic so readers on those threads see a whole pointer.
std::atomic<vr::IVRDriverLog *> g_logTarget{nullptr};

// The line being built: never overrun, always zero-terminated, and it remembers being cut.
class LineBuffer {
public:
    // The capacity must be at least 1, since the terminator takes one byte from the start and Room
    // subtracts it.
    LineBuffer(char *data, size_t capacity) : data_(data), capacity_(capacity) { data_[0] = '\0'; }

    // True once text has been lost, not when the last byte is taken: a line that fits exactly is
    // not Full until something more is added.
    bool Full() const { return cut_; }
    size_t Room() const { return capacity_ - 1 - length_; }

    void Append(const char *text, size_t length) {
        if (length > Room()) {
            length = Room();
            cut_ = true;
        }
        for (size_t i = 0; i < length; ++i) {
            data_[length_++] = text[i];
        }
        data_[length_] = '\0';
    }

    // One conversion formatted straight into the free space.
    template <typename T> void Format(const char *conversionText, T value) {
        // snprintf returns the length it needed, not what it wrote. With a capacity of 1024 and
        // 1000 bytes used, Room is 23; a 30-character result stores 23 characters, so the length
        // becomes 1023 and the line counts as cut.
        int written = std::snprintf(data_ + length_, Room() + 1, conversionText, value);
        if (written < 0) {
            // A failed conversion may have left bytes behind, so the terminator is put back at the
            // old end and the line goes on without it.
            data_[length_] = '\0';
            return;
        }
        if (static_cast<size_t>(written) > Room()) {
            length_ = capacity_ - 1;
            cut_ = true;
        } else {
            length_ += static_cast<size_t>(written);
        }
    }

    // One floating conversion, written as the C locale writes it whatever locale the host set.
    void FormatFloat(const platform::FloatFormat &format, double value) {
        size_t written = platform::FormatFloat(data_ + length_, Room() + 1, value, format);
        // The returned length is read as snprintf's is: more than Room means that the text was
        // clipped.
        if (written > Room()) {
            length_ = capacity_ - 1;
            cut_ = true;
        } else {
            length_ += written;
        }
    }

    // One character as UTF-8, whole or not at all.
    void AppendCodePoint(uint32_t c) {
        // Surrogate halves and values above 0x10FFFF have no valid UTF-8 form, so the replacement
        // character U+FFFD stands in for them.
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            c = 0xFFFD;
        }
        char bytes[4];
        size_t n = 0;
        if (c < 0x80) {
            bytes[n++] = static_cast<char>(c);
        } else if (c < 0x800) {
            bytes[n++] = static_cast<char>(0xC0 | (c >> 6));
            bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
            bytes[n++] = static_cast<char>(0xE0 | (c >> 12));
            bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            bytes[n++] = static_cast<char>(0xF0 | (c >> 18));
            bytes[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
        }
        // Checked before Append, which would otherwise store the first bytes of the character and
        // drop the others.
        if (n > Room()) {
            cut_ = true;
            return;
        }
        Append(bytes, n);
    }

    // A line cut short must not end inside a UTF-8 character.
    void TrimPartialCharacter() {
        if (!cut_ || length_ == 0) {
            return;
        }
        size_t start = length_;
        size_t continuation = 0;
        // Steps back over at most three continuation bytes (10xxxxxx) to reach the byte that
        // starts the last character.
        while (start > 0 && continuation < 3 && (static_cast<unsigned char>(data_[start - 1]) & 0xC0) == 0x80) {
            --start;
            ++continuation;
        }
        if (start == 0) {
            return;
        }
        unsigned char lead = static_cast<unsigned char>(data_[start - 1]);
        // The lead byte tells how long the character should be. If the line ends in E2 82, the
        // lead E2 calls for 3 bytes but only 2 are there, so the line is shortened to end before
        // E2. A complete last character stays.
        size_t expected = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (expected > 1 && continuation + 1 < expected) {
            length_ = start - 1;
            data_[length_] = '\0';
        }
    }

private:
    char *data_;
    // Counts the terminator, so length_ never exceeds capacity_ - 1.
    size_t capacity_;
    size_t length_ = 0;
    bool cut_ = false;
};

// Must agree with what AppendCodePoint writes: values above 0x10FFFF count as 3 because they turn
// into U+FFFD, which takes three bytes, as do lone surrogates.
size_t Utf8Length(uint32_t c) {
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 || c > 0x10FFFF ? 3 : 4;
}

// Wide text as UTF-8, whatever the C locale or the runtime's code page: UTF-16 where wchar_t has
// 16 bits (Windows), UTF-32 elsewhere. `maxBytes` is the precision, negative for none.
void AppendWide(LineBuffer &line, const wchar_t *text, long maxBytes) {
    if (text == nullptr) {
        line.Append("(null)", 6);
        return;
    }
    size_t used = 0;
    for (size_t i = 0; text[i] != L'\0' && !line.Full(); ++i) {
        uint32_t c = static_cast<uint32_t>(text[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            c &= 0xFFFF;
            if (c >= 0xD800 && c <= 0xDBFF) {
                // Looking one unit ahead stays within the string, because a high surrogate is not
                // the terminator; at worst the terminator itself is read, and it fails the
                // low-surrogate test.
                uint32_t low = static_cast<uint32_t>(text[i + 1]) & 0xFFFF;
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    // Each half supplies 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                    // 0x1F600. An unpaired half is left as it is and becomes U+FFFD later.
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
        }
        used += Utf8Length(c);
        // The precision counts UTF-8 bytes, and a character that would pass it is left out whole.
        // With a precision of 4, two U+20AC characters give only the first, since the second would
        // bring the total to 6.
        if (maxBytes >= 0 && used > static_cast<size_t>(maxBytes)) {
            return;
        }
        line.AppendCodePoint(c);
    }
}

// Converting a long double outside double's range is undefined, so such values become infinities
// first. NaN fails both comparisons and passes through the cast.
double AsDouble(long double value) {
    if (value > DBL_MAX) {
        return std::numeric_limits<double>::infinity();
    }
    if (value < -DBL_MAX) {
        return -std::numeric_limits<double>::infinity();
    }
    return static_cast<double>(value);
}

bool IsFlag(char c) {
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
}

// Formats `format` conversion by conversion. Integers, narrow text and pointers go through
// snprintf; wide text and floating values are converted here, so a line never depends on the
// locale or the runtime.
void FormatLine(LineBuffer &line, const char *format, va_list args) {
    const char *p = format;
    // Stops as soon as something has been cut; the arguments not yet read are simply left.
    while (*p != '\0' && !line.Full()) {
        if (*p != '%') {
            const char *literal = p;
            while (*p != '\0' && *p != '%') {
                ++p;
            }
            line.Append(literal, static_cast<size_t>(p - literal));
            continue;
        }
        const char *conversionStart = p++;
        if (*p == '%') {
            line.Append("%", 1);
            ++p;
            continue;
        }
        // The conversion rebuilt with '*' replaced by its value and without the length modifier.
        char conversionText[48];
        size_t n = 0;
        conversionText[n++] = '%';
        platform::FloatFormat floatFormat;
        // Flags are kept twice, as text for snprintf and as fields for the float formatter. At
        // most seven are taken, which bounds their share of conversionText: with the longest
        // width, precision and modifier the text still needs fewer than 48 bytes.
        while (IsFlag(*p) && n < 8) {
            floatFormat.leftAlign |= *p == '-';
            floatFormat.plusSign |= *p == '+';
            floatFormat.spaceSign |= *p == ' ';
            floatFormat.alternate |= *p == '#';
            floatFormat.zeroPad |= *p == '0';
            conversionText[n++] = *p++;
        }
        // Reads a width or precision, either digits or an int argument for '*'. -1 means none; a
        // negative precision from '*' also becomes -1, which is how printf treats it. Digits stop
        // being read once the value reaches 100000, so it cannot overflow.
        auto number = [&](bool allowNegative) -> long {
            if (*p == '*') {
                ++p;
                int value = va_arg(args, int);
                return value < 0 && !allowNegative ? -1 : value;
            }
            if (*p < '0' || *p > '9') {
                return -1;
            }
            long value = 0;
            while (*p >= '0' && *p <= '9' && value < 100000) {
                value = value * 10 + (*p++ - '0');
            }
            return value;
        };
        long width = number(true);
        if (width != -1) {
            // A negative width from '*' keeps its sign in the text: -5 makes "%-5d", which
            // snprintf reads as left-aligned in 5 columns.
            n += static_cast<size_t>(std::snprintf(conversionText + n, sizeof(conversionText) - n, "%ld", width));
        }
        long precision = -1;
        if (*p == '.') {
            ++p;
            precision = number(false);
            // A bare '.' means precision 0, as in "%.f". The look back at p[-1] tells it from a
            // '*' that supplied a negative value, where the previous character is '*' and the
            // precision stays unset.
            if (precision == -1 && p[-1] == '.') {
                precision = 0;
            }
        }
        // Zero-filled, so it is a terminated string for any modifier of up to two letters and can
        // be passed to finish directly.
        char length[3] = {};
        if (*p == 'h' || *p == 'l') {
            length[0] = *p++;
            if (*p == length[0]) {
                length[1] = *p++;
            }
        } else if (*p == 'j' || *p == 'z' || *p == 't' || *p == 'L') {
            length[0] = *p++;
        }
        const char conversion = *p;
        // The format ended inside a conversion, so no argument is read and the fragment is shown
        // as written.
        if (conversion == '\0') {
            line.Append(conversionStart, static_cast<size_t>(p - conversionStart));
            return;
        }
        ++p;
        const bool wide = length[0] == 'l' && length[1] == '\0';
        // Completes conversionText in the order printf requires: precision, length modifier,
        // conversion letter. The flags and width are already in it.
        auto finish = [&](const char *modifier, bool withPrecision) {
            if (withPrecision && precision >= 0) {
                n += static_cast<size_t>(
                    std::snprintf(conversionText + n, sizeof(conversionText) - n, ".%ld", precision));
            }
            for (const char *m = modifier; *m != '\0'; ++m) {
                conversionText[n++] = *m;
            }
            conversionText[n++] = conversion;
            conversionText[n] = '\0';
        };
        switch (conversion) {
        case 'd':
        case 'i':
            // Each va_arg must name the type the caller passed after promotion. A wrong size here
            // would also misread the arguments that follow.
            if (length[0] == 'l' && length[1] == 'l') {
                finish("ll", true);
                line.Format(conversionText, va_arg(args, long long));
            } else if (length[0] == 'l') {
                finish("l", true);
                line.Format(conversionText, va_arg(args, long));
            } else if (length[0] == 'j' || length[0] == 'z' || length[0] == 't') {
                // Values of these types are read as their own type, then widened to long long, so
                // snprintf needs only the "ll" modifier.
                finish("ll", true);
                long long value = length[0] == 'j'   ? static_cast<long long>(va_arg(args, intmax_t))
                                  : length[0] == 'z' ? static_cast<long long>(va_arg(args, std::make_signed_t<size_t>))
                                                     : static_cast<long long>(va_arg(args, ptrdiff_t));
                line.Format(conversionText, value);
            } else {
                finish(length, true); // "", "h" or "hh": promoted to int
                line.Format(conversionText, va_arg(args, int));
            }
            break;
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            if (length[0] == 'l' && length[1] == 'l') {
                finish("ll", true);
                line.Format(conversionText, va_arg(args, unsigned long long));
            } else if (length[0] == 'l') {
                finish("l", true);
                line.Format(conversionText, va_arg(args, unsigned long));
            } else if (length[0] == 'j' || length[0] == 'z' || length[0] == 't') {
                finish("ll", true);
                unsigned long long value =
                    length[0] == 'j'   ? static_cast<unsigned long long>(va_arg(args, uintmax_t))
                    : length[0] == 'z' ? static_cast<unsigned long long>(va_arg(args, size_t))
                                       : static_cast<unsigned long long>(va_arg(args, std::make_unsigned_t<ptrdiff_t>));
                line.Format(conversionText, value);
            } else {
                finish(length, true);
                line.Format(conversionText, va_arg(args, unsigned int));
            }
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            // A negative width from '*' means '-' and its magnitude, as in printf.
            floatFormat.conversion = conversion;
            floatFormat.leftAlign |= width < -1;
            // The float formatter takes alignment and width apart: -12 from '*' becomes leftAlign
            // with a width of 12. The magnitude is capped at 100000.
            floatFormat.width = static_cast<int>(width < -1 ? std::min(-width, 100000L) : width);
            floatFormat.precision = static_cast<int>(precision);
            // The driver logs doubles; a long double is shown with a double's digits.
            double value = length[0] == 'L' ? AsDouble(va_arg(args, long double)) : va_arg(args, double);
            line.FormatFloat(floatFormat, value);
            break;
        }
        case 'p':
            finish("", false);
            line.Format(conversionText, va_arg(args, void *));
            break;
        case 'c':
            if (wide) {
                // Width is not applied to a wide character: the driver's lines use none.
                // A wint_t narrower than int arrives promoted.
                using Promoted = std::conditional_t<(sizeof(wint_t) < sizeof(int)), int, wint_t>;
                uint32_t c = static_cast<uint32_t>(va_arg(args, Promoted));
                // Where wchar_t has 16 bits only the low 16 are a character, so the upper bits are
                // masked off before encoding.
                line.AppendCodePoint(sizeof(wchar_t) == 2 ? (c & 0xFFFF) : c);
            } else {
                finish("", false);
                line.Format(conversionText, va_arg(args, int));
            }
            break;
        case 's':
            if (wide) {
                // AppendWide receives only the precision, so a width has no effect on wide strings
                // either.
                AppendWide(line, va_arg(args, const wchar_t *), precision);
            } else {
                finish("", true);
                const char *text = va_arg(args, const char *);
                line.Format(conversionText, text != nullptr ? text : "(null)");
            }
            break;
        // The argument is still taken, so that later conversions line up with theirs.
        case 'n':
            // Writes through a pointer: never honoured in a log line.
            (void)va_arg(args, void *);
            break;
        default:
            // Unknown conversion: its argument's type is unknown, so the rest is shown as written.
            line.Append(conversionStart, std::strlen(conversionStart));
            return;
        }
    }
}

} // namespace

// The release store pairs with the acquire load in LogMessage, so a thread that sees the pointer
// also sees what was written before it was attached.
void AttachLog(vr::IVRDriverLog *log) {
    g_logTarget.store(log, std::memory_order_release);
}

// Does not wait for calls in progress: a LogMessage that has already loaded the pointer will still
// use it, which is why other driver threads must have stopped first.
void DetachLog() {
    g_logTarget.store(nullptr, std::memory_order_release);
}

// The arguments must match the format's conversions in type and order, as for printf; FormatLine
// has no means of checking them.
void LogMessage(const char *format, ...) {
    char buffer[kLogBufferSize];
    LineBuffer line(buffer, sizeof(buffer));
    va_list args;
    va_start(args, format);
    // An over-long line is cut at 1023 bytes, on a character boundary.
    FormatLine(line, format, args);
    va_end(args);
    // Has to run before the line is handed over, since the cut is made by bytes and may fall
    // inside a character.
    line.TrimPartialCharacter();
    // Loaded once into a local, so the null test and the call use the same pointer even if the
    // target changes in between.
    vr::IVRDriverLog *target = g_logTarget.load(std::memory_order_acquire);
    if (target != nullptr) {
        target->Log(buffer);
    }
}

} // namespace orvane::host
