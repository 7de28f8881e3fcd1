/*
 * Turns the proximity state, the IPD state and the settings into one line of key=value pairs in
 * the caller's buffer. Values that need no sensor are prepared first, because both forms of the
 * line use them. Without a sensor a shorter line is written; with one, its link state,
 * calibration, detector status and raw reading are copied out and added. Nothing in the states
 * passed in is changed.
 */
#include "driver/status_line.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ipd/ipd_state.h"
#include "platform/locale_free_text.h"
#include "proximity/proximity_sensor.h"
#include "proximity/proximity_state.h"

namespace orvane {

namespace {

const char *LinkText(HidLinkState state) {
    switch (state) {
    case HidLinkState::open:
        return "open";
    case HidLinkState::reconnecting:
        return "reconnecting";
    default:
        return "not_connected";
    }
}

const char *BoolText(bool value) {
    return value ? "true" : "false";
}

} // namespace

void FormatStatusLine(const ProximityState &proximity, const ipd::IpdState &ipd, const StatusSettings &settings,
                      char *reply, size_t size) {
    // Stays "unknown" unless the IPD is above zero; a NaN fails that comparison too.
    char ipdText[16] = "unknown";
    if (ipd.ipdMeters > 0.0f) {
        // "%.1fmm" with the point whatever the host's locale, cut as snprintf would cut it.
        char number[48]; // the largest float has 39 digits
        size_t length =
            platform::FormatFixed(number, sizeof(number) - 2, static_cast<double>(ipd.ipdMeters * 1000.0f), 1);
        // At most 45 characters are kept, so "mm" and its terminator end within the 48 bytes. An
        // IPD of 0.0635 m gives "63.5", length 4, and then "63.5mm", length 6.
        length = std::min(length, sizeof(number) - 3);
        std::memcpy(number + length, "mm", 3);
        // The unit is counted before the cut to 15 characters, so a very long number loses its
        // "mm" first.
        length = std::min(length + 2, sizeof(ipdText) - 1);
        std::memcpy(ipdText, number, length);
        ipdText[length] = '\0';
    }
    // Taken from the shared state, not from the sensor: under a manual override the frame loop
    // stops publishing the detector's decision, so this can differ from "detected=" in the same
    // line.
    const char *presence = BoolText(proximity.publishedPresence);
    const char *source = proximity.manualOverride ? "manual" : "algorithm";
    const int reportRateMs = static_cast<int>(settings.reportRateMs);
    const int logVerbosity = settings.verbose ? 1 : 0;
    const int movingAvgLength = static_cast<int>(settings.movingAvgLength);
    const char *lhConfig = ipd.lhConfigLoaded ? "loaded" : "not_loaded";

    const ProximitySensor *sensor = proximity.sensor.get();
    // The keys for readings and calibration are left out here rather than reported as zeros.
    if (sensor == nullptr) {
        std::snprintf(reply, size,
                      "proximity=%s hid=not_connected source=%s report_rate_ms=%d log_verbosity=%d "
                      "moving_avg_length=%d ipd=%s lh_config=%s",
                      presence, source, reportRateMs, logVerbosity, movingAvgLength, ipdText, lhConfig);
        return;
    }
    // Each copy is consistent in itself (the detector's decision, average and count are stored and
    // copied under one lock); the copies are taken one after another.
    const char *link = LinkText(sensor->GetLinkState());
    SensorCalibration calibration = sensor->GetCalibration();
    ProximityStatus status = sensor->GetStatus();
    unsigned rawProx = sensor->GetRawProx();
    std::snprintf(reply, size,
                  "proximity=%s hid=%s source=%s prox_raw=%u cal=%u thresh=%u hyst=%u trim=%d averaged_prox=%u "
                  "detected=%s eff_thresh=%u samples=%u report_rate_ms=%d log_verbosity=%d moving_avg_length=%d "
                  "ipd=%s lh_config=%s",
                  presence, link, source, rawProx, static_cast<unsigned>(calibration.programmed_cal),
                  static_cast<unsigned>(calibration.proximity_threshold),
                  static_cast<unsigned>(calibration.proximity_hysteresis), static_cast<int>(calibration.user_trim),
                  static_cast<unsigned>(status.averaged_prox), BoolText(status.detected),
                  static_cast<unsigned>(status.eff_thresh), static_cast<unsigned>(status.samples), reportRateMs,
                  logVerbosity, movingAvgLength, ipdText, lhConfig);
}

} // namespace orvane
