// The reader thread against the simulated sensor, on the simulator's virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/log.h"
#include "openvr/vr_interfaces.h"
#include "proximity/proximity_sensor.h"
#include "proximity/sensor_usb_ids.h"
#include "sim/sim_sensor.h"
#include "tests/support/event_wait.h"

namespace orvane {
namespace {

using sim::BlockAnswer;
using sim::FlashImage;
using sim::RateAnswer;
using sim::SimSensor;

// Collects lines written by the reader thread while the test thread inspects them, so access to
// the list goes through the mutex.
class ThreadSafeLog : public vr::IVRDriverLog {
public:
    void Log(const char *message) override {
        {
            std::lock_guard<std::mutex> guard(mutex);
            lines.emplace_back(message);
        }
        // Called after the lock is released: the mutex is not recursive, so a callback that used
        // Lines or Count while it was held would deadlock.
        if (onLine) {
            onLine(message);
        }
    }
    // Runs on the logging thread after each line; set before the reader starts.
    std::function<void(const std::string &)> onLine;
    // Returns a copy, so the caller can walk it while the reader goes on logging.
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> guard(mutex);
        return lines;
    }
    // Counts the lines that contain the text anywhere, each line once, so a shared prefix such as
    // "HID: Rate command" covers several messages.
    size_t Count(const std::string &text) {
        auto all = Lines();
        return static_cast<size_t>(std::count_if(
            all.begin(), all.end(), [&](const std::string &l) { return l.find(text) != std::string::npos; }));
    }
    // Index of the first line containing text at or after `from`, or -1.
    int Find(const std::string &text, int from = 0) {
        auto all = Lines();
        // A from of -1, the result of an earlier failed Find, converts to the largest size_t. The
        // loop then does not run and the result is -1 again, so a chained search fails visibly.
        for (size_t i = static_cast<size_t>(from); i < all.size(); ++i) {
            if (all[i].find(text) != std::string::npos)
                return static_cast<int>(i);
        }
        return -1;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(mutex);
        lines.clear();
    }

private:
    std::mutex mutex;
    std::vector<std::string> lines;
};

// Also logged when a reopen cannot read the signature, although the calibration of the earlier
// open then stays in force.
const char kWarning[] = "HID: Warning - failed to read user signature, using defaults\n";

class ProximitySensorTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim.Reset();
        sim.UseVirtualTime();
        host::AttachLog(&log);
    }
    void TearDown() override {
        sim.RunFree();
        sensor.reset();
        host::DetachLog();
        sim.Reset();
    }
    void Start(uint16_t rate = 50, int window = 1, bool verbose = false) {
        sensor = std::make_unique<ProximitySensor>(window, verbose, sim);
        sensor->Start(kSensorVendorId, kSensorProductId, rate);
        ASSERT_TRUE(sim.AdvanceBy(0)) << "reader never waited";
    }
    // Calls Stop while letting virtual time run in small steps; returns the virtual time it took.
    uint64_t StopAndMeasure() {
        uint64_t t0 = sim.NowMs();
        const int stops = sim.StopRequests();
        auto done = std::async(std::launch::async, [this] { sensor->Stop(); });
        // Time moves only once the flag is set, however late a loaded machine runs Stop's thread:
        // otherwise the reader would spend time that passed before the stop.
        EXPECT_TRUE(sim.WaitForStopRequests(stops));
        for (int i = 0; i < 200 && done.wait_for(std::chrono::seconds(0)) != std::future_status::ready; ++i) {
            sim.AdvanceBy(10, 50);
        }
        bool stopped = done.wait_for(test::kEventWait) == std::future_status::ready;
        EXPECT_TRUE(stopped) << "Stop still waiting after 2 s of virtual time";
        uint64_t took = sim.NowMs() - t0;
        if (!stopped) {
            sim.RunFree(); // let it finish rather than hang the test
            done.wait();
        }
        return took;
    }
    static std::vector<uint8_t> Measurement(uint16_t value, size_t length = 64) {
        std::vector<uint8_t> r(length, 0);
        r[0] = '#';
        if (length > 5) {
            r[4] = static_cast<uint8_t>(value >> 8);
            r[5] = static_cast<uint8_t>(value);
        }
        return r;
    }

    // One simulator instance is shared by all tests of the process, which is why it is reset both
    // before and after each of them.
    SimSensor &sim = SimSensor::Instance();
    // Declared before the sensor and so destroyed after it: the reader logs here for as long as it
    // lives.
    ThreadSafeLog log;
    std::unique_ptr<ProximitySensor> sensor;
};

const char kAbsent[] = "HID: Sensor 1209:4F56 not found; retrying every 5 s\n";

