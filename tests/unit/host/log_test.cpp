// The log operation on its own: attach, detach, formatting and the 1024-byte bound.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "host/log.h"
#include "openvr/vr_interfaces.h"
#include "tests/support/process_locale.h"
#include "tests/support/recording_log.h"

namespace orvane::host {
namespace {

using test::RecordingLog;

// Checks the text that reaches an attached log when LogMessage formats a line. Each test attaches
// a recording log, sends its lines and compares what was recorded with an exact string or length,
// so a dropped, cut or wrongly encoded line shows up. The attached target is held behind
// AttachLog, outside the fixture, so it has to be released between tests.
class DriverLogTest : public ::testing::Test {
protected:
    // Runs before the fixture's members are destroyed, so no attached pointer to log is left
    // behind, even when a failed assertion ends a test early.
    void TearDown() override { DetachLog(); }
    RecordingLog log;
};

TEST_F(DriverLogTest, DetachedLinesAreDropped) {
    // With no target the line is dropped, not kept for later: the later attach must not bring it
    // back.
    LogMessage("before attach %d\n", 1);
    AttachLog(&log);
    LogMessage("attached %d\n", 2);
    DetachLog();
    LogMessage("after detach %d\n", 3);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"attached 2\n"}));
}

TEST_F(DriverLogTest, LongLinesArriveWholeUpTo1023AndAreCutBeyond) {
    AttachLog(&log);
    const std::string exact(1023, 'x');
    LogMessage("%s", exact.c_str());
    // The first 1023 bytes are all y, so the cut also removes the whole tail; the last of the 1024
    // bytes is left for the terminator.
    const std::string longer(5000, 'y');
    LogMessage("%s tail", longer.c_str());
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], exact);
    EXPECT_EQ(log.lines[1], std::string(1023, 'y'));
}

TEST_F(DriverLogTest, FormatsWideTextAndNumbersAsPrintfDoes) {
    AttachLog(&log);
    LogMessage("HID: Failed to send feature report cmd=0x%02X: %ls\n", 0x52, L"Success");
    // The largest 64-bit value would come out as -1 if read as signed, and as 4294967295 if cut to
    // 32 bits.
    LogMessage("%.1f %.4f %llu %zu %d\n", 63.54, 0.0635, 18446744073709551615ull, static_cast<size_t>(7), -20);
    EXPECT_EQ(log.lines[0], "HID: Failed to send feature report cmd=0x52: Success\n");
    EXPECT_EQ(log.lines[1], "63.5 0.0635 18446744073709551615 7 -20\n");
}

// Valid UTF-8 throughout: no stray continuation byte, no sequence cut short.
bool IsWholeUtf8(const std::string &text) {
    for (size_t i = 0; i < text.size();) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte give the length: Ж is D0 96, and D0 & E0 = C0, so n is 2.
        // A continuation byte in lead position matches no pattern and gives 0.
        size_t n = lead < 0x80             ? 1
                   : (lead & 0xE0) == 0xC0 ? 2
                   : (lead & 0xF0) == 0xE0 ? 3
                   : (lead & 0xF8) == 0xF0 ? 4
                                           : 0;
        // A zero length would keep i from advancing, and the second test keeps the reads of text[i
        // + k] below inside the string.
        if (n == 0 || i + n > text.size()) {
            return false;
        }
        for (size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += n;
    }
    return true;
}

