// Numbers read and written as the C locale does, checked under a host locale with a decimal
// comma: what strtof and printf give in the C locale, and nothing that locale would change.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/locale_free_text.h"
#include "tests/support/process_locale.h"

namespace orvane::platform {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(ReadFloat, AsStrtofReadsInTheCLocale) {
    test::ProcessLocale locale;
    ASSERT_TRUE(locale.Switch(test::kGermanLocale));
    struct Case {
        std::string text;
        size_t used;
        float value;
    };
    // The expected count is the longest prefix that is a number. In "1e+" the exponent has no
    // digits, so only "1" counts; in "0xg" only "0" does; "0x1.8p1" is 1.5 times 2, or 3. Overflow
    // gives infinity and underflow a zero that keeps its sign, with the full length still
    // consumed. Unlike strtof, a leading space is not skipped, so " 1" reads nothing.
    const std::vector<Case> cases = {
        {"63.5", 4, 63.5f},
        {"63,5", 2, 63.0f},
        {"-0.25mm", 5, -0.25f},
        {"+1e3", 4, 1000.0f},
        {".5", 2, 0.5f},
        {"5.", 2, 5.0f},
        {"1e", 1, 1.0f},
        {"1e+", 1, 1.0f},
        {"2E-1x", 4, 0.2f},
        {"0x1.8p1", 7, 3.0f},
        {"-0X10", 5, -16.0f},
        {"0x", 1, 0.0f},
        {"0x.", 1, 0.0f},
        {"0xg", 1, 0.0f},
        {"0x.8", 4, 0.5f},
        {"0x-1", 1, 0.0f},
        {"inf", 3, kInf},
        {"-Infinity", 9, -kInf},
        {"1e39", 4, kInf},
        {"-1e400", 6, -kInf},
        {"1" + std::string(400, '0'), 401, kInf},
        {"0x1p200", 7, kInf},
        {"1e-50", 5, 0.0f},
        {"-1e-400", 7, -0.0f},
        {"0." + std::string(400, '0') + "1", 403, 0.0f},
        {"0x1p-200", 8, 0.0f},
        {"1.4e-45", 7, 1.4e-45f},
        {"3.4028235e38", 12, FLT_MAX},
        {"", 0, 0.0f},
        {"+", 0, 0.0f},
        {"-", 0, 0.0f},
        {"+-1", 0, 0.0f},
        {"- 1", 0, 0.0f},
        {" 1", 0, 0.0f},
        {"e5", 0, 0.0f},
        {".", 0, 0.0f},
    };
    for (const Case &c : cases) {
        // An odd starting value, so that a call that returns a count without writing the value
        // fails even where 0 is expected.
        float value = 12345.0f;
        EXPECT_EQ(ReadFloat(c.text, value), c.used) << "'" << c.text << "'";
        if (c.used != 0) {
            EXPECT_EQ(value, c.value) << "'" << c.text << "'";
            // -0.0f equals 0.0f, so the sign needs its own check; "-1e-400" depends on it.
            EXPECT_EQ(std::signbit(value), std::signbit(c.value)) << "'" << c.text << "'";
        }
    }
    float value = 0.0f;
    EXPECT_EQ(ReadFloat("-nan", value), 4u);
    EXPECT_TRUE(std::isnan(value));
    // Never past the view.
    const std::string text = "12345";
    // The view ends inside a longer string, so a reader that ran on to the terminator would use 5
    // characters and give 12345.
    EXPECT_EQ(ReadFloat(std::string_view(text.data(), 2), value), 2u);
    EXPECT_EQ(value, 12.0f);
}

TEST(ReadInteger, AsStrtollAndStrtoullReadInTheCLocale) {
    struct Case {
        const char *text;
        size_t used;
        long long signedValue;
        unsigned long long unsignedValue;
    };
    // Signed results clamp to LLONG_MIN or LLONG_MAX. An unsigned result with a minus is negated
    // modulo 2^64 while the digits fit: "-9223372036854775809" gives 18446744073709551616 -
    // 9223372036854775809 = 9223372036854775807. Digits beyond ULLONG_MAX clamp to it, minus or
    // not. The count takes in all the digits even when the value is clamped.
    const Case cases[] = {
        {"42", 2, 42, 42},
        {"+7 x", 2, 7, 7},
        {"-1", 2, -1, ULLONG_MAX},
        {"007abc", 3, 7, 7},
        {"9223372036854775807", 19, LLONG_MAX, 9223372036854775807ull},
        {"9223372036854775808", 19, LLONG_MAX, 9223372036854775808ull},
        {"-9223372036854775808", 20, LLONG_MIN, 9223372036854775808ull},
        {"-9223372036854775809", 20, LLONG_MIN, 9223372036854775807ull},
        {"18446744073709551616", 20, LLONG_MAX, ULLONG_MAX},
        {"-99999999999999999999", 21, LLONG_MIN, ULLONG_MAX},
        {"", 0, 0, 0},
        {"-", 0, 0, 0},
        {" 1", 0, 0, 0},
        {"x1", 0, 0, 0},
    };
    for (const Case &c : cases) {
        long long signedValue = 0;
        unsigned long long unsignedValue = 0;
        EXPECT_EQ(ReadInteger(c.text, signedValue), c.used) << c.text;
        EXPECT_EQ(ReadUnsigned(c.text, unsignedValue), c.used) << c.text;
        if (c.used != 0) {
            EXPECT_EQ(signedValue, c.signedValue) << c.text;
            EXPECT_EQ(unsignedValue, c.unsignedValue) << c.text;
        }
    }
}

// printf's reading of a conversion, for the comparison with the runtime's own printf.
FloatFormat Parse(const char *conversion) {
    FloatFormat format;
    const char *p = conversion + 1;
    // Zeros are taken as flags before the width is read, so in "%010.3f" the first 0 sets zeroPad,
    // then the width is 10, the precision 3 and the conversion f.
    for (;; ++p) {
        if (*p == '-') {
            format.leftAlign = true;
        } else if (*p == '+') {
            format.plusSign = true;
        } else if (*p == ' ') {
            format.spaceSign = true;
        } else if (*p == '#') {
            format.alternate = true;
        } else if (*p == '0') {
            format.zeroPad = true;
        } else {
            break;
        }
    }
    if (*p >= '1' && *p <= '9') {
        format.width = static_cast<int>(std::strtol(p, const_cast<char **>(&p), 10));
    }
    // Without a dot the precision keeps FloatFormat's default, which must differ from the explicit
    // 0 of "%.0f".
    if (*p == '.') {
        format.precision = static_cast<int>(std::strtol(p + 1, const_cast<char **>(&p), 10));
    }
    format.conversion = *p;
    return format;
}

TEST(FormatFloat, AsPrintfWritesInTheCLocale) {
    // 0.5, 2.5 and 3.5 are exact in binary, so "%.0f" meets true ties, while 99.95 is stored
    // slightly high and "%.1f" carries it to 100.0. DBL_MAX has 309 integer digits and 5e-324
    // needs 1074 decimals, which stretches the long precisions.
    const double values[] = {
        0.0,       -0.0,        1.0,   -1.0, 0.5,  0.05,   9.5,   99.95,   0.0001,  1.5e-5, 2.5,
        3.5,       123456789.0, 1e15,  1e16, 1e21, 1e-300, 1e300, DBL_MAX, DBL_MIN, 5e-324, 3.14159265358979,
        0.1 + 0.2, 64.25,       -63.75};
    const char *conversions[] = {"%f",      "%.0f",    "%.1f",    "%.3e",   "%e",      "%.0e",   "%g",
                                 "%.0g",    "%.10g",   "%#g",     "%#.3g",  "%+f",     "% .2e",  "%010.3f",
                                 "%-12.4g", "%#.0f",   "%#.0e",   "%.17g",  "%G",      "%E",     "%F",
                                 "%.20f",   "%+08.2E", "%.1200f", "%.900e", "%#.900g", "%.900g", "%#.1g"};
    // Filled with the runtime's own output, conversion by conversion and value by value. The
    // second pass must loop in the same order, since index alone pairs a result with its
    // expectation.
    std::vector<std::string> expected;
    {
        test::ProcessLocale c;
        std::setlocale(LC_ALL, "C");
        for (const char *conversion : conversions) {
            for (double value : values) {
                std::vector<char> text(2048);
                std::snprintf(text.data(), text.size(), conversion, value);
                expected.emplace_back(text.data());
            }
        }
    }
    test::ProcessLocale locale;
    ASSERT_TRUE(locale.Switch(test::kGermanLocale));
    size_t index = 0;
    for (const char *conversion : conversions) {
        const FloatFormat format = Parse(conversion);
        for (double value : values) {
            std::vector<char> text(2048);
            size_t length = FormatFloat(text.data(), text.size(), value, format);
            EXPECT_EQ(std::string(text.data()), expected[index]) << conversion << " of " << value;
            EXPECT_EQ(length, expected[index].size()) << conversion << " of " << value;
            ++index;
        }
    }
}

TEST(FormatFloat, SpecialValuesHexadecimalAndAShortBuffer) {
    test::ProcessLocale locale;
    ASSERT_TRUE(locale.Switch(test::kGermanLocale));
    struct Case {
        const char *conversion;
        double value;
        const char *text;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Infinity ignores the zero flag and is padded with spaces. In hexadecimal the zeros go
    // between prefix and digits: "0x1.0p+1" has 8 characters, so width 10 gives "0x001.0p+1".
    // "%.3a" rounds 1.999999999999a up to 1.99a.
    const Case cases[] = {
        {"%f", inf, "inf"},
        {"%F", -inf, "-INF"},
        {"%05f", inf, "  inf"},
        {"%-6e|", -inf, "-inf  |"},
        {"%+g", inf, "+inf"},
        {"%a", 1.0, "0x1p+0"},
        {"%a", 0.0, "0x0p+0"},
        {"%A", 0.1, "0X1.999999999999AP-4"},
        {"%.3a", 0.1, "0x1.99ap-4"},
        {"%#a", 1.0, "0x1.p+0"},
        {"%.16a", 1.5, "0x1.8000000000000000p+0"},
        {"%+10.1a", -2.0, " -0x1.0p+1"},
        {"%010.1a", 2.0, "0x001.0p+1"},
    };
    for (const Case &c : cases) {
        char text[64];
        std::string conversion = c.conversion;
        std::string suffix;
        // The bar is not part of the conversion. It is removed before Parse and added after
        // formatting, so that padding on the right shows in the comparison.
        if (conversion.back() == '|') {
            conversion.pop_back();
            suffix = "|";
        }
        FormatFloat(text, sizeof(text), c.value, Parse(conversion.c_str()));
        EXPECT_EQ(text + suffix, c.text) << c.conversion;
    }
    char nanText[16];
    FormatFloat(nanText, sizeof(nanText), std::nan(""), Parse("%G"));
    EXPECT_STREQ(nanText, "NAN");

    // The array starts without a terminator, so the comparison with "123" needs FormatFixed to
    // write one within the 4 bytes. The return value is the full length, 6 for "123.46", not the 3
    // characters that fit.
    char shortText[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(FormatFixed(shortText, sizeof(shortText), 123.456, 2), 6u);
    EXPECT_STREQ(shortText, "123");
    // With no buffer the call only measures: 64.25 to one decimal takes 4 characters whichever way
    // the tie is rounded.
    EXPECT_EQ(FormatFixed(nullptr, 0, 64.25, 1), 4u);
}

} // namespace
} // namespace orvane::platform