TEST_F(ProximitySensorTest, AbsentDeviceIsRetriedEveryFiveSecondsAndSaidOnce) {
    sim.Unplug();
    uint64_t t0 = sim.NowMs();
    Start();
    EXPECT_EQ(sensor->GetLinkState(), HidLinkState::reconnecting);
    sim.AdvanceBy(12000);
    // Attempts fall at 0, 5000 and 10000 ms. The next one is due at 15000, beyond the 12000
    // advanced here.
    EXPECT_EQ(sim.OpenAttemptTimes(), (std::vector<uint64_t>{t0, t0 + 5000, t0 + 10000}));
    EXPECT_EQ(sensor->GetLinkState(), HidLinkState::reconnecting);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{kAbsent})) << "once, not per attempt";

    uint64_t took = StopAndMeasure();
    // About 3 s of the retry wait are still to come, so this limit holds only if the wait looks at
    // the stop flag at short intervals.
    EXPECT_LE(took, 50u);
    EXPECT_EQ(sensor->GetLinkState(), HidLinkState::not_connected);
    // No device was ever opened, so there is none to report as closed.
    EXPECT_EQ(log.Count("HID: Device closed"), 0u);
    sensor->Stop(); // a second Stop finds nothing to do
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{kAbsent}));
}

// Each absence is said once: plugged in, the sensor opens quietly; unplugged again, the line
// comes back once however many attempts fail.
TEST_F(ProximitySensorTest, EveryAbsenceIsSaidOnce) {
    sim.Unplug();
    Start(50);
    sim.AdvanceBy(6000);
    sim.Plug();
    // Attempts at 0 and 5000 ms have failed. The plug at 6000 is noticed by the attempt at 10000,
    // which falls inside this advance to 11000.
    sim.AdvanceBy(5000);
    ASSERT_EQ(sensor->GetLinkState(), HidLinkState::open);
    EXPECT_EQ(log.Count(kAbsent), 1u);
    int mark = log.Find("HID: Device opened/reconnected");
    EXPECT_LT(log.Find(kAbsent), mark);
    sim.Unplug();
    // The sensor had delivered measurements, so the first reopen comes at once, at 11000. It
    // fails, as do those at 16000, 21000 and 26000: four failures, one new line.
    sim.AdvanceBy(16000);
    EXPECT_EQ(log.Count(kAbsent), 2u);
    // Searching from the disconnect line skips the absence logged at the beginning.
    EXPECT_GT(log.Find(kAbsent, log.Find("HID: Device disconnected\n")), mark);
}

TEST_F(ProximitySensorTest, OpenSequenceThenMeasurementsDriveTheDetector) {
    // As the assertions below show, tag 0x0B carries the threshold, 0x0C the hysteresis, 0x09 the
    // tracking serial and 0x08 the headset serial. Values without a record keep their defaults,
    // here cal and trim at 0.
    sim.SetFlash(FlashImage().U16(0x0B, 1000).U16(0x0C, 50).Text(0x09, "LHR-00AA11BB").Text(0x08, "OV2-0007").Bytes());
    sim.SetValue(2000);
    Start(200, 4);
    EXPECT_EQ(sensor->GetLinkState(), HidLinkState::open);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               "HID: Device opened/reconnected\n",
                               "HID: Calibration: cal=0 thresh=1000 hyst=50 trim=0\n",
                               "HID: proximity_threshold=1000 (from flash)\n",
                               "HID: proximity_hysteresis=50 (from flash)\n",
                               "HID: tracking_serial=LHR-00AA11BB (from flash)\n",
                               "Proximity: Algorithm reset (cal=0, thresh=1000, hyst=50, trim=0, eff_thresh=1000)\n",
                               "HID: Report rate set to 200ms\n",
                           }));
    auto reports = sim.FeatureReports();
    // One request for each of the 16 signature blocks, then the rate command. The order also
    // matters for the detector, which is reset between the two.
    ASSERT_EQ(reports.size(), 17u);
    for (size_t i = 0; i < 16; ++i) {
        // Byte 0 is the report ID that hidapi expects in front, zero for a device without numbered
        // reports. The command and its argument follow, and the rest must be zero.
        std::vector<uint8_t> expect(65, 0);
        expect[1] = 0x55;
        expect[2] = static_cast<uint8_t>(i);
        EXPECT_EQ(reports[i], expect) << "block request " << i;
    }
    std::vector<uint8_t> rate(65, 0);
    rate[1] = 0x52;
    rate[2] = 0x00;
    // The rate goes out high byte first: 200 ms is 0x00C8.
    rate[3] = 0xC8;
    EXPECT_EQ(reports[16], rate);
    EXPECT_EQ(sim.CurrentRateMs(), 200);

    SensorCalibration cal = sensor->GetCalibration();
    EXPECT_STREQ(cal.hmd_serial, "OV2-0007");
    EXPECT_EQ(sensor->GetTrackingSerial(), "LHR-00AA11BB");

    sim.AdvanceBy(200 * 2);
    EXPECT_EQ(sensor->GetStatus().samples, 2u);
    EXPECT_FALSE(sensor->IsPersonDetected()); // avg 1000 < 1050
    sim.AdvanceBy(200 * 2);
    // With two of four slots filled the average was 4000 / 4 = 1000. The third reading raises it
    // to 1500, past the upper edge of 1000 + 50, and the fourth to 2000.
    EXPECT_EQ(sensor->GetStatus().samples, 4u);
    EXPECT_TRUE(sensor->IsPersonDetected());
    EXPECT_EQ(sensor->GetRawProx(), 2000);
    EXPECT_EQ(log.Count("HID: raw_prox"), 0u) << "quiet unless verbose";

    uint64_t took = StopAndMeasure();
    // Stop does not interrupt a read in progress. A measurement read lasts at most its time-out of
    // 500 ms, and the flag is seen after that.
    EXPECT_LE(took, 500u);
    EXPECT_EQ(log.Count("HID: Device closed\n"), 1u);
    EXPECT_FALSE(sim.IsOpen());
    EXPECT_EQ(sensor->GetLinkState(), HidLinkState::not_connected);
}

