/*
 * Plays a headset being put on and taken off by feeding readings to the simulated proximity
 * sensor. Setup stores the serials in the sensor's flash and installs a value curve, which takes
 * the worn state from the elapsed time or, with a zero cycle, from the atomic flag that the toggle
 * flips.
 */
#include "tools/devhost/sim_headset.h"

#include <atomic>

#include "sim/sim_sensor.h"

namespace orvane::devhost {

namespace {
constexpr uint16_t kWornReading = 2600; // well above the default 1500 + 100
constexpr uint16_t kOffReading = 180;
// Worn state in key mode; read by the sensor model's thread.
std::atomic<bool> g_wornByKey{false};
} // namespace

bool SetUpSimulatedHeadset(const std::string &hmdSerial, const std::string &trackingSerial, uint64_t wearCycleMs,
                           std::string &error) {
    sim::SimSensor *sensor = sim::LoadSimSensor();
    if (sensor == nullptr) {
        error = "the simulated sensor library (orvane_test_hid) cannot be loaded";
        return false;
    }
    if (hmdSerial.size() > 31 || trackingSerial.size() > 31) {
        error = "serials are at most 31 characters";
        return false;
    }
    sensor->Reset();
    sensor->SetFlash(sim::FlashImage().Text(0x08, hmdSerial).Text(0x09, trackingSerial).Bytes());
    uint64_t cycle = wearCycleMs;
    uint64_t start = sensor->NowMs();
    g_wornByKey.store(false);
    sensor->SetValueCurve([cycle, start](uint64_t t) {
        // With cycle 1000 and start 5000, t = 5400 gives 0 (off), 6200 gives 1 (worn) and 7100
        // gives 2 (off again). Testing for zero first also keeps the division from running with a
        // zero cycle.
        bool worn = cycle == 0 ? g_wornByKey.load() : ((t - start) / cycle) % 2 == 1;
        // A little ripple, as a real sensor has.
        uint16_t ripple = static_cast<uint16_t>((t / 7) % 23);
        return static_cast<uint16_t>((worn ? kWornReading : kOffReading) + ripple);
    });
    return true;
}

bool ToggleSimulatedHeadset() {
    bool worn = !g_wornByKey.load();
    g_wornByKey.store(worn);
    return worn;
}

} // namespace orvane::devhost
