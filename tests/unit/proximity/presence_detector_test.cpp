// The presence decision: moving average, both hysteresis edges, the latch, reset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/log.h"
#include "openvr/vr_interfaces.h"
#include "tests/support/recording_log.h"
#include "proximity/presence_detector.h"
#include "tests/support/allocation_counter.h"

namespace orvane {
namespace {

using test::RecordingLog;

// Attaches a recording log around each test so that the detector's lines can be compared word for
// word. TearDown detaches it before the log member is destroyed.
class PresenceDetectorTest : public ::testing::Test {
protected:
    void SetUp() override { host::AttachLog(&log); }
    void TearDown() override { host::DetachLog(); }

    // With trim left at zero, the effective threshold the detector reports equals thresh.
    static SensorCalibration Calibration(uint16_t thresh, uint16_t hyst, int16_t trim = 0, uint16_t cal = 0) {
        SensorCalibration c;
        c.programmed_cal = cal;
        c.proximity_threshold = thresh;
        c.proximity_hysteresis = hyst;
        c.user_trim = trim;
        return c;
    }
    // Feeds the readings and returns the average after each, with the decision.
    static std::vector<std::pair<uint32_t, bool>> Feed(PresenceDetector &d, const std::vector<uint16_t> &readings) {
        std::vector<std::pair<uint32_t, bool>> out;
        for (uint16_t r : readings) {
            d.Update(r);
            out.emplace_back(d.GetStatus().averaged_prox, d.IsPersonDetected());
        }
        return out;
    }
    RecordingLog log;
};

TEST_F(PresenceDetectorTest, WindowOfEightRunsUpAndDown) {
    PresenceDetector d(8);
    d.Reset(Calibration(1500, 100));
    EXPECT_EQ(log.lines.back(), "Proximity: Algorithm reset (cal=0, thresh=1500, hyst=100, trim=0, eff_thresh=1500)\n");
    log.lines.clear();

    // The sum is divided by the full window size even before the window has filled: one reading of
    // 2000 gives 2000 / 8 = 250. With threshold 1500 and hysteresis 100 the decision turns on at
    // 1600, so 1500 stays false and 1750 is the first true.
    auto up = Feed(d, std::vector<uint16_t>(8, 2000));
    const std::vector<std::pair<uint32_t, bool>> expectUp = {{250, false},  {500, false},  {750, false}, {1000, false},
                                                             {1250, false}, {1500, false}, {1750, true}, {2000, true}};
    EXPECT_EQ(up, expectUp);
    // Each zero replaces one 2000 and takes 250 off the average. 1500 lies between the edges and
    // keeps the decision; 1250 is below 1400 and clears it.
    auto down = Feed(d, {0, 0, 0});
    const std::vector<std::pair<uint32_t, bool>> expectDown = {{1750, true}, {1500, true}, {1250, false}};
    EXPECT_EQ(down, expectDown);
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"Proximity: person_detected changed to true (avg=1750, thresh=1500)\n",
                                        "Proximity: person_detected changed to false (avg=1250, thresh=1500)\n"}));
    EXPECT_EQ(d.GetStatus().samples, 11u);
    EXPECT_EQ(d.GetStatus().eff_thresh, 1500);
}

TEST_F(PresenceDetectorTest, BothEdgesAreInclusive) {
    // N = 1: the average is the reading itself.
    struct Case {
        uint16_t thresh, hyst;
        std::vector<uint16_t> readings;
        std::vector<bool> decisions;
    };
    // The decision turns on at an average >= E + H and off at <= E - H. With H = 0 both edges
    // coincide, so a present detector turns off again on a reading equal to the threshold: the
    // first 1500 switches it on, the last one off.
    const Case cases[] = {
        {1500, 100, {1599, 1600, 1401, 1400}, {false, true, true, false}},
        {1500, 0, {1499, 1500, 1501, 1500}, {false, true, true, false}},
        {0, 0, {0, 0}, {true, false}},
        {100, 100, {199, 200, 1, 0}, {false, true, true, false}},
        // E + H above 65535: never reached, and no 16-bit wrap makes it trivially true.
        {65535, 100, {65535, 0}, {false, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "E=" << c.thresh << " H=" << c.hyst);
        PresenceDetector d(1);
        d.Reset(Calibration(c.thresh, c.hyst));
        std::vector<bool> decisions;
        for (uint16_t r : c.readings) {
            d.Update(r);
            decisions.push_back(d.IsPersonDetected());
            EXPECT_EQ(d.GetStatus().averaged_prox, r);
        }
        EXPECT_EQ(decisions, c.decisions);
    }
}

TEST_F(PresenceDetectorTest, EffectiveThresholdFromThresholdAndTrim) {
    struct Case {
        uint16_t thresh;
        int16_t trim;
        uint16_t eff;
    };
    // The signed trim is added and the sum is clamped to 0..65535: 100 - 200 gives 0, and 65500 +
    // 100 gives 65535 instead of wrapping to 64.
    const Case cases[] = {
        {1500, 0, 1500},     {1500, -20, 1480},     {100, -200, 0},    {100, -100, 0},
        {65500, 100, 65535}, {65535, 32767, 65535}, {1000, 250, 1250},
    };
    for (const Case &c : cases) {
        PresenceDetector d(4);
        d.Reset(Calibration(c.thresh, 100, c.trim));
        EXPECT_EQ(d.GetStatus().eff_thresh, c.eff) << c.thresh << " + " << c.trim;
    }
    log.lines.clear();
    PresenceDetector d(4);
    d.Reset(Calibration(100, 7, -200, 42));
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "Proximity: Algorithm reset (cal=42, thresh=100, hyst=7, trim=-200, eff_thresh=0)\n"}));
}