TEST_F(ProximitySensorTest, ReportsOfOtherShapesAreIgnored) {
    // At 1000 ms between reports, no measurement of the sensor's own falls within the 10 ms
    // advanced below, so the injected reports are the only input.
    Start(1000, 1, true);
    log.Clear();
    sim.InjectReport(Measurement(0x0102, 5)); // too short
    sim.InjectReport({'$', 0, 0, 0, 0x09, 0x09});
    sim.InjectReport({'U', 0, 0, 0, 0x09, 0x09, 0, 0});
    // Six bytes are the shortest report that still holds both value bytes, and it must be
    // accepted: 0x0102 is 258.
    sim.InjectReport(Measurement(0x0102, 6));
    sim.AdvanceBy(10);
    EXPECT_EQ(sensor->GetRawProx(), 258);
    EXPECT_EQ(sensor->GetStatus().samples, 1u);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"HID: raw_prox=258\n"}));
}

TEST_F(ProximitySensorTest, UnplugWhileOpenReopensAtOnceAndReadsTheSignatureAgain) {
    sim.SetFlash(FlashImage().U16(0x0B, 1000).Bytes());
    sim.SetValue(3000);
    uint64_t t0 = sim.NowMs();
    Start(50, 1, true);
    sim.AdvanceBy(100);
    ASSERT_TRUE(sensor->IsPersonDetected());
    ProximityStatus before = sensor->GetStatus();

    uint64_t t1 = sim.NowMs();
    sim.Unplug();
    // No time passes, yet the reader sees the loss and tries to reopen. That attempt at t1 fails
    // because the sensor is still away, and the next one follows 5 s later.
    sim.AdvanceBy(0);
    EXPECT_EQ(log.Count("HID: Device disconnected\n"), 1u);
    EXPECT_EQ(sensor->GetLinkState(), HidLinkState::reconnecting);
    EXPECT_EQ(sensor->GetRawProx(), 3000) << "the last reading is kept";
    ProximityStatus during = sensor->GetStatus();
    EXPECT_TRUE(sensor->IsPersonDetected()) << "a disconnect neither resets nor feeds the detector";
    EXPECT_EQ(during.samples, before.samples);
    EXPECT_EQ(during.averaged_prox, before.averaged_prox);

    // New flash while away: the reopen must read it and reset the detector with it.
    sim.SetFlash(FlashImage().U16(0x0B, 5000).Bytes());
    sim.Plug();
    // Later searches start here, so lines from the first open cannot satisfy them.
    int mark = static_cast<int>(log.Lines().size());
    sim.AdvanceBy(5000 + 100);
    EXPECT_EQ(sim.OpenAttemptTimes(), (std::vector<uint64_t>{t0, t1, t1 + 5000}));
    EXPECT_EQ(sensor->GetLinkState(), HidLinkState::open);
    EXPECT_EQ(sensor->GetCalibration().proximity_threshold, 5000);
    int opened = log.Find("HID: Device opened/reconnected", mark);
    int reset = log.Find("Proximity: Algorithm reset (cal=0, thresh=5000", mark);
    int firstRaw = log.Find("HID: raw_prox=", mark);
    ASSERT_GE(opened, 0);
    ASSERT_GT(reset, opened);
    ASSERT_GT(firstRaw, reset) << "detector reset before measurements resume";
    // 3000 was enough for the old threshold of 1000 but lies below the new upper edge, 5000 + 100.
    EXPECT_FALSE(sensor->IsPersonDetected());
    EXPECT_EQ(log.Count("HID: Device disconnected\n"), 1u);
}

