/*
 * Turns the driver's text replies into fields, and those into either one output line or a full
 * text screen. SampleLine works from a single sample and keeps nothing. WatchView holds state: Add
 * takes the samples in time order, keeps the latest fields and a window of points, and Render
 * draws from that state without changing it, calling Chart for the graph. Fields are looked up by
 * name at drawing time, so a reply lacking one still gives a screen.
 */
#include "tools/orvanectl/watch_screen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace orvane::ctl {

namespace {

// A missing field, an empty one and text without leading digits all give 0, the same as a real 0.
// Where the difference matters, ask Has first.
unsigned Number(const Fields &fields, const std::string &key) {
    return static_cast<unsigned>(std::strtoul(FieldValue(fields, key).c_str(), nullptr, 10));
}

bool Has(const Fields &fields, const std::string &key) {
    for (const auto &field : fields) {
        if (field.first == key) {
            return true;
        }
    }
    return false;
}

// From 2026-01-31T12:34:56.789 it takes the eight characters after the T, 12:34:56. A stamp
// without a T comes back whole.
std::string TimeOfDay(const std::string &stamp) {
    size_t t = stamp.find('T');
    return t == std::string::npos ? stamp : stamp.substr(t + 1, 8);
}

// Leaves the last column free, so that a full line does not make the terminal wrap: 80 columns
// allow 79 characters. The count is in bytes, which equals characters only for ASCII text.
std::string Cut(std::string line, int columns) {
    size_t width = columns > 1 ? static_cast<size_t>(columns - 1) : 0;
    if (line.size() > width) {
        line.resize(width);
    }
    return line;
}

std::string Or(const std::string &value, const char *otherwise) {
    return value.empty() ? otherwise : value;
}

} // namespace

Fields ParseStatusLine(const std::string &line) {
    Fields fields;
    size_t at = 0;
    while (at < line.size()) {
        size_t end = line.find(' ', at);
        if (end == std::string::npos) {
            end = line.size();
        }
        // The search may run past this word and find the equals sign of a later one, hence the
        // test against `end`. In "a=1 b c=2" the word b is dropped. Only the first equals sign
        // splits, so "x=a=b" gives x the value "a=b".
        size_t equals = line.find('=', at);
        if (equals != std::string::npos && equals < end) {
            fields.emplace_back(line.substr(at, equals - at), line.substr(equals + 1, end - equals - 1));
        }
        at = end + 1;
    }
    return fields;
}

Fields ParseLedBlock(const std::string &block) {
    Fields fields;
    size_t at = 0;
    while (at < block.size()) {
        size_t end = block.find('\n', at);
        if (end == std::string::npos) {
            end = block.size();
        }
        std::string line = block.substr(at, end - at);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string key = line.substr(0, colon);
            // Strips the padding before the colon. For a key of spaces alone find_last_not_of
            // returns npos, and npos + 1 wraps to 0, so the whole key is erased.
            key.erase(key.find_last_not_of(' ') + 1);
            size_t start = line.find_first_not_of(' ', colon + 1);
            fields.emplace_back(key, start == std::string::npos ? std::string() : line.substr(start));
        }
        at = end + 1;
    }
    return fields;
}

std::string FieldValue(const Fields &fields, const std::string &key) {
    for (const auto &field : fields) {
        if (field.first == key) {
            return field.second;
        }
    }
    return {};
}

std::string SampleLine(const WatchSample &sample) {
    std::string line = sample.stamp;
    // A skipped sample would also print as not running, so WatchLines drops those before it calls
    // here.
    if (sample.answer != WatchSample::Answer::up) {
        return line + " driver=not_running";
    }
    for (const auto &[key, value] : ParseStatusLine(sample.status)) {
        line += " " + key + "=" + value;
    }
    for (const auto &[key, value] : ParseLedBlock(sample.led)) {
        line += " led_" + key + "=" + value;
    }
    return line;
}

void WatchView::Add(const WatchSample &sample) {
    now_ = sample.seconds;
    stamp_ = sample.stamp;
    // Runs for skipped and down samples too, so the chart keeps moving while no answers come.
    // Looking at the front alone is enough because points are appended in time order.
    while (!points_.empty() && points_.front().seconds < now_ - kWindowSeconds) {
        points_.pop_front();
    }
    // A busy pipe says nothing about whether the driver runs, so down_ and the last fields stay as
    // they are.
    if (sample.answer == WatchSample::Answer::skipped) {
        ++skipped_;
        return;
    }
    if (sample.answer == WatchSample::Answer::down) {
        // Only the first down sample of an outage sets the time; later ones must not move it. The
        // last status is kept and stays on the screen.
        if (!down_) {
            down_ = true;
            downSince_ = TimeOfDay(sample.stamp);
        }
        return;
    }
    down_ = false;
    everUp_ = true;
    status_ = ParseStatusLine(sample.status);
    if (!sample.led.empty()) {
        led_ = ParseLedBlock(sample.led);
    }
    // Whether averaged_prox was present is stored with the point, since Number alone would turn a
    // missing reading into a 0 on the chart.
    Point point{sample.seconds, Has(status_, "averaged_prox"), Number(status_, "averaged_prox"),
                Number(status_, "prox_raw"), FieldValue(status_, "proximity") == "true"};
    points_.push_back(point);
}

