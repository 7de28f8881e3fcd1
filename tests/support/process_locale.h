// The process's C locale switched for one test and put back afterwards, as a host process may
// switch it. A locale that cannot be set, or that does not show what the test relies on, fails the
// test: a test that ran under the C locale instead would pass on code it should catch.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <string>

namespace orvane::test {

// Both write a decimal comma; the Turkish one on Linux also lowers 'I' outside ASCII.
#if defined(_WIN32)
inline constexpr const char *kGermanLocale = "German_Germany.1252";
inline constexpr const char *kTurkishLocale = "Turkish_Turkey.1254";
#else
inline constexpr const char *kGermanLocale = "de_DE.UTF-8";
inline constexpr const char *kTurkishLocale = "tr_TR.ISO-8859-9";
#endif

class ProcessLocale {
public:
    ProcessLocale() : saved_(std::setlocale(LC_ALL, nullptr)) {}
    ~ProcessLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    ProcessLocale(const ProcessLocale &) = delete;
    ProcessLocale &operator=(const ProcessLocale &) = delete;

    ::testing::AssertionResult Switch(const char *name) {
        if (std::setlocale(LC_ALL, name) == nullptr) {
            return ::testing::AssertionFailure()
                   << "the locale " << name << " is not available here (scripts/setup.sh generates it)";
        }
        const std::string point = std::localeconv()->decimal_point;
        if (point != ",") {
            return ::testing::AssertionFailure() << "the locale " << name << " writes '" << point
                                                 << "' as its decimal point, not the comma the test needs";
        }
#if !defined(_WIN32)
        if (std::string(name) == kTurkishLocale && std::tolower('I') == 'i') {
            return ::testing::AssertionFailure() << "the locale " << name << " lowers 'I' to 'i'";
        }
#endif
        return ::testing::AssertionSuccess();
    }

private:
    std::string saved_;
};

} // namespace orvane::test
