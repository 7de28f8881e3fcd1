// The dispatcher's commands and replies, run against a provider wired to the fake host.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver/command_dispatcher.h"
#include "driver/device_provider.h"
#include "host/log.h"
#include "proximity/proximity_sensor.h"
#include "sim/fake_host.h"

namespace orvane::test {
namespace {

// Each test sends one text through `Run` to `RunCommand` and compares the whole reply, then looks
// at what the command left behind: the provider's fields, the updates and property writes the fake
// host recorded, and its log lines. The host's records pile up during a test, so tests clear them
// where only the last command's effect counts. State that no command here sets, such as the
// distance or a sensor, is written straight into the provider before the command runs. The
// provider must be set up with the host's context before its log is attached, and `TearDown`
// detaches that log while both objects still exist.
class CommandDispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(provider.host.Setup(host.Context()), vr::VRInitError_None);
        host::AttachLog(provider.host.DriverLog());
    }
    void TearDown() override { host::DetachLog(); }

    // The length goes along separately, so a text with a zero byte inside reaches the dispatcher
    // whole instead of ending at that byte.
    std::string Run(const std::string &text) {
        char reply[kReplyBufferSize];
        // With the buffer full of 'x', a reply written without its closing zero would come back
        // with extra characters and fail the comparison.
        std::memset(reply, 'x', sizeof(reply));
        RunCommand(provider, text.c_str(), text.size(), reply, sizeof(reply));
        return reply;
    }

    // Declared before the provider and so destroyed after it: the provider never outlives the host
    // it was set up with.
    FakeHost host;
    DeviceProvider provider;
};

TEST_F(CommandDispatcherTest, TextsThatAreNoCommandGetTheUnknownReplyAndDoNothing) {
    // A command must match to the last byte, case included. The explicit lengths keep the zero
    // bytes: "status" and its zero make 7, and a comparison that stopped at the zero would wrongly
    // accept it. "test_handle" without a blank is unknown, while with a blank it is a known
    // command that lacks its arguments.
    const std::string texts[] = {
        "",
        "Status",
        "status ",
        "status\n",
        " status",
        "status\r\n",
        "ipd",
        "proximity",
        "proximity on ",
        "Proximity on",
        "proximity  on",
        "proximity on\n",
        "proximity autox",
        "test_handle",
        "test_handle5 1",
        std::string("status\0", 7),
        std::string("proximity on\0", 13),
        std::string("test_handle 5 1\0 more", 21),
        "\xff\xfe\x01\x80",
        "st\xc3\xa4tus",
    };
    for (const std::string &text : texts) {
        SCOPED_TRACE(::testing::PrintToString(text));
        // Cleared for each text, so the empty log checked below speaks for this text alone.
        host.ClearLog();
        EXPECT_EQ(Run(text), "ERR unknown command");
        EXPECT_FALSE(provider.proximity.manualOverride);
        EXPECT_TRUE(host.booleanUpdates.empty());
        EXPECT_TRUE(host.propertyWrites.empty());
        EXPECT_TRUE(host.LogLines().empty());
    }
}

TEST_F(CommandDispatcherTest, ProximityCommandsForceAndReleasePresence) {
    // No "/proximity" component here, so presence reaches the host as the property.
    auto presenceWrites = [&] {
        std::vector<bool> values;
        // The list covers the whole test, since nothing clears the writes: a command that
        // publishes nothing leaves it as it was, and one that does adds one value at the end.
        for (const PropertyWriteRecord &write : host.propertyWrites) {
            if (write.prop == vr::Prop_ContainsProximitySensor_Bool) {
                values.push_back(write.BoolValue());
            }
        }
        return values;
    };
    EXPECT_EQ(Run("proximity on"), "OK proximity=true source=manual");
    EXPECT_TRUE(provider.proximity.manualOverride);
    EXPECT_TRUE(provider.proximity.publishedPresence);
    EXPECT_EQ(presenceWrites(), (std::vector<bool>{true}));
    // Already published: the reply is the same even when nothing new is sent.
    EXPECT_EQ(Run("proximity on"), "OK proximity=true source=manual");
    EXPECT_EQ(presenceWrites(), (std::vector<bool>{true}));
    EXPECT_EQ(Run("proximity off"), "OK proximity=false source=manual");
    EXPECT_TRUE(provider.proximity.manualOverride);
    EXPECT_FALSE(provider.proximity.publishedPresence);
    EXPECT_EQ(presenceWrites(), (std::vector<bool>{true, false}));
    host.ClearLog();
    EXPECT_EQ(Run("proximity auto"), "OK source=algorithm");
    EXPECT_FALSE(provider.proximity.manualOverride);
    EXPECT_FALSE(provider.proximity.publishedPresence) << "releasing publishes nothing by itself";
    EXPECT_EQ(presenceWrites(), (std::vector<bool>{true, false}));
    EXPECT_EQ(host.LogLines(), (std::vector<std::string>{"Proximity: manual override cleared, algorithm driving\n"}));
}