// Rows from the top; the value axis runs up. The band is eff_thresh - hyst .. eff_thresh + hyst,
// where presence turns off and on.
std::vector<std::string> WatchView::Chart(int width, int height) const {
    const int labelWidth = 7; // "123456 |"
    // A label takes 8 characters, so label and plot together fill width - 1, just what Cut lets
    // through: width 80 gives a plot of 71 and rows of 79.
    int plot = width - labelWidth - 2;
    std::vector<std::string> rows;
    if (plot < 10 || height < 3) {
        return rows;
    }
    long thresh = static_cast<long>(Number(status_, "eff_thresh"));
    long hyst = static_cast<long>(Number(status_, "hyst"));
    // Held at 0 when the hysteresis exceeds the threshold, as the caption in Render does for its
    // "off" value.
    long low = std::max(0L, thresh - hyst);
    long high = thresh + hyst;
    long bottom = low;
    long top = high;
    // The scale starts from the band and is only widened by readings, so the band stays in view
    // however far the readings lie from it.
    for (const Point &point : points_) {
        if (point.readings) {
            bottom = std::min({bottom, static_cast<long>(point.averaged), static_cast<long>(point.raw)});
            top = std::max({top, static_cast<long>(point.averaged), static_cast<long>(point.raw)});
        }
    }
    // At least 1, so that a flat range does not divide by zero in rowOf.
    long span = std::max(top - bottom, 1L);
    // With height 10, bottom 500 and top 700, the value 600 lies 100 * 9 / 200 = 4.5 steps up,
    // which rounds to 5 and gives row 4.
    auto rowOf = [&](long value) {
        // 0 is the top row.
        long fromBottom = std::lround(static_cast<double>(value - bottom) * (height - 1) / span);
        return static_cast<int>(height - 1 - std::clamp(fromBottom, 0L, static_cast<long>(height - 1)));
    };
    // With a plot of 71, age 0 falls in column 70 and age 30 in column 35. Age 60 is still inside
    // the window but computes to -1, so the clamp puts it in column 0.
    auto columnOf = [&](double seconds) {
        double age = now_ - seconds; // 0 .. kWindowSeconds
        int column = plot - 1 - static_cast<int>(std::floor(age / kWindowSeconds * plot));
        return std::clamp(column, 0, plot - 1);
    };
    std::vector<std::string> grid(static_cast<size_t>(height), std::string(static_cast<size_t>(plot), ' '));
    // -1 marks a row without a label; 0 cannot, being a possible reading.
    std::vector<long> labels(static_cast<size_t>(height), -1);
    int highRow = rowOf(high);
    int lowRow = rowOf(low);
    int threshRow = rowOf(thresh);
    // A band thinner than a row still shows its three lines, so that a crossing can be seen.
    if (highRow == threshRow && highRow > 0) {
        --highRow;
    }
    if (lowRow == threshRow && lowRow < height - 1) {
        ++lowRow;
    }
    for (int row = highRow; row <= lowRow; ++row) {
        char fill = row == threshRow ? '=' : (row == highRow || row == lowRow) ? '-' : '.';
        grid[static_cast<size_t>(row)].assign(static_cast<size_t>(plot), fill);
    }
    // Later writes win where rows coincide: the band's labels replace the top and bottom of the
    // scale, and the threshold replaces its neighbours.
    labels[0] = top;
    labels[static_cast<size_t>(height - 1)] = bottom;
    labels[static_cast<size_t>(highRow)] = high;
    labels[static_cast<size_t>(lowRow)] = low;
    labels[static_cast<size_t>(threshRow)] = thresh;
    for (const Point &point : points_) {
        if (point.readings) {
            grid[static_cast<size_t>(rowOf(point.raw))][static_cast<size_t>(columnOf(point.seconds))] = '+';
        }
    }
    // The average decides presence: it is drawn over the raw reading.
    for (const Point &point : points_) {
        if (point.readings) {
            grid[static_cast<size_t>(rowOf(point.averaged))][static_cast<size_t>(columnOf(point.seconds))] = '*';
        }
    }
    char label[32];
    for (int row = 0; row < height; ++row) {
        if (labels[static_cast<size_t>(row)] >= 0) {
            std::snprintf(label, sizeof(label), "%6ld |", labels[static_cast<size_t>(row)]);
        } else {
            std::snprintf(label, sizeof(label), "%6s |", "");
        }
        rows.push_back(label + grid[static_cast<size_t>(row)]);
    }
    rows.push_back(std::string(labelWidth - 1, ' ') + "+" + std::string(static_cast<size_t>(plot), '-'));
    std::string worn(static_cast<size_t>(plot), ' ');
    // Points without sensor readings count here too, since presence is reported apart from them.
    // When several samples share a column the latest wins, and a blank means that no answer fell
    // there.
    for (const Point &point : points_) {
        worn[static_cast<size_t>(columnOf(point.seconds))] = point.worn ? '#' : '_';
    }
    rows.push_back("  worn |" + worn);
    std::string axis(static_cast<size_t>(plot), ' ');
    auto place = [&](int column, const std::string &text) {
        for (size_t i = 0; i < text.size() && column + static_cast<int>(i) < plot; ++i) {
            axis[static_cast<size_t>(column) + i] = text[i];
        }
    };
    // The texts are fixed and match a kWindowSeconds of 60; change them together.
    place(0, "-60s");
    place(plot / 2 - 2, "-30s");
    place(plot - 3, "now");
    rows.push_back(std::string(labelWidth + 1, ' ') + axis);
    return rows;
}