TEST_F(ProximitySensorTest, ReadErrorIsADisconnect) {
    Start(50);
    sim.AdvanceBy(50); // one measurement: the device has worked since it was opened
    sim.FailNextReads(1);
    sim.AdvanceBy(0);
    EXPECT_EQ(log.Count("HID: Device disconnected\n"), 1u);
    // The sensor is still plugged: the immediate reopen succeeds.
    EXPECT_EQ(sim.Opens(), 2);
    EXPECT_EQ(sensor->GetLinkState(), HidLinkState::open);
}

struct SignatureCase {
    const char *name;
    int block;
    BlockAnswer answer;
    // Whether the signature read succeeds as a whole. If it does not, the calibration stays at its
    // defaults and the warning is logged.
    bool applied;
    std::vector<std::string> lines; // expected between "opened" and "Calibration"/the warning, in order
};

TEST_F(ProximitySensorTest, SignatureReadAnswersAndFaults) {
    BlockAnswer error{BlockAnswer::error};
    BlockAnswer unexpected{BlockAnswer::unexpected, 0, 0x99};
    BlockAnswer silence{BlockAnswer::silence};
    // A block gets 20 read attempts and a stray report uses one up: after 19 strays the answer
    // arrives on the 20th attempt, after 20 it comes too late.
    BlockAnswer strays19{BlockAnswer::data, 19};
    BlockAnswer strays20{BlockAnswer::data, 20};
    BlockAnswer longLength{BlockAnswer::data, 0, 0, 40};
    BlockAnswer shortLength{BlockAnswer::data, 0, 0, 3};
    const SignatureCase cases[] = {
        {"firmware refuses", 3, error, false, {"HID: ReadUserSignature block 3 error response from firmware\n"}},
        {"unexpected code counts an attempt",
         0,
         unexpected,
         false,
         {"HID: ReadUserSignature block 0 unexpected resp[0]=0x99 len=8\n",
          "HID: ReadUserSignature block 0 timed out (20 attempts)\n"}},
        {"silence", 5, silence, false, {"HID: ReadUserSignature block 5 timed out (20 attempts)\n"}},
        {"19 stray measurements then data", 2, strays19, true, {}},
        {"20 stray measurements use every attempt",
         2,
         strays20,
         false,
         {"HID: ReadUserSignature block 2 timed out (20 attempts)\n"}},
        {"length over 32 is cut to 32", -1, longLength, true, {}},
        {"short length leaves zeros", 0, shortLength, true, {}},
    };
    for (const SignatureCase &c : cases) {
        SCOPED_TRACE(c.name);
        sim.Reset();
        sim.UseVirtualTime();
        log.Clear();
        sim.SetFlash(FlashImage().U16(0x0C, 80).Text(0x08, "OV1-0001").Bytes());
        sim.SetValue(777);
        sim.SetBlockAnswer(c.block, c.answer);
        Start(200, 1);
        // Silence waits 20 x 500 ms of virtual time.
        sim.AdvanceBy(10500);
        std::vector<std::string> lines = log.Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "HID: Device opened/reconnected\n");
        std::vector<std::string> middle;
        for (size_t i = 1; i < lines.size(); ++i) {
            // Searching backwards from position 0 can match at the start alone, so this is a
            // prefix test.
            if (lines[i].rfind("HID: ReadUserSignature", 0) == 0 || lines[i].rfind("HID: Sig tag", 0) == 0) {
                middle.push_back(lines[i]);
            }
        }
        SensorCalibration cal = sensor->GetCalibration();
        if (c.answer.lengthByte == 3) {
            // Block 0 gave 3 bytes: the hysteresis record is cut, zeros follow; later blocks are erased.
            EXPECT_TRUE(c.applied);
            // The 3 bytes end inside the record for 80, so its value and checksum are incomplete
            // and the default of 100 stays. The block itself was answered, so this counts as a
            // successful read and no warning follows.
            EXPECT_EQ(cal.proximity_hysteresis, 100);
            EXPECT_STREQ(cal.hmd_serial, "");
            EXPECT_GE(log.Count("HID: Calibration: cal=0 thresh=1500 hyst=100 trim=0\n"), 1u);
            EXPECT_EQ(log.Count(kWarning), 0u);
        } else if (c.applied) {
            EXPECT_EQ(middle, c.lines);
            EXPECT_EQ(cal.proximity_hysteresis, 80);
            EXPECT_STREQ(cal.hmd_serial, "OV1-0001");
            EXPECT_EQ(log.Count("HID: Calibration: cal=0 thresh=1500 hyst=80 trim=0\n"), 1u);
            EXPECT_EQ(log.Count(kWarning), 0u);
        } else {
            // One failed block discards the whole image: the hysteresis of 80 is not applied even
            // when the failing block is a later one than the block holding it. The detector is
            // still reset, with the defaults.
            EXPECT_EQ(middle, c.lines);
            EXPECT_EQ(cal.proximity_hysteresis, 100);
            EXPECT_STREQ(cal.hmd_serial, "");
            EXPECT_EQ(log.Count(kWarning), 1u);
            EXPECT_EQ(log.Count("HID: Calibration:"), 0u);
            EXPECT_EQ(log.Count("Proximity: Algorithm reset (cal=0, thresh=1500, hyst=100,"), 1u);
        }
        EXPECT_EQ(sensor->GetLinkState(), HidLinkState::open) << "no signature failure closes the device";
        EXPECT_EQ(sim.Opens(), 1);
        if (c.answer.strayMeasurements > 0) {
            // Stray reports during the read never reached the detector: it was reset after them.
            int rateLine = std::max(log.Find("HID: Report rate"), log.Find("HID: Rate command"));
            EXPECT_LT(log.Find("Proximity: Algorithm reset"), rateLine);
        }
        // The reader must be gone before the next round resets the simulator and clears the log,
        // and it may need the freed clock to get there.
        sim.RunFree();
        sensor.reset();
    }
}