TEST_F(CommandDispatcherTest, TestHandleUpdatesWhateverComponentItNames) {
    // `handle` and `value` are compared only when `updates` is true; the usage errors leave them
    // at 0 and false.
    struct Case {
        const char *text;
        const char *reply;
        bool updates;
        vr::VRInputComponentHandle_t handle;
        bool value;
    };
    // Both arguments must be numbers. Any value but 0 counts as true, so 2 and -1 do too; extra
    // blanks are skipped and text after the second number is ignored. The last handle is 2^64 - 1,
    // the largest that 64 bits hold, and must come through without being cut or clamped.
    const Case cases[] = {
        {"test_handle 5", "ERR usage: test_handle <handle> <0|1>", false, 0, false},
        {"test_handle ", "ERR usage: test_handle <handle> <0|1>", false, 0, false},
        {"test_handle abc 1", "ERR usage: test_handle <handle> <0|1>", false, 0, false},
        {"test_handle 5 x", "ERR usage: test_handle <handle> <0|1>", false, 0, false},
        {"test_handle 5 2", "OK handle=5 value=true err=0", true, 5, true},
        {"test_handle 7 0", "OK handle=7 value=false err=0", true, 7, false},
        {"test_handle 7 -1", "OK handle=7 value=true err=0", true, 7, true},
        {"test_handle   9    1 and more", "OK handle=9 value=true err=0", true, 9, true},
        {"test_handle 18446744073709551615 1", "OK handle=18446744073709551615 value=true err=0", true,
         18446744073709551615ull, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        host.booleanUpdates.clear();
        host.ClearLog();
        EXPECT_EQ(Run(c.text), c.reply);
        if (!c.updates) {
            EXPECT_TRUE(host.booleanUpdates.empty());
            EXPECT_TRUE(host.LogLines().empty());
            continue;
        }
        ASSERT_EQ(host.booleanUpdates.size(), 1u);
        EXPECT_EQ(host.booleanUpdates[0].handle, c.handle);
        EXPECT_EQ(host.booleanUpdates[0].value, c.value);
        EXPECT_EQ(host.booleanUpdates[0].timeOffset, 0.0);
        // The log repeats the reply without its "OK ", the 3 characters skipped here: "OK handle=5
        // value=true err=0" is logged as "TestHandle: handle=5 value=true err=0".
        std::string line = std::string("TestHandle: ") + (c.reply + 3) + "\n";
        EXPECT_EQ(host.LogLines(), (std::vector<std::string>{line}));
    }
    EXPECT_FALSE(provider.proximity.publishedPresence) << "not the presence path";
}

TEST_F(CommandDispatcherTest, TestHandleReportsTheHostsError) {
    host.SetUpdateBooleanResult(vr::VRInputError_InvalidHandle);
    // The reply still begins with "OK" when the host turns the update down; only the number after
    // `err=` tells, here 3 for the invalid handle.
    EXPECT_EQ(Run("test_handle 42 1"), "OK handle=42 value=true err=3");
    EXPECT_TRUE(host.HasLogLine("TestHandle: handle=42 value=true err=3\n"));
}

TEST_F(CommandDispatcherTest, StatusLineWithoutSensor) {
    struct Case {
        const char *label;
        std::function<void(DeviceProvider &)> script;
        const char *line;
    };
    // The distance is kept in metres and shown in millimetres with one decimal: 0.0635 gives
    // 63.5mm, and 0.06854 is 68.54 and gives 68.5mm. One that is not set or is negative shows as
    // unknown.
    const Case cases[] = {
        {"defaults", [](DeviceProvider &) {},
         "proximity=false hid=not_connected source=algorithm report_rate_ms=200 log_verbosity=0 "
         "moving_avg_length=8 ipd=unknown lh_config=not_loaded"},
        {"everything set",
         [](DeviceProvider &p) {
             p.proximity.publishedPresence = true;
             p.proximity.manualOverride = true;
             p.reportRateMs = 50;
             p.verbose = true;
             p.movingAvgLength = 64;
             p.ipd.ipdMeters = 0.0635f;
             p.ipd.lhConfigLoaded = true;
         },
         "proximity=true hid=not_connected source=manual report_rate_ms=50 log_verbosity=1 "
         "moving_avg_length=64 ipd=63.5mm lh_config=loaded"},
        {"ipd rounds to one decimal", [](DeviceProvider &p) { p.ipd.ipdMeters = 0.06854f; },
         "proximity=false hid=not_connected source=algorithm report_rate_ms=200 log_verbosity=0 "
         "moving_avg_length=8 ipd=68.5mm lh_config=not_loaded"},
        {"negative ipd is unknown", [](DeviceProvider &p) { p.ipd.ipdMeters = -0.06f; },
         "proximity=false hid=not_connected source=algorithm report_rate_ms=200 log_verbosity=0 "
         "moving_avg_length=8 ipd=unknown lh_config=not_loaded"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // A new provider for each case, or the fields set by "everything set" would show up in the
        // lines after it.
        DeviceProvider fresh;
        ASSERT_EQ(fresh.host.Setup(host.Context()), vr::VRInitError_None);
        c.script(fresh);
        char reply[kReplyBufferSize];
        const char text[] = "status";
        // The size without the closing zero, 6 for "status"; counting the zero would make it a
        // text that is no command.
        RunCommand(fresh, text, sizeof(text) - 1, reply, sizeof(reply));
        EXPECT_STREQ(reply, c.line);
    }
}

TEST_F(CommandDispatcherTest, StatusLineWithSensorThatHasNotConnected) {
    provider.proximity.sensor = std::make_unique<ProximitySensor>(8, false);
    // Set directly and not by "proximity on", so the source reads manual while presence stays
    // false: nothing was published.
    provider.proximity.manualOverride = true;
    provider.ipd.ipdMeters = 0.064f;
    // With a sensor present, its own values appear between `source` and `report_rate_ms`, even
    // though it has not connected and has taken no samples.
    EXPECT_EQ(Run("status"), "proximity=false hid=not_connected source=manual prox_raw=0 cal=0 thresh=1500 hyst=100 "
                             "trim=0 averaged_prox=0 detected=false eff_thresh=0 samples=0 report_rate_ms=200 "
                             "log_verbosity=0 moving_avg_length=8 ipd=64.0mm lh_config=not_loaded");
    // Destroyed here, while the log is still attached; left to the provider's destructor, it would
    // go only after `TearDown` had detached it.
    provider.proximity.sensor.reset();
}

} // namespace
} // namespace orvane::test

namespace orvane::test {
namespace {

TEST_F(CommandDispatcherTest, HalolightPrefixHandsTheRestToTheLedCommands) {
    // Disabled by hand, with a reason that the refusal must repeat in brackets.
    provider.halolight.State().halolightDisabled = true;
    provider.halolight.State().disableReason = "scan_no_match";
    EXPECT_EQ(Run("halolight on"), "ERR halolight disabled (scan_no_match)");
    // The blank completes the prefix and leaves an empty rest, which is answered as a missing
    // subcommand even though the halolight is disabled.
    EXPECT_EQ(Run("halolight "), "ERR halolight requires subcommand");
    // Status still answers while disabled. Only the start of the reply is compared: `rfind` with
    // position 0 finds the text nowhere but at the beginning.
    EXPECT_EQ(Run("halolight status").rfind("transport: usb\nconn:      disabled\n", 0), 0u);
    EXPECT_EQ(Run("halolight"), "ERR unknown command");
    EXPECT_EQ(Run("Halolight status"), "ERR unknown command");
}

} // namespace
} // namespace orvane::test