std::string WatchView::Render(int columns, int rows) const {
    // These minimums are the smallest that Chart accepts: 20 columns leave a plot of 11 (it needs
    // 10), and 12 rows less the 9 fixed ones leave a height of 3.
    columns = std::max(columns, 20);
    rows = std::max(rows, 12);
    std::vector<std::string> lines;
    lines.push_back("orvanectl watch   " + TimeOfDay(stamp_) + "   (Ctrl-C ends)");
    std::string driver;
    // Tested before everUp_, so a driver absent from the start is reported as not running rather
    // than as awaited.
    if (down_) {
        driver = "driver: not running since " + downSince_ + "; waiting for it to come back";
    } else if (!everUp_) {
        driver = "driver: waiting for the first answer";
    } else {
        driver = "driver: answering";
    }
    if (skipped_ > 0) {
        driver += " (busy pipe, rounds skipped: " + std::to_string(skipped_) + ")";
    }
    lines.push_back(driver);
    if (!everUp_) {
        while (static_cast<int>(lines.size()) < rows) {
            lines.push_back("");
        }
    } else {
        const std::string source = FieldValue(status_, "source");
        lines.push_back(std::string("presence: ") + (FieldValue(status_, "proximity") == "true" ? "WORN" : "not worn") +
                        "   source: " + Or(source, "?") +
                        (source == "manual" ? " (forced; proximity auto hands it back)" : " (the sensor decides)") +
                        "   detected=" + Or(FieldValue(status_, "detected"), "-"));
        const int fixed = 3 + 1 + 3 + 2; // above, caption, axis/worn/time, two status lines
        int height = rows - fixed;
        if (Has(status_, "averaged_prox")) {
            char caption[200];
            unsigned thresh = Number(status_, "eff_thresh");
            unsigned hyst = Number(status_, "hyst");
            // The marks are the ones Chart draws with, so this line is also its legend. The guard
            // on "off" keeps the unsigned subtraction from wrapping.
            std::snprintf(caption, sizeof(caption),
                          "* averaged_prox %u  + prox_raw %u  = eff_thresh %u  - on %u / off %u",
                          Number(status_, "averaged_prox"), Number(status_, "prox_raw"), thresh, thresh + hyst,
                          thresh > hyst ? thresh - hyst : 0);
            lines.push_back(caption);
            for (std::string &row : Chart(columns, height)) {
                lines.push_back(std::move(row));
            }
        } else {
            lines.push_back("no sensor readings in the status line (hid=" + FieldValue(status_, "hid") + ")");
        }
        // Pushes the two status lines to the bottom. After a chart there is nothing left to fill,
        // as 3 + 1 + height + 3 is already rows - 2; without readings the gap is filled here.
        while (static_cast<int>(lines.size()) < rows - 2) {
            lines.push_back("");
        }
        lines.push_back("HID: " + Or(FieldValue(status_, "hid"), "?") +
                        "   IPD: " + Or(FieldValue(status_, "ipd"), "?") +
                        "   lh_config: " + Or(FieldValue(status_, "lh_config"), "?") +
                        "   rate: " + Or(FieldValue(status_, "report_rate_ms"), "?") + " ms   average of " +
                        Or(FieldValue(status_, "moving_avg_length"), "?"));
        if (led_.empty()) {
            lines.push_back("LEDs: no answer yet");
        } else {
            // A reply with a host field shows that; any other falls back to the port, even if it
            // is empty.
            std::string where =
                Has(led_, "host") ? "host " + FieldValue(led_, "host") : "port " + FieldValue(led_, "port");
            std::string leds = "LEDs: transport " + FieldValue(led_, "transport") + "   link " +
                               FieldValue(led_, "conn") + "   " + where + "   brightness " + FieldValue(led_, "bri") +
                               "   ceiling " + FieldValue(led_, "ceiling");
            if (Has(led_, "err")) {
                leds += "   (" + FieldValue(led_, "err") + ")";
            }
            lines.push_back(leds);
        }
    }
    // Keeps the promised line count should a branch above gain or lose a line.
    lines.resize(static_cast<size_t>(rows));
    std::string screen;
    for (size_t i = 0; i < lines.size(); ++i) {
        screen += Cut(lines[i], columns);
        // No line feed after the last line: on the terminal's bottom row it would scroll the
        // screen up by one.
        if (i + 1 < lines.size()) {
            screen += '\n';
        }
    }
    return screen;
}

} // namespace orvane::ctl
