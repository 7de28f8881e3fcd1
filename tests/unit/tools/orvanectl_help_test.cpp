// orvanectl's own knowledge of the commands: the help table, the hints for the reasons the
// driver really replies, and the readable status summary.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/command_dispatcher.h"
#include "driver/device_provider.h"
#include "host/log.h"
#include "halolight/halolight_command.h"
#include "sim/fake_host.h"
#include "tests/support/control_test_endpoint.h"
#include "tools/orvanectl/command_table.h"
#include "tools/orvanectl/orvanectl.h"
#include "tools/orvanectl/ui_capture.h"

namespace orvane::test {
namespace {

// Checks the command table against the two texts made from it. The expected start of an entry is
// built here as line break, two spaces, word and synopsis, so a command that falls out of the list
// or shares a line with another fails under its own SCOPED_TRACE.
TEST(OrvanectlHelpTest, TheListHasEveryCommandOnOneLineAndEachHasItsFullText) {
    const std::string help = ctl::HelpText();
    for (const ctl::CommandInfo &command : ctl::Commands()) {
        SCOPED_TRACE(command.word);
        // The space after the word is added only when there is a synopsis; otherwise a command
        // without arguments would be searched with a trailing space.
        std::string head = std::string("\n  ") + command.word + (command.synopsis[0] ? " " : "") + command.synopsis;
        size_t at = help.find(head);
        ASSERT_NE(at, std::string::npos);
        // `at` is the line break in front of the entry, so the line starts one further on. Cutting
        // at the next break makes sure the summary is found on this line and not in a later entry.
        std::string line = help.substr(at + 1, help.find('\n', at + 1) - at - 1);
        EXPECT_NE(line.find(command.summary), std::string::npos) << line;
        std::string full = ctl::CommandHelp(command);
        // rfind with position 0 can match only at the very start, which makes it a prefix test.
        // The same idiom is used for the usages below.
        EXPECT_EQ(full.rfind(std::string("usage: orvanectl ") + command.word, 0), 0u) << full;
        EXPECT_NE(full.find(command.details), std::string::npos);
    }
    // The loop above can't notice an entry missing from the table it walks, so these words are
    // named by hand.
    for (const char *word : {"register", "unregister", "doctor", "watch", "help"}) {
        EXPECT_NE(ctl::FindCommand(word), nullptr) << word;
    }
    EXPECT_NE(help.find("Exit status: 0 OK reply, 1 ERR reply, 2 driver not reachable"), std::string::npos);
    EXPECT_NE(help.find("3 wrong command line"), std::string::npos);
}

// MissingArgumentUsage answers with a usage text when words are missing, and with an empty string
// when the line should go to the driver.
TEST(OrvanectlHelpTest, AKnownWordWithoutItsArgumentGetsItsUsage) {
    struct Case {
        std::vector<std::string> words;
        const char *usage; // the start of the usage, or "" when the command is complete
    };
    // Only the number of words counts, not their value: "test_handle 5" lacks its second argument
    // and gets the usage, while "proximity sideways" is complete and is left to the driver to
    // refuse. Words are matched with their case, so "Status" is not treated as a known command.
    const Case cases[] = {
        {{"proximity"}, "usage: orvanectl proximity on|off|auto\n"},
        {{"ipd"}, "usage: orvanectl ipd MM\n"},
        {{"load_lh_config"}, "usage: orvanectl load_lh_config PATH\n"},
        {{"test_handle"}, "usage: orvanectl test_handle HANDLE 0|1\n"},
        {{"test_handle", "5"}, "usage: orvanectl test_handle HANDLE 0|1\n"},
        {{"halolight"}, "usage: orvanectl halolight SUBCOMMAND\n       orvanectl halolight status\n"},
        {{"halolight", "fill"}, "usage: orvanectl halolight fill RRGGBB"},
        {{"halolight", "set", "3"}, "usage: orvanectl halolight set INDEX RRGGBB\n"},
        {{"halolight", "bri"}, "usage: orvanectl halolight bri 0..255\n"},
        // Complete, or not ours to judge: sent as they are.
        {{"status"}, ""},
        {{"ipd?"}, ""},
        {{"ipd", "63.5"}, ""},
        {{"proximity", "sideways"}, ""},
        {{"test_handle", "5", "1"}, ""},
        {{"halolight", "status"}, ""},
        {{"halolight", "off"}, ""},
        {{"halolight", "blink"}, ""},
        {{"halolight", "set", "3", "ff0000"}, ""},
        {{"Status"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        std::string usage = ctl::MissingArgumentUsage(c.words);
        // The empty expectation needs its own comparison: every string starts with an empty
        // prefix, so the prefix test would accept any usage here.
        if (c.usage[0] == '\0') {
            EXPECT_EQ(usage, "");
        } else {
            EXPECT_EQ(usage.rfind(c.usage, 0), 0u) << usage;
        }
    }
}

// COMMAND ... --help is answered by orvanectl itself: nothing reaches a driver (none listens on
// the name here, so a command sent would end with exit code 2).
TEST(OrvanectlHelpTest, ACommandWithHelpGetsItsTextAndNothingIsSent) {
    struct Case {
        std::vector<std::string> args;
        const char *start;
        const char *names; // in the text too
    };
    const Case cases[] = {
        {{"halolight", "picture", "--help"}, "usage: orvanectl halolight SUBCOMMAND\n", "halolight picture"},
        {{"halolight", "--help"}, "usage: orvanectl halolight SUBCOMMAND\n", "by=user|daemon"},
        {{"ipd", "-h"}, "usage: orvanectl ipd MM\n", "48 to 75"},
        {{"status", "--help"}, "usage: orvanectl status\n", "key=value"},
        {{"watch", "--help"}, "usage: orvanectl watch [--lines]\n", "Ctrl-C"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // A fresh endpoint name for each case keeps a driver that happens to run on this machine
        // out of the test. The two streams are captured apart, so help that went to the error
        // stream would fail below.
        ctl::CapturedRun run = ctl::RunCaptured(
            [&](FILE *out, FILE *err) { return ctl::Run(c.args, UniqueEndpointName().c_str(), {}, out, err); });
        EXPECT_EQ(run.code, ctl::kExitOk) << run.err;
        EXPECT_EQ(run.out.rfind(c.start, 0), 0u) << run.out;
        EXPECT_NE(run.out.find(c.names), std::string::npos) << run.out;
        EXPECT_EQ(run.err, "");
    }
}

// The hints are keyed to the driver's own reply texts: the replies here come from the driver's
// code, so a changed reply shows up as a missing hint.
class OrvanectlHintTest : public ::testing::Test {
protected:
    // The provider has to be set up first, because the log attached next comes from its host. A
    // failed ASSERT in SetUp keeps the test body from running.
    void SetUp() override {
        ASSERT_EQ(provider.host.Setup(host.Context()), vr::VRInitError_None);
        host::AttachLog(provider.host.DriverLog());
    }
    // Detaches while the provider that supplied the log still exists: gtest destroys the fixture's
    // members only after TearDown.
    void TearDown() override { host::DetachLog(); }
    // Runs one command through the driver's dispatcher without an endpoint or a thread in between.
    // The reply is copied into the returned string before the local buffer goes away.
    std::string Driver(const std::string &text) {
        char reply[kReplyBufferSize];
        RunCommand(provider, text.c_str(), text.size(), reply, sizeof(reply));
        return reply;
    }
    // Calls the halolight handler directly, so a test can hand it a state it has filled in itself.
    // `arguments` is what follows the word "halolight".
    std::string Leds(halolight::HalolightState &state, const char *arguments) {
        char reply[1024];
        halolight::HandleHalolightCommand(state, arguments, reply, sizeof(reply));
        return reply;
    }

    // Declared before the provider and so destroyed after it, since the provider is set up with
    // this host's context.
    FakeHost host;
    DeviceProvider provider;
};

// Each reply must give a one-line hint containing the text beside it. Most replies are produced
// when the table is built; the literal ones stand for situations this fixture doesn't bring about.
TEST_F(OrvanectlHintTest, ReasonsTheDriverRepliesGetAHint) {
    struct Case {
        std::string reply;
        const char *hint; // a part of the hint
    };
    halolight::HalolightState scanned;
    scanned.halolightDisabled = true;
    scanned.disableReason = "scan_no_match";
    halolight::HalolightState noHost;
    noHost.halolightDisabled = true;
    noHost.transportKind = halolight::kTransportDdp;
    noHost.disableReason = "no_ddp_host_configured";
    // The reason is set by hand, so no scan, network or port is needed. For open_err_5 below, the
    // number at the end has to reappear in the hint as "system error 5".
    halolight::HalolightState openFailed;
    openFailed.halolightDisabled = true;
    openFailed.disableReason = "open_err_5";
    halolight::HalolightState nothing;
    // The entries are evaluated from top to bottom on one provider, so each Driver() call sees
    // what the earlier ones left behind. "ipd 63" comes first, before any attempt to load a
    // config.
    const Case cases[] = {
        {Driver("ipd 63"), "load_lh_config PATH"},
        {Driver("load_lh_config /no/such/config.json"), "config.json"},
        {Driver("status"), "without the proximity sensor"},
        {Driver("Status"), "orvanectl --help"},
        {Driver("halolight blink"), "halolight_com_port"}, // no controller: disabled, no reason
        {Leds(scanned, "on"), "303A:1001"},
        {Leds(scanned, "status"), "303A:1001"},
        {Leds(noHost, "fill ff0000"), "halolight_ddp_host"},
        {Leds(noHost, "status"), "halolight_ddp_host"},
        {Leds(openFailed, "bri 10"), "system error 5"},
        {Leds(nothing, ""), "orvanectl help halolight"},
        {"ERR busy", "try again"},
        {"ERR command too long", "511"},
        {"transport: usb\nconn:      reconnecting\nport     : ttyACM0\nbri:       0\nceiling:   50\nleds:      10\n",
         "reopens it by itself"},
        {"OK handle=5 value=true err=300", "input error 300"},
        {"proximity=false hid=reconnecting source=algorithm prox_raw=0 cal=0 thresh=1500 hyst=100 trim=0 "
         "averaged_prox=0 detected=false eff_thresh=1500 samples=0 report_rate_ms=200 log_verbosity=0 "
         "moving_avg_length=8 ipd=unknown lh_config=not_loaded",
         "every 5 s"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        std::string hint = ctl::HintFor(c.reply);
        EXPECT_NE(hint.find(c.hint), std::string::npos) << hint;
        EXPECT_EQ(hint.find('\n'), std::string::npos) << "one line";
    }
    // Counterparts that need no advice, several of them close to a case above: err=0 instead of
    // err=300, hid=open instead of reconnecting, conn open instead of reconnecting. A hint matched
    // too loosely shows up here.
    for (const std::string &fine :
         {Driver("ipd?"), Driver("proximity on"), std::string("OK handle=5 value=true err=0"),
          std::string("OK bri=50 ceiling=50"),
          std::string("proximity=true hid=open source=algorithm prox_raw=2600 ipd=63.5mm lh_config=loaded"),
          std::string(
              "transport: usb\nconn:      open\nport     : ttyACM0\nbri:       50\nceiling:   50\nleds:      10\n")}) {
        EXPECT_EQ(ctl::HintFor(fine), "") << fine;
    }
}

// Follows the numbers from the reply into the text: with a threshold of 1500 and a hysteresis of
// 100, the sensor switches on at 1500 + 100 = 1600 and off at 1500 - 100 = 1400.
TEST(OrvanectlSummaryTest, TheStatusLineReadsAsAFewLines) {
    std::string full = ctl::StatusSummary(
        "proximity=true hid=open source=manual prox_raw=2612 cal=0 thresh=1500 hyst=100 trim=0 averaged_prox=2598 "
        "detected=true eff_thresh=1500 samples=87 report_rate_ms=200 log_verbosity=0 moving_avg_length=8 ipd=63.5mm "
        "lh_config=loaded");
    EXPECT_EQ(full, "  presence  worn, forced by hand (orvanectl proximity auto hands it back)\n"
                    "  sensor    open: average 2598 against 1500 (on at 1600, off at 1400), raw 2612, 87 samples\n"
                    "  IPD       63.5mm, lighthouse config loaded\n");
    // Without a connected sensor the reply has no threshold, average or sample fields. The summary
    // must then show the hid word as it is and say there are no readings, not print empty numbers.
    std::string shortLine = ctl::StatusSummary("proximity=false hid=not_connected source=algorithm report_rate_ms=200 "
                                               "log_verbosity=0 moving_avg_length=8 ipd=unknown lh_config=not_loaded");
    EXPECT_EQ(shortLine, "  presence  not worn, as the sensor decides\n"
                         "  sensor    not_connected, no readings\n"
                         "  IPD       unknown, lighthouse config not loaded\n");
    // Anything but a status line gives an empty summary. The second text does contain status keys,
    // but it starts with OK.
    EXPECT_EQ(ctl::StatusSummary("ERR unknown command"), "");
    EXPECT_EQ(ctl::StatusSummary("OK proximity=true source=manual"), "");
}

} // namespace
} // namespace orvane::test