TEST_F(ProximitySensorTest, StrayMeasurementDuringSignatureReadDoesNotReachTheDetector) {
    // The three strays carry 4321, enough to turn the decision on at the default threshold of
    // 1500. The long report interval keeps real measurements away until the checks are done.
    sim.SetBlockAnswer(4, BlockAnswer{BlockAnswer::data, 3});
    sim.SetValue(4321);
    sim.SetRateAnswer(RateAnswer::accept);
    Start(1000, 1);
    EXPECT_EQ(sensor->GetRawProx(), 0) << "strays are not measurements";
    EXPECT_EQ(sensor->GetStatus().samples, 0u);
}

TEST_F(ProximitySensorTest, FailedReReadKeepsThePreviousCalibration) {
    sim.SetFlash(FlashImage().U16(0x0B, 1600).Text(0x09, "LHR-1").Text(0x08, "OV2-1").Bytes());
    Start(50);
    sim.AdvanceBy(50);
    ASSERT_EQ(sensor->GetCalibration().proximity_threshold, 1600);
    // The second open finds other flash content and a refused block, so a threshold of 1600 can
    // come from the first open alone.
    sim.SetFlash({});
    sim.SetBlockAnswer(7, BlockAnswer{BlockAnswer::error});
    sim.FailNextReads(1);
    sim.AdvanceBy(0);
    ASSERT_EQ(sim.Opens(), 2);
    EXPECT_EQ(log.Count(kWarning), 1u);
    SensorCalibration cal = sensor->GetCalibration();
    EXPECT_EQ(cal.proximity_threshold, 1600);
    EXPECT_STREQ(cal.hmd_serial, "OV2-1");
    EXPECT_EQ(sensor->GetTrackingSerial(), "LHR-1");
    // Reset once per open, the second time with the retained values.
    EXPECT_EQ(log.Count("Proximity: Algorithm reset (cal=0, thresh=1600"), 2u);
}

TEST_F(ProximitySensorTest, RateCommandAnswers) {
    struct Case {
        RateAnswer answer;
        bool failSend;
        std::string line;
    };
    const Case cases[] = {
        {RateAnswer::accept, false, "HID: Report rate set to 50ms\n"},
        {RateAnswer::reject, false, "HID: Rate command rejected by firmware\n"},
        // The sensor keeps streaming at its old rate: the next report is a measurement.
        {RateAnswer::none, false, "HID: Rate command - unexpected response (byte0=0x23, len=64)\n"},
        {RateAnswer::accept, true, "HID: Failed to send feature report cmd=0x52: pipe burst\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        sim.Reset();
        sim.UseVirtualTime();
        log.Clear();
        sim.SetRateAnswer(c.answer);
        sensor = std::make_unique<ProximitySensor>(1, false, sim);
        if (c.failSend) {
            // With sending broken the signature request fails as well, at block 0, so this case
            // expects failure lines for both commands. The link stays open because measurements
            // can still be read.
            sim.SetSendFailure(true, L"pipe burst");
        }
        sensor->Start(kSensorVendorId, kSensorProductId, 50);
        sim.AdvanceBy(1000);
        EXPECT_EQ(log.Count(c.line), 1u);
        // Adds up the possible outcomes of the command. A total of 1 means that one was logged and
        // the command was not repeated.
        EXPECT_EQ(log.Count("HID: Rate command") + log.Count("HID: Report rate set") + log.Count("cmd=0x52"), 1u)
            << "exactly one answer is read, no retry";
        if (c.failSend) {
            EXPECT_EQ(log.Count("HID: Failed to send feature report cmd=0x55: pipe burst\n"), 1u);
            EXPECT_EQ(log.Count("HID: ReadUserSignature block 0 send failed\n"), 1u);
        }
        EXPECT_EQ(sensor->GetLinkState(), HidLinkState::open);
        EXPECT_GT(sensor->GetStatus().samples, 0u) << "measurements are processed regardless";
        sim.RunFree();
        sensor.reset();
    }
}

TEST_F(ProximitySensorTest, StopRightAfterStartEndsTheThread) {
    sim.Unplug();
    sensor = std::make_unique<ProximitySensor>(8, false, sim);
    // Started directly instead of through the helper, which would first let the reader reach a
    // wait. Here the stop may come at any point of its first steps.
    sensor->Start(kSensorVendorId, kSensorProductId, 200);
    uint64_t took = StopAndMeasure();
    EXPECT_LE(took, 50u);
    EXPECT_EQ(sensor->GetLinkState(), HidLinkState::not_connected);
}

// A device that opens but fails every read at once: without a wait the reader would open, fail and
// reopen without end, logging the open sequence each time.
TEST_F(ProximitySensorTest, DeviceThatFailsBeforeItsFirstMeasurementIsReopenedAtTheAbsentCadence) {
    sim.FailNextReads(1 << 30);
    uint64_t t0 = sim.NowMs();
    Start(50);
    sim.AdvanceBy(60000);
    std::vector<uint64_t> expected;
    for (uint64_t t = t0; t <= t0 + 60000; t += 5000) {
        expected.push_back(t);
    }
    EXPECT_EQ(sim.OpenAttemptTimes(), expected) << "one open every 5 s";
    const std::vector<std::string> cycle = {
        "HID: Device opened/reconnected\n",
        "HID: ReadUserSignature block 0 read error (disconnected)\n",
        kWarning,
        "Proximity: Algorithm reset (cal=0, thresh=1500, hyst=100, trim=0, eff_thresh=1500)\n",
        "HID: Rate command - unexpected response (byte0=0x00, len=-1)\n",
        "HID: Device disconnected\n",
    };
    std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), cycle.size() * expected.size()) << "13 opens and 78 lines in a minute";
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], cycle[i % cycle.size()]) << "line " << i;
    }
    EXPECT_EQ(sensor->GetLinkState(), HidLinkState::reconnecting);
    EXPECT_LE(StopAndMeasure(), 50u) << "the wait still sees the stop flag";
}