TEST_F(DriverLogTest, WideTextArrivesAsUtf8WhateverTheLocale) {
    // The C locale is where the runtime's own conversion drops the line on anything but ASCII.
    std::setlocale(LC_ALL, "C");
    AttachLog(&log);
    struct Case {
        const char *label;
        const wchar_t *wide;
        std::string utf8;
    };
    // Built from a number because a literal cannot hold half a pair. The string must outlive
    // cases, which keeps only its c_str() pointer.
    const std::wstring lone(1, static_cast<wchar_t>(0xD800));
    // The character beyond the basic plane is two units where wchar_t has 16 bits and one where it
    // has 32; both must give the same four bytes. The lone surrogate becomes U+FFFD, EF BF BD.
    const Case cases[] = {
        {"latin", L"Gerät nicht geöffnet: accès refusé", "Gerät nicht geöffnet: accès refusé"},
        {"cyrillic", L"Устройство не найдено", "Устройство не найдено"},
        {"beyond the basic plane", L"LED \U0001F4A1", "LED \xF0\x9F\x92\xA1"},
        {"lone surrogate", lone.c_str(), "\xEF\xBF\xBD"},
        {"empty", L"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        log.lines.clear();
        LogMessage("HID: Failed to open device: %ls (%d)\n", c.wide, 7);
        ASSERT_EQ(log.lines.size(), 1u) << "the line was dropped";
        EXPECT_EQ(log.lines[0], "HID: Failed to open device: " + c.utf8 + " (7)\n");
    }
    log.lines.clear();
    // Each Ж takes 2 bytes: a precision of 4 holds two of them, and 5 also holds two, since the
    // third would need byte 6.
    LogMessage("%lc%lc|%.4ls|%.5ls|\n", static_cast<wint_t>(L'Ж'), static_cast<wint_t>(L'é'), L"Жжж", L"Жжж");
    // A precision counts bytes and never splits a character.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Жé|Жж|Жж|\n"}));
}

TEST_F(DriverLogTest, ACutLineNeverEndsInsideACharacter) {
    AttachLog(&log);
    struct Case {
        const char *label;
        // The number of one-byte characters ahead of the wider one, which decides where that one
        // meets the bound.
        size_t ascii;
        bool wide;
        size_t expected;
    };
    // Ж and — take 2 and 3 bytes; the line holds 1023.
    const Case cases[] = {
        {"wide, fits exactly", 1021, true, 1023},       {"wide, one byte short", 1022, true, 1022},
        {"narrow, fits exactly", 1020, false, 1023},    {"narrow, one byte short", 1021, false, 1021},
        {"narrow, two bytes short", 1022, false, 1022},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        log.lines.clear();
        const std::string ascii(c.ascii, 'x');
        if (c.wide) {
            // The tail makes the line too long in every case, so even a character that fits
            // exactly is followed by a cut.
            LogMessage("%s%ls tail", ascii.c_str(), L"Ж");
        } else {
            LogMessage("%s%s tail", ascii.c_str(), "—");
        }
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].size(), c.expected);
        EXPECT_TRUE(IsWholeUtf8(log.lines[0]));
        EXPECT_EQ(log.lines[0].compare(0, c.ascii, ascii), 0);
    }
}

TEST_F(DriverLogTest, ConversionsMatchTheRuntimesPrintf) {
    AttachLog(&log);
    char expected[256];
    // Both calls must keep the same format and arguments. The * widths and precision take
    // arguments of their own, so one miscounted would shift all that follow; 300 through %hhu
    // wraps to 44.
    std::snprintf(expected, sizeof(expected),
                  "[%5d|%-4s|%05.1f|%+d|%x|%#X|%o|%c|%%|%.3s|%*d|%-*d|%.*f|%hhu|%hd|%ld|%lld|%zu|%g|%e]", 42, "ab",
                  3.14159, 5, 255u, 255u, 8u, 'q', "abcdef", 6, -3, 4, 9, 2, 2.71828, 300, -2, -7L, -8LL,
                  static_cast<size_t>(9), 0.0001, 12345.678);
    LogMessage("[%5d|%-4s|%05.1f|%+d|%x|%#X|%o|%c|%%|%.3s|%*d|%-*d|%.*f|%hhu|%hd|%ld|%lld|%zu|%g|%e]", 42, "ab",
               3.14159, 5, 255u, 255u, 8u, 'q', "abcdef", 6, -3, 4, 9, 2, 2.71828, 300, -2, -7L, -8LL,
               static_cast<size_t>(9), 0.0001, 12345.678);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], expected);
}

TEST_F(DriverLogTest, FloatingConversionsKeepTheirPointUnderTheHostsLocale) {
    test::ProcessLocale locale;
    // German writes a decimal comma. Without the switch the points below would appear anyway and
    // prove nothing.
    ASSERT_TRUE(locale.Switch(test::kGermanLocale));
    AttachLog(&log);
    LogMessage("IPD Event: VREvent_IpdChanged ipd=%.4fm (%.1fmm)\n", 0.0642, 64.2);
    // Among the edges here, %#.0f keeps the point with no digit after it, and -0.04 rounds to zero
    // but keeps its sign.
    LogMessage("[%+8.3f|%-7.1f|%08.2f|%e|%.2E|%g|%G|%#.0f|%a|%Lf|%5.1f]\n", 3.14159, -2.5, -1.5, 12345.678, 0.000123,
               0.0001, 1e-10, 3.0, 1.0, 2.5L, -0.04);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], "IPD Event: VREvent_IpdChanged ipd=0.0642m (64.2mm)\n");
    EXPECT_EQ(log.lines[1],
              "[  +3.142|-2.5   |-0001.50|1.234568e+04|1.23E-04|0.0001|1E-10|3.|0x1p+0|2.500000| -0.0]\n");
}

TEST_F(DriverLogTest, AttachReplacesTheEarlierTarget) {
    RecordingLog other;
    AttachLog(&log);
    AttachLog(&other);
    LogMessage("one\n");
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(other.lines, (std::vector<std::string>{"one\n"}));
}

} // namespace
} // namespace orvane::host
