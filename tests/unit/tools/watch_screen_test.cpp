// What orvanectl watch makes of the driver's replies: the line per sample and the screen with
// its chart, from a scripted sequence of status lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tools/orvanectl/watch_screen.h"

namespace orvane::test {
namespace {

using ctl::WatchSample;

// One LED status block in "key: value" form, used by Up() unless a test passes its own. The uneven
// padding before and after the colons is part of the test: SampleLine has to turn "port     :
// ttyACM0" into "led_port=ttyACM0".
const char kLed[] =
    "transport: usb\nconn:      open\nport     : ttyACM0\nbri:       50\nceiling:   50\nleds:      10\n";

// Builds a full status line in which `worn` drives both proximity and detected. The parameters
// come averaged first, but the line prints raw first, so the arguments cross over in the call.
// With thresh 1500 and hyst 100 the chart's band runs from 1400 to 1600.
std::string Status(unsigned averaged, unsigned raw, bool worn) {
    char line[512];
    std::snprintf(line, sizeof(line),
                  "proximity=%s hid=open source=algorithm prox_raw=%u cal=0 thresh=1500 hyst=100 trim=0 "
                  "averaged_prox=%u detected=%s eff_thresh=1500 samples=40 report_rate_ms=200 log_verbosity=0 "
                  "moving_avg_length=8 ipd=63.5mm lh_config=loaded",
                  worn ? "true" : "false", raw, averaged, worn ? "true" : "false");
    return line;
}

// Makes a sample whose clock text follows from `seconds`, counted from 12:00:00. Fractions are cut
// off: 59.5 gives 12:00:59.000 and 90 gives 12:01:30.000. `answer` keeps its default, which the
// tests rely on to mean that the driver replied.
WatchSample Up(double seconds, const std::string &status, const std::string &led = kLed) {
    WatchSample sample;
    sample.seconds = seconds;
    char stamp[32];
    std::snprintf(stamp, sizeof(stamp), "2026-01-31T12:%02d:%02d.000", static_cast<int>(seconds) / 60,
                  static_cast<int>(seconds) % 60);
    sample.stamp = stamp;
    sample.status = status;
    sample.led = led;
    return sample;
}

// A final newline adds no empty entry, so the result can be compared directly with the height
// passed to Render.
std::vector<std::string> Lines(const std::string &screen) {
    std::vector<std::string> lines;
    std::istringstream in(screen);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The chart row whose value label is `label`, without the label; empty when there is none.
std::string Row(const std::vector<std::string> &lines, const std::string &label) {
    // The match is anchored at the line's start, so a label must include its padding: "  1500"
    // finds the row, "1500" does not.
    for (const std::string &line : lines) {
        if (line.rfind(label + " |", 0) == 0) {
            return line.substr(label.size() + 2);
        }
    }
    return {};
}

// Unlike Row(), returns the whole line with its prefix, so callers cut off the eight characters of
// "  worn |" themselves. If no row matches, substr(8) on the empty result throws and the test
// fails.
std::string RowStarting(const std::vector<std::string> &lines, const std::string &start) {
    for (const std::string &line : lines) {
        if (line.rfind(start, 0) == 0) {
            return line;
        }
    }
    return {};
}

TEST(WatchLineTest, OneLinePerSampleWithTheTimeStampAndEveryField) {
    WatchSample sample = Up(1, "proximity=true hid=open source=manual prox_raw=7 ipd=unknown lh_config=not_loaded");
    EXPECT_EQ(ctl::SampleLine(sample),
              "2026-01-31T12:00:01.000 proximity=true hid=open source=manual prox_raw=7 ipd=unknown "
              "lh_config=not_loaded led_transport=usb led_conn=open led_port=ttyACM0 led_bri=50 led_ceiling=50 "
              "led_leds=10");
    // The empty host must survive as "led_host=" rather than vanish, and the optional err line
    // must become a field of its own.
    sample.led = "transport: ddp\nconn:      disabled\nhost     : \nbri:       0\nceiling:   50\nleds:      10\n"
                 "err:       ddp_probe_timeout\n";
    sample.status = "proximity=false hid=not_connected source=algorithm";
    EXPECT_EQ(ctl::SampleLine(sample), "2026-01-31T12:00:01.000 proximity=false hid=not_connected source=algorithm "
                                       "led_transport=ddp led_conn=disabled led_host= led_bri=0 led_ceiling=50 "
                                       "led_leds=10 led_err=ddp_probe_timeout");
    // The sample still holds its status and LED text, yet neither may appear once the driver is
    // down.
    sample.answer = WatchSample::Answer::down;
    EXPECT_EQ(ctl::SampleLine(sample), "2026-01-31T12:00:01.000 driver=not_running");
}

// Half a minute off (200), half a minute on (2600), against 1500 with a hysteresis of 100.
TEST(WatchScreenTest, TheChartShowsThresholdBandAndPointsAsPresenceFlips) {
    ctl::WatchView view;
    // Samples run from 0 to 59.5 s and presence flips at i = 60, which is 30 s, the middle of the
    // chart. The raw value sits 20 above the average, so the scale ends at 2620, not 2600.
    for (int i = 0; i < 120; ++i) {
        bool worn = i >= 60;
        unsigned value = worn ? 2600 : 200;
        view.Add(Up(0.5 * i, Status(value, value + 20, worn)));
    }
    std::vector<std::string> lines = Lines(view.Render(80, 24));
    // Fatal on a mismatch, because the checks below index up to lines[23].
    ASSERT_EQ(lines.size(), 24u);
    for (const std::string &line : lines) {
        EXPECT_LT(line.size(), 80u) << line;
    }
    EXPECT_EQ(lines[0], "orvanectl watch   12:00:59   (Ctrl-C ends)");
    EXPECT_EQ(lines[1], "driver: answering");
    EXPECT_EQ(lines[2].rfind("presence: WORN   source: algorithm", 0), 0u) << lines[2];
    EXPECT_NE(lines[3].find("= eff_thresh 1500  - on 1600 / off 1400"), std::string::npos);

    // Six label characters plus " |" take 8 columns and the last column stays free, leaving 71 for
    // the plot.
    const size_t plot = 80 - 9;
    // The threshold line and the edges of the band span the chart, the band between them dotted.
    EXPECT_EQ(Row(lines, "  1500"), std::string(plot, '='));
    EXPECT_EQ(Row(lines, "  1600"), std::string(plot, '-'));
    EXPECT_EQ(Row(lines, "  1400"), std::string(plot, '-'));
    // Rows run from high values down to low ones, so the 1600 edge must have the smaller index.
    size_t high = 0;
    size_t low = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        high = lines[i].rfind("  1600 |", 0) == 0 ? i : high;
        low = lines[i].rfind("  1400 |", 0) == 0 ? i : low;
    }
    ASSERT_LT(high, low);
    for (size_t i = high + 1; i < low; ++i) {
        std::string row = lines[i].substr(8);
        EXPECT_TRUE(row == std::string(plot, '.') || row == std::string(plot, '=')) << lines[i];
    }
    // The average: at the bottom on the left (off), at the top on the right (on); the raw reading
    // falls on the same rows and is covered by it.
    std::string bottom = Row(lines, "   200");
    std::string top = Row(lines, "  2620");
    ASSERT_EQ(bottom.size(), plot);
    ASSERT_EQ(top.size(), plot);
    // plot / 2 is 35, so columns 0 to 33 must be off and 36 to 70 on. Columns 34 and 35 go
    // unchecked, as the flip may land in either.
    EXPECT_EQ(bottom.substr(0, plot / 2 - 1), std::string(plot / 2 - 1, '*'));
    EXPECT_EQ(bottom.substr(plot / 2 + 1), std::string(plot - plot / 2 - 1, ' '));
    EXPECT_EQ(top.substr(0, plot / 2 - 1), std::string(plot / 2 - 1, ' '));
    EXPECT_EQ(top.substr(plot / 2 + 1), std::string(plot - plot / 2 - 1, '*'));
    std::string worn = RowStarting(lines, "  worn |").substr(8);
    EXPECT_EQ(worn.substr(0, plot / 2 - 1), std::string(plot / 2 - 1, '_'));
    EXPECT_EQ(worn.substr(plot / 2 + 1), std::string(plot - plot / 2 - 1, '#'));
    EXPECT_EQ(lines[22], "HID: open   IPD: 63.5mm   lh_config: loaded   rate: 200 ms   average of 8");
    EXPECT_EQ(lines[23], "LEDs: transport usb   link open   port ttyACM0   brightness 50   ceiling 50");

    // Another minute on: the off half has scrolled out of the window.
    for (int i = 120; i < 240; ++i) {
        // The same view continues from 60 to 119.5 s, so the last off sample, at 29.5 s, is well
        // over a minute old.
        view.Add(Up(0.5 * i, Status(2600, 2620, true)));
    }
    lines = Lines(view.Render(80, 24));
    EXPECT_EQ(RowStarting(lines, "  worn |").substr(8).find('_'), std::string::npos);
    EXPECT_EQ(Row(lines, "   200"), "");
}

TEST(WatchScreenTest, SaysWhenTheDriverStopsAndPicksUpWhenItReturns) {
    ctl::WatchView view;
    EXPECT_EQ(Lines(view.Render(80, 24))[1], "driver: waiting for the first answer");
    view.Add(Up(1, Status(300, 310, false)));
    WatchSample down = Up(2, "");
    down.answer = WatchSample::Answer::down;
    view.Add(down);
    // A second down sample, one second later, must not move the reported start of the outage from
    // 12:00:02.
    down.seconds = 3;
    down.stamp = "2026-01-31T12:00:03.000";
    view.Add(down);
    std::vector<std::string> lines = Lines(view.Render(80, 24));
    EXPECT_EQ(lines[1], "driver: not running since 12:00:02; waiting for it to come back");
    EXPECT_NE(Row(lines, "   300").find('*'), std::string::npos) << "the last minute stays on the chart";

    // A skipped round is counted but is not an outage; the count still shows after the next real
    // answer.
    WatchSample busy = Up(4, "");
    busy.answer = WatchSample::Answer::skipped;
    view.Add(busy);
    view.Add(Up(5, Status(300, 310, false)));
    lines = Lines(view.Render(80, 24));
    EXPECT_EQ(lines[1], "driver: answering (busy pipe, rounds skipped: 1)");

    // A driver without a sensor has no readings to chart.
    view.Add(Up(6,
                "proximity=false hid=not_connected source=algorithm report_rate_ms=200 log_verbosity=0 "
                "moving_avg_length=8 ipd=unknown lh_config=not_loaded",
                ""));
    // The smaller size checks that the layout follows the requested height: the LED line moves
    // from index 23 to 15 and remains last.
    lines = Lines(view.Render(60, 16));
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[3], "no sensor readings in the status line (hid=not_connected)");
    EXPECT_EQ(lines[15].rfind("LEDs: transport usb", 0), 0u) << "the last LED block is kept";
}

} // namespace
} // namespace orvane::test