// Each call as the driver makes it: buffer length and time-out of every read.
TEST_F(ProximitySensorTest, ReadsUseTheirBuffersAndTimeOuts) {
    Start(200);
    sim.AdvanceBy(400);
    std::vector<sim::ReadCall> reads = sim.Reads();
    // A call is recorded when it returns: the read now waiting for the third measurement is not.
    ASSERT_EQ(reads.size(), 16u + 1 + 2) << "16 blocks, the rate answer and 2 measurements";
    for (size_t i = 0; i < 16; ++i) {
        SCOPED_TRACE(testing::Message() << "block " << i);
        EXPECT_EQ(reads[i].bufferLength, 64u);
        EXPECT_EQ(reads[i].timeoutMs, 500);
        EXPECT_EQ(reads[i].code, 'U');
    }
    // The rate answer and the measurements are read into 65 bytes, the block answers into 64. The
    // rate answer is given 1000 ms, twice the time of the other reads.
    EXPECT_EQ(reads[16].bufferLength, 65u);
    EXPECT_EQ(reads[16].timeoutMs, 1000);
    EXPECT_EQ(reads[16].code, '$');
    for (size_t i = 17; i < reads.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "measurement read " << i);
        EXPECT_EQ(reads[i].bufferLength, 65u);
        EXPECT_EQ(reads[i].timeoutMs, 500);
    }
    EXPECT_EQ(reads[17].code, '#');
    EXPECT_EQ(reads[18].code, '#');
    // atMs is the moment a read began. The first measurement read begins as soon as the rate
    // answer is in and takes 200 ms; the second begins when it ends.
    EXPECT_EQ(reads[17].atMs, reads[16].atMs);
    EXPECT_EQ(reads[18].atMs, reads[16].atMs + 200);
    EXPECT_EQ(sensor->GetStatus().samples, 2u);
}

// A block answer whose report is shorter than its length byte claims: only the bytes that came
// count, and what hidapi left undefined past them is not taken.
TEST_F(ProximitySensorTest, ShortBlockReportTakesOnlyTheBytesItCarried) {
    sim.SetFlash(FlashImage().U16(0x0B, 1600).U16(0x0C, 70).Bytes());
    // The 2 is for the code and the length byte in front of the data. The 5 data bytes are exactly
    // the threshold record: tag, length, two value bytes and checksum.
    sim.SetBlockAnswer(0, BlockAnswer{BlockAnswer::data, 0, 0, -1, 2 + 5}); // claims 32, carries 5
    Start(200);
    SensorCalibration cal = sensor->GetCalibration();
    EXPECT_EQ(cal.proximity_threshold, 1600);
    EXPECT_EQ(cal.proximity_hysteresis, 100) << "the record that did not come is not applied";
    // Bytes 5-31 of the image stay zero: nine empty records, each failing its CRC.
    std::vector<std::string> mismatches;
    for (const std::string &line : log.Lines()) {
        if (line.rfind("HID: Sig tag", 0) == 0) {
            mismatches.push_back(line);
        }
    }
    // Bytes 5 to 31 are 27 zeros. Each empty record takes 3 bytes, tag, length and checksum, hence
    // 27 / 3 = 9 lines.
    EXPECT_EQ(mismatches, std::vector<std::string>(9, "HID: Sig tag 0x00 CRC mismatch (got 0x00, expected 0xD7)\n"));
}