TEST_F(PresenceDetectorTest, LatchesWhenThresholdBelowHysteresis) {
    PresenceDetector d(1);
    d.Reset(Calibration(50, 100));
    // 150 is exactly the upper edge, 50 + 100. The lower edge would be 50 - 100 = -50, which an
    // unsigned average cannot reach.
    d.Update(150);
    ASSERT_TRUE(d.IsPersonDetected());
    for (uint16_t r : {0, 0, 10, 0}) {
        d.Update(r);
    }
    EXPECT_TRUE(d.IsPersonDetected()) << "lower edge lies below zero: stays present until reset";
    d.Reset(Calibration(50, 100));
    EXPECT_FALSE(d.IsPersonDetected());
}

TEST_F(PresenceDetectorTest, ResetClearsATrueDecisionAndTheWindow) {
    PresenceDetector d(4);
    d.Reset(Calibration(1000, 100));
    Feed(d, {4000, 4000, 4000, 4000});
    ASSERT_TRUE(d.IsPersonDetected());
    // Drops the lines of the first reset and of the change to true, so the count below covers the
    // second reset alone.
    log.lines.clear();
    d.Reset(Calibration(1000, 100));
    ProximityStatus s = d.GetStatus();
    EXPECT_FALSE(s.detected);
    EXPECT_FALSE(d.IsPersonDetected());
    EXPECT_EQ(s.averaged_prox, 0u);
    EXPECT_EQ(s.samples, 0u);
    ASSERT_EQ(log.lines.size(), 1u) << "no change line for a reset";
    // The window was emptied: the average climbs again from zero.
    d.Update(4000);
    // One 4000 in four slots averages 1000, short of the upper edge at 1100. Readings left over
    // from before the reset would have given 4000.
    EXPECT_EQ(d.GetStatus().averaged_prox, 1000u);
    EXPECT_FALSE(d.IsPersonDetected());
}

// A snapshot taken while the change line is being logged (another thread may take one at any
// moment) already pairs the new decision with the average that made it.
TEST_F(PresenceDetectorTest, SnapshotAgreesWithItselfWhenTheDecisionChanges) {
    class SnapshotLog : public vr::IVRDriverLog {
    public:
        // Runs inside the detector's own call, while the line is being logged. The detector
        // therefore must not hold a non-recursive lock that GetStatus needs when it logs.
        void Log(const char *) override { snapshots.push_back(detector->GetStatus()); }
        PresenceDetector *detector = nullptr;
        std::vector<ProximityStatus> snapshots;
    } sink;
    PresenceDetector d(2);
    sink.detector = &d;
    host::AttachLog(&sink);
    d.Reset(Calibration(1000, 100));
    // The reset logs one line itself, and its snapshot must already show the cleared state.
    ASSERT_EQ(sink.snapshots.size(), 1u);
    EXPECT_FALSE(sink.snapshots[0].detected);
    EXPECT_EQ(sink.snapshots[0].samples, 0u);
    sink.snapshots.clear();
    Feed(d, {2000, 2000, 0, 0}); // averages 1000, 2000 (on), 1000, 0 (off)
    ASSERT_EQ(sink.snapshots.size(), 2u);
    EXPECT_TRUE(sink.snapshots[0].detected);
    EXPECT_EQ(sink.snapshots[0].averaged_prox, 2000u);
    EXPECT_EQ(sink.snapshots[0].samples, 2u);
    EXPECT_FALSE(sink.snapshots[1].detected);
    EXPECT_EQ(sink.snapshots[1].averaged_prox, 0u);
    EXPECT_EQ(sink.snapshots[1].samples, 4u);
}

TEST_F(PresenceDetectorTest, FullWindowOfMaximumReadingsDoesNotOverflow) {
    PresenceDetector d(64);
    d.Reset(Calibration(60000, 100));
    // The sum reaches 64 x 65535 = 4194240, far beyond 16 bits, and must still divide back to
    // 65535.
    Feed(d, std::vector<uint16_t>(64, 65535));
    EXPECT_EQ(d.GetStatus().averaged_prox, 65535u);
    EXPECT_TRUE(d.IsPersonDetected());
}

TEST_F(PresenceDetectorTest, UpdateAllocatesNothing) {
    host::DetachLog(); // the change lines go nowhere; formatting them allocates nothing either
    PresenceDetector d(64);
    d.Reset(Calibration(1500, 100));
    // Counted from here so that allocations made by the constructor and the reset stay out of the
    // difference.
    uint64_t before = test::AllocationCount();
    for (int i = 0; i < 1000; ++i) {
        // Runs of 70 equal readings outlast the window of 64, so the average settles at 3000 and
        // at 0 in turn and the decision keeps changing. Runs much shorter than the window could
        // stay between the edges and leave the change path untested.
        d.Update(static_cast<uint16_t>((i / 70) % 2 == 0 ? 3000 : 0));
    }
    EXPECT_EQ(test::AllocationCount() - before, 0u);
    EXPECT_GT(d.GetStatus().samples, 999u);
}

} // namespace
} // namespace orvane
