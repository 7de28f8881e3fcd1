// The development host's .vrsettings reader: value types, and numbers read as the C locale reads
// them whatever locale the process has set.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "tests/support/process_locale.h"
#include "tools/devhost/vrsettings_file.h"

namespace orvane::devhost {
namespace {

TEST(VrSettingsFile, ValuesUnderTheHostsLocale) {
    test::ProcessLocale locale;
    ASSERT_TRUE(locale.Switch(test::kGermanLocale));
    struct Case {
        const char *text;
        SettingValue value;
    };
    const Case cases[] = {
        {"true", true},
        {"false", false},
        {"64", int32_t{64}},
        {"-3", int32_t{-3}},
        {"+7", int32_t{7}},
        {"63.5", 63.5f},
        {"-0.25", -0.25f},
        {"1e3", 1000.0f},
        {"2147483648", 2147483648.0f},
        {"63,5", std::string("63,5")},
        {"12abc", std::string("12abc")},
        {"", std::string()},
        {"\xA0"
         "5",
         std::string("\xA0"
                     "5")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ParseSettingValue(c.text), c.value) << "'" << c.text << "'";
    }

    SettingsMap settings;
    std::string error;
    ASSERT_TRUE(ParseVrSettings("{ \"driver_OrvaneProximity\" : { \"ipd_mm\" : 63.5,\n\"report_rate_ms\" : 50 } }",
                                settings, error))
        << error;
    EXPECT_EQ(settings["driver_OrvaneProximity"]["ipd_mm"], SettingValue(63.5f));
    EXPECT_EQ(settings["driver_OrvaneProximity"]["report_rate_ms"], SettingValue(int32_t{50}));
    // Only the C locale's white space separates tokens.
    EXPECT_FALSE(ParseVrSettings("{\xA0}", settings, error));
}

} // namespace
} // namespace orvane::devhost