TEST_F(ProximitySensorTest, MeasurementRacingTheRateAnswerStaysOutOfTheDetector) {
    // A measurement arrives ahead of the "$" answer. The reader takes one report as the answer,
    // finds '#' (0x23) and logs it, and does not go on looking for the real one.
    sim.SetRateAnswerRace(true);
    sim.SetValue(4321);
    Start(1000, 1, true);
    EXPECT_EQ(log.Count("HID: Rate command - unexpected response (byte0=0x23, len=64)\n"), 1u);
    EXPECT_EQ(sensor->GetStatus().samples, 0u);
    EXPECT_EQ(sensor->GetRawProx(), 0);
    EXPECT_EQ(log.Count("HID: raw_prox"), 0u) << "the late \"$\" is no measurement either";
    // The first measurement after the rate exchange is the first to count.
    sim.AdvanceBy(1000);
    EXPECT_EQ(sensor->GetStatus().samples, 1u);
    EXPECT_EQ(sim.CurrentRateMs(), 1000) << "the device took the rate all the same";
}

// Measurements that arrive while the reader is busy wait in the HID stack: every one of them
// reaches the detector, in order.
TEST_F(ProximitySensorTest, MeasurementsQueuedWhileTheReaderWasBusyAreAllProcessed) {
    uint64_t t0 = sim.NowMs();
    // The value numbers the report intervals: 1 after 50 ms, 2 after 100 ms. A lost or swapped
    // report would show as a gap or a step back.
    sim.SetValueCurve([t0](uint64_t t) { return static_cast<uint16_t>((t - t0) / 50); });
    log.onLine = [this](const std::string &line) {
        // Compares the whole line, since a mere prefix would also match 10 and 11 and jump again.
        // The callback runs on the reader thread, so the jump falls between two of its reads.
        if (line == "HID: raw_prox=1\n") {
            sim.Jump(500); // the reader was held up for 10 report intervals
        }
    };
    Start(50, 1, true);
    sim.AdvanceBy(50);
    std::vector<std::string> raws;
    for (const std::string &line : log.Lines()) {
        if (line.rfind("HID: raw_prox=", 0) == 0) {
            raws.push_back(line);
        }
    }
    std::vector<std::string> expected;
    // The report at 50 ms reads 1. The jump to 550 ms queues ten more, 2 to 11, and all are
    // processed without further time passing.
    for (int v = 1; v <= 11; ++v) {
        expected.push_back("HID: raw_prox=" + std::to_string(v) + "\n");
    }
    EXPECT_EQ(raws, expected);
    EXPECT_EQ(sensor->GetStatus().samples, 11u);
}

// A device that had been streaming while the reader was held up before a block request: the
// queued measurements come first and each costs an attempt, and none reaches the detector.
TEST_F(ProximitySensorTest, BacklogAheadOfABlockAnswerCostsAttempts) {
    struct Case {
        uint64_t stallMs;
        bool read;
    };
    // 950 / 50 = 19 queued reports leave the 20th attempt for the answer. 1000 / 50 = 20 use up
    // all attempts, and the threshold stays at its default of 1500.
    for (const Case &c : {Case{950, true}, Case{1000, false}}) { // 19 or 20 queued at 50 ms
        SCOPED_TRACE(c.stallMs);
        sim.Reset();
        sim.UseVirtualTime();
        log.Clear();
        sim.SetFlash(FlashImage().U16(0x0B, 1234).Bytes());
        sim.SetStreamRateMs(50);
        sim.SetValue(3000);
        // The opened line is logged before the first block request, so the backlog builds up
        // exactly between the two.
        log.onLine = [this, &c](const std::string &line) {
            if (line == "HID: Device opened/reconnected\n") {
                sim.Jump(c.stallMs);
            }
        };
        Start(1000, 1);
        EXPECT_EQ(log.Count("HID: ReadUserSignature block 0 timed out (20 attempts)\n"), c.read ? 0u : 1u);
        EXPECT_EQ(sensor->GetCalibration().proximity_threshold, c.read ? 1234 : 1500);
        EXPECT_EQ(sensor->GetStatus().samples, 0u);
        EXPECT_EQ(sensor->GetRawProx(), 0);
        sim.RunFree();
        sensor.reset();
        // Cleared after the reader has gone, because it calls this function without a lock. The
        // lambda also refers to the loop variable, which ends with this round.
        log.onLine = nullptr;
    }
}

// Unplugged and plugged back in between two reads: the handle from before is dead all the same,
// so the reader must see the loss and open the device again.
TEST_F(ProximitySensorTest, HandleOpenAcrossAnUnplugStaysDead) {
    Start(50);
    sim.AdvanceBy(50);
    sim.Replug();
    // The sensor is plugged in again and had delivered a measurement, so the reopen happens at
    // once and succeeds without time passing.
    sim.AdvanceBy(0);
    EXPECT_EQ(log.Count("HID: Device disconnected\n"), 1u);
    EXPECT_EQ(sim.Opens(), 2);
    EXPECT_EQ(sensor->GetLinkState(), HidLinkState::open);
    sim.AdvanceBy(50);
    // The reopen set the count back to zero; the one sample is the report due 50 ms later.
    EXPECT_EQ(sensor->GetStatus().samples, 1u) << "measurements again after the reset of the reopen";
}

TEST_F(ProximitySensorTest, UnplugDuringTheSignatureRead) {
    sim.SetFlash(FlashImage().U16(0x0B, 1234).Bytes());
    // The threshold record lies in block 0, which was read before the unplug. The log below still
    // shows 1500: a signature that is read in part is not applied.
    sim.SetBlockAnswer(3, BlockAnswer{BlockAnswer::unplug});
    uint64_t t0 = sim.NowMs();
    Start(50);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               "HID: Device opened/reconnected\n",
                               "HID: ReadUserSignature block 3 read error (disconnected)\n",
                               kWarning,
                               "Proximity: Algorithm reset (cal=0, thresh=1500, hyst=100, trim=0, eff_thresh=1500)\n",
                               "HID: Failed to send feature report cmd=0x52: device disconnected\n",
                               "HID: Device disconnected\n",
                           }));
    EXPECT_EQ(sensor->GetLinkState(), HidLinkState::reconnecting);
    EXPECT_FALSE(sim.IsOpen());
    // Restores the normal answer, as the next open would otherwise lose the sensor at the same
    // block again.
    sim.SetBlockAnswer(3, BlockAnswer{});
    sim.Plug();
    sim.AdvanceBy(5000);
    // No measurement came from that open: the reopen waits the absent-device cadence.
    EXPECT_EQ(sim.OpenAttemptTimes(), (std::vector<uint64_t>{t0, t0 + 5000}));
    EXPECT_EQ(sensor->GetLinkState(), HidLinkState::open);
    EXPECT_EQ(sensor->GetCalibration().proximity_threshold, 1234);
}

// A stop while the open sequence waits on the sensor: the block wait sees it before each read, no
// rate command follows, and no measurement read comes after the rate answer.
TEST_F(ProximitySensorTest, StopDuringTheOpenSequence) {
    // latencyMs limits the stop to the one read in progress, and lastTimeoutMs identifies that
    // read: 500 for a block, 1000 for the rate answer.
    struct Case {
        const char *name;
        bool silentBlock;
        uint64_t latencyMs;
        int lastTimeoutMs;
    };
    const Case cases[] = {
        {"signature read", true, 500, 500},
        {"rate answer", false, 1000, 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim.Reset();
        sim.UseVirtualTime();
        log.Clear();
        // Measurements would end the waiting reads early and hide how long a stop can take.
        sim.SetStreamRateMs(60000); // nothing but answers arrive
        if (c.silentBlock) {
            sim.SetBlockAnswer(2, BlockAnswer{BlockAnswer::silence});
        } else {
            sim.SetRateAnswer(RateAnswer::none);
        }
        Start(50);
        uint64_t took = StopAndMeasure();
        EXPECT_LE(took, c.latencyMs);
        std::vector<sim::ReadCall> reads = sim.Reads();
        ASSERT_FALSE(reads.empty());
        // In the first case a later read for the rate answer would show 1000, in the second a
        // measurement read would show 500.
        EXPECT_EQ(reads.back().timeoutMs, c.lastTimeoutMs) << "no read after the one the stop came in";
        size_t rateCommands = 0;
        for (const auto &report : sim.FeatureReports()) {
            rateCommands += report.size() > 1 && report[1] == 0x52 ? 1 : 0;
        }
        // A stop during the signature read must keep the rate command from being sent. In the
        // other case the command had already gone out.
        EXPECT_EQ(rateCommands, c.silentBlock ? 0u : 1u);
        if (c.silentBlock) {
            // The interrupted read still ends with the general warning, though without a line
            // about block 2.
            EXPECT_EQ(log.Count(kWarning), 1u);
            EXPECT_EQ(log.Count("HID: ReadUserSignature block 2"), 0u) << "a stop is no failure of its own";
        }
        EXPECT_EQ(log.Count("HID: Device closed\n"), 1u);
        EXPECT_EQ(sensor->GetLinkState(), HidLinkState::not_connected);
        sensor.reset();
    }
}

} // namespace
} // namespace orvane
