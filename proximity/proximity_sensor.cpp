/*
 * Runs the HID link to the proximity sensor on one reader thread, which opens the device, reads
 * its flash calibration, resets the detector, sets the report rate and then feeds measurements to
 * the detector until told to stop. A lost device is closed and opened again by the same loop. The
 * device handle has no lock: it belongs to the reader while that thread runs, and to Stop after
 * the join. Other threads see the link state and raw value through atomics, and the calibration
 * through a mutex.
 */
#include "proximity/proximity_sensor.h"

#include <hidapi.h>

#include <cstring>
#include <system_error>

#include "host/log.h"

namespace orvane {

using host::LogMessage;

namespace {

constexpr uint8_t kCmdSetRate = 0x52;
constexpr uint8_t kCmdReadBlock = 0x55;
constexpr uint8_t kReportMeasurement = 0x23;
constexpr uint8_t kReportRateAccepted = 0x24;
constexpr uint8_t kReportError = 0x45;
constexpr uint8_t kReportBlock = 0x55;

constexpr size_t kFeatureReportSize = 65;
// hidapi puts a report number in front of a feature report, so the 65 bytes sent are that byte,
// the command code and up to 63 argument bytes.
constexpr size_t kInputReportSize = 65;
constexpr size_t kBlockAnswerSize = 64;
constexpr int kMeasurementTimeoutMs = 500;
constexpr int kRateAnswerTimeoutMs = 1000;
constexpr int kBlockAnswerTimeoutMs = 500;
// Bounds the wait for one block to about 20 × 500 ms = 10 s, since each timeout or unrelated
// report uses up one attempt.
constexpr int kBlockAttempts = 20;
constexpr int kAbsentWaits = 100;
constexpr uint64_t kAbsentWaitMs = 50;

} // namespace

ProximitySensor::ProximitySensor(int32_t windowLength, bool verboseLog, SensorClock &sensorClock)
    : verbose(verboseLog), detector(windowLength), clock(sensorClock) {}

ProximitySensor::~ProximitySensor() {
    try {
        Stop();
    } catch (const std::system_error &) {
        // Only possible when destroyed from its own reader thread: it cannot join itself, and a
        // joinable thread object must not be destroyed (that would end the process).
        reader.detach();
    }
}

void ProximitySensor::Start(uint16_t vendorId, uint16_t productId, uint16_t rateMs) {
    if (reader.joinable()) {
        // Replacing a joinable thread object would end the process.
        throw std::system_error(std::make_error_code(std::errc::device_or_resource_busy));
    }
    // Cleared before the thread exists: a flag left over from an earlier Stop would end the new
    // reader at once, and clearing it later could erase a new Stop.
    stopRequested.store(false);
    // std::thread reports a failed creation as std::system_error (resource_unavailable_try_again).
    reader = std::thread(&ProximitySensor::ReaderThread, this, vendorId, productId, rateMs);
}

void ProximitySensor::Stop() {
    stopRequested.store(true);
    clock.StopRequested();
    if (reader.joinable()) {
        // A call from the reader itself throws with the flag already set, so the loop still ends
        // at its next check; the handle stays open.
        if (reader.get_id() == std::this_thread::get_id()) {
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
        }
        // The join must come before hid_close, or the reader could still be inside a read on the
        // freed handle. It may block until the current read times out, up to 1000 ms for the rate
        // answer.
        reader.join();
        reader = std::thread();
    }
    // A repeated Stop finds no joinable thread and a null handle, and so closes nothing twice.
    if (device != nullptr) {
        hid_close(device);
        device = nullptr;
        LogMessage("HID: Device closed\n");
    }
    linkState.store(HidLinkState::not_connected);
}

SensorCalibration ProximitySensor::GetCalibration() const {
    // The reader replaces the calibration on every successful reopen, so callers get a copy made
    // under the lock, not a reference.
    std::lock_guard<std::mutex> guard(calibrationMutex);
    return calibration;
}

std::string ProximitySensor::GetTrackingSerial() const {
    // strnlen stops at the end of the field, so a serial that fills it without a terminator is
    // still read within bounds.
    std::lock_guard<std::mutex> guard(calibrationMutex);
    return std::string(calibration.tracking_serial,
                       strnlen(calibration.tracking_serial, sizeof(calibration.tracking_serial)));
}

void ProximitySensor::ReaderThread(uint16_t vendorId, uint16_t productId, uint16_t rateMs) {
    if (stopRequested.load()) {
        return;
    }
    // Whether the device gave a measurement since it was opened. A device that opens but fails
    // before its first measurement (a flaky link) is retried at the absent-device cadence, not at
    // once: otherwise open, fail and reopen would follow each other with no wait, each time with
    // the open sequence's log lines.
    bool measured = false;
    // Said once when the sensor is found missing, not on every attempt, until it opens again.
    bool absenceLogged = false;
    for (;;) {
        if (device == nullptr) {
            linkState.store(HidLinkState::reconnecting);
            // The null serial number accepts the first device with these vendor and product ids.
            device = hid_open(vendorId, productId, nullptr);
            if (device != nullptr) {
                measured = false;
                absenceLogged = false;
                OpenSequence(rateMs);
            } else {
                if (!absenceLogged) {
                    LogMessage("HID: Sensor %04X:%04X not found; retrying every %llu s\n", vendorId, productId,
                               static_cast<unsigned long long>(kAbsentWaits * kAbsentWaitMs / 1000));
                    absenceLogged = true;
                }
                if (!WaitBeforeReopen()) {
                    return;
                }
            }
        }
        // A stop during the open sequence ends the thread without waiting for a measurement.
        if (device != nullptr && !stopRequested.load()) {
            // ReadMeasurement stands on the left so that it runs on every pass; with the operands
            // swapped, the first success would short-circuit all later reads.
            measured = ReadMeasurement() || measured;
            // A device lost after delivering a measurement is reopened at once; one that never
            // delivered waits first.
            if (device == nullptr && !measured && !WaitBeforeReopen()) {
                return;
            }
        }
        if (stopRequested.load()) {
            return;
        }
    }
}

bool ProximitySensor::WaitBeforeReopen() {
    for (int wait = 0; wait < kAbsentWaits; ++wait) {
        if (stopRequested.load()) {
            return false;
        }
        // The 5 s pause is cut into 50 ms slices so that a stop request is noticed between slices
        // instead of after the whole pause.
        clock.SleepUntilMs(clock.NowMs() + kAbsentWaitMs);
    }
    return true;
}

bool ProximitySensor::ReadMeasurement() {
    uint8_t report[kInputReportSize] = {};
    int length = hid_read_timeout(device, report, sizeof(report), kMeasurementTimeoutMs);
    // hid_read_timeout returns a negative value for a failed device and 0 for a timeout. Only the
    // failure closes the handle; clearing it is what makes ReaderThread open the device again.
    if (length < 0) {
        LogMessage("HID: Device disconnected\n");
        hid_close(device);
        device = nullptr;
        linkState.store(HidLinkState::reconnecting);
        return false;
    }
    // Six bytes are the least that contain the value, which comes high byte first: 0x01 in
    // report[4] and 0x2C in report[5] give 0x012C = 300.
    if (length >= 6 && report[0] == kReportMeasurement) {
        uint16_t raw = static_cast<uint16_t>((report[4] << 8) | report[5]);
        // Relaxed order is enough because no other data is published through this value; the
        // detector has its own synchronisation.
        rawProx.store(raw, std::memory_order_relaxed);
        detector.Update(raw);
        if (verbose) {
            LogMessage("HID: raw_prox=%u\n", static_cast<unsigned>(raw));
        }
        return true;
    }
    // A timeout or a report of another kind leaves the handle open, and the loop simply reads
    // again after checking the stop flag.
    return false;
}

void ProximitySensor::OpenSequence(uint16_t rateMs) {
    linkState.store(HidLinkState::open);
    LogMessage("HID: Device opened/reconnected\n");
    // The signature has to be read before the reset, because the detector takes its threshold,
    // trim and hysteresis from the calibration passed to it.
    ReadUserSignature();
    SensorCalibration copy = GetCalibration();
    detector.Reset(copy);
    // Skipped when stopping, since waiting for the rate answer could delay the join by up to a
    // second.
    if (!stopRequested.load()) {
        SendRateCommand(rateMs);
    }
}

bool ProximitySensor::SendCommand(uint8_t code, const uint8_t *args, size_t argLength) {
    uint8_t report[kFeatureReportSize] = {};
    report[1] = code;
    // Two bytes are taken by the report number and the code, so arguments past 63 bytes are cut
    // off instead of overrunning the buffer.
    if (argLength > kFeatureReportSize - 2) {
        argLength = kFeatureReportSize - 2;
    }
    if (argLength > 0) {
        std::memcpy(&report[2], args, argLength);
    }
    if (hid_send_feature_report(device, report, sizeof(report)) < 0) {
        const wchar_t *text = hid_error(device);
        LogMessage("HID: Failed to send feature report cmd=0x%02X: %ls\n", code, text != nullptr ? text : L"");
        return false;
    }
    return true;
}

void ProximitySensor::SendRateCommand(uint16_t rateMs) {
    // The rate is sent high byte first: 300 ms is 0x012C and goes out as 0x01, 0x2C.
    const uint8_t args[2] = {static_cast<uint8_t>(rateMs >> 8), static_cast<uint8_t>(rateMs & 0xFF)};
    if (!SendCommand(kCmdSetRate, args, sizeof(args))) {
        return;
    }
    uint8_t answer[kInputReportSize] = {};
    int length = hid_read_timeout(device, answer, sizeof(answer), kRateAnswerTimeoutMs);
    // The outcome is only logged, and the reader carries on whatever it is. If the device has
    // failed, the handle is left for ReadMeasurement to close.
    if (length <= 0) {
        LogMessage("HID: Rate command - unexpected response (byte0=0x%02X, len=%d)\n", 0x00, length);
    } else if (answer[0] == kReportRateAccepted) {
        LogMessage("HID: Report rate set to %ums\n", static_cast<unsigned>(rateMs));
    } else if (answer[0] == kReportError) {
        LogMessage("HID: Rate command rejected by firmware\n");
    } else {
        LogMessage("HID: Rate command - unexpected response (byte0=0x%02X, len=%d)\n", answer[0], length);
    }
}

// Fills the image block by block and gives up at the first block that fails, so the image is
// complete only when this returns true. The caller must zero it first, because short answers leave
// gaps.
bool ProximitySensor::ReadSignatureImage(uint8_t (&image)[kSignatureSize]) {
    for (int block = 0; block < static_cast<int>(kSignatureBlockCount); ++block) {
        if (device == nullptr) {
            LogMessage("HID: ReadUserSignature block %d send failed\n", block);
            return false;
        }
        const uint8_t args[1] = {static_cast<uint8_t>(block)};
        if (!SendCommand(kCmdReadBlock, args, sizeof(args))) {
            LogMessage("HID: ReadUserSignature block %d send failed\n", block);
            return false;
        }
        uint8_t answer[kBlockAnswerSize];
        int length = 0;
        int attempts = 0;
        for (;;) {
            // A sensor that keeps the block waiting must not hold up Stop for minutes.
            if (stopRequested.load()) {
                return false;
            }
            // Cleared before every read so that a short answer cannot be mixed with bytes of the
            // report before it.
            std::memset(answer, 0, sizeof(answer));
            length = hid_read_timeout(device, answer, sizeof(answer), kBlockAnswerTimeoutMs);
            // The handle stays open here; closing a lost device is left to ReadMeasurement, the
            // one place where the reader does so.
            if (length < 0) {
                LogMessage("HID: ReadUserSignature block %d read error (disconnected)\n", block);
                return false;
            }
            if (length > 0 && answer[0] == kReportBlock) {
                break;
            }
            if (length > 0 && answer[0] == kReportError) {
                LogMessage("HID: ReadUserSignature block %d error response from firmware\n", block);
                return false;
            }
            // Measurements may arrive between the request and its answer. They are dropped without
            // a log line and do not reach the detector, which is reset after this anyway.
            if (length > 0 && answer[0] != kReportMeasurement) {
                LogMessage("HID: ReadUserSignature block %d unexpected resp[0]=0x%02X len=%d\n", block, answer[0],
                           length);
            }
            if (++attempts >= kBlockAttempts) {
                LogMessage("HID: ReadUserSignature block %d timed out (20 attempts)\n", block);
                return false;
            }
        }
        // Only bytes the answer really carried are taken; the rest of the block stays zero.
        size_t count = length >= 2 ? answer[1] : 0;
        // The announced count is limited by the block size and by what arrived: a 10-byte answer
        // announcing 20 has 8 bytes after its two-byte header, so at most 8 are copied.
        size_t received = static_cast<size_t>(length) > 2 ? static_cast<size_t>(length) - 2 : 0;
        if (count > kSignatureBlockSize)
            count = kSignatureBlockSize;
        if (count > received)
            count = received;
        std::memcpy(&image[block * kSignatureBlockSize], &answer[2], count);
    }
    return true;
}

void ProximitySensor::ReadUserSignature() {
    uint8_t image[kSignatureSize] = {};
    // The stored calibration is replaced only after every block has arrived, so a half-read image
    // is never parsed.
    if (!ReadSignatureImage(image)) {
        LogMessage("HID: Warning - failed to read user signature, using defaults\n");
        return;
    }
    // Parsing happens outside the lock, which is then held only for the assignment.
    SensorCalibration parsed = ParseSignature(image);
    {
        std::lock_guard<std::mutex> guard(calibrationMutex);
        calibration = parsed;
    }
    if (parsed.hmd_serial[0] != '\0') {
        // Set after the calibration is stored, so a thread that sees true finds the serial in
        // GetCalibration. It is never cleared, even when the device is reopened.
        hmdSerialKnown.store(true, std::memory_order_release);
    }
    LogMessage("HID: Calibration: cal=%u thresh=%u hyst=%u trim=%d\n", parsed.programmed_cal,
               parsed.proximity_threshold, parsed.proximity_hysteresis, parsed.user_trim);
    // A default-constructed calibration serves as the yardstick: the lines below log just the
    // values in which the flash differs from it.
    const SensorCalibration defaults;
    if (parsed.programmed_cal != defaults.programmed_cal) {
        LogMessage("HID: programmed_cal=%u (from flash)\n", parsed.programmed_cal);
    }
    if (parsed.proximity_threshold != defaults.proximity_threshold) {
        LogMessage("HID: proximity_threshold=%u (from flash)\n", parsed.proximity_threshold);
    }
    if (parsed.proximity_hysteresis != defaults.proximity_hysteresis) {
        LogMessage("HID: proximity_hysteresis=%u (from flash)\n", parsed.proximity_hysteresis);
    }
    if (parsed.user_trim != defaults.user_trim) {
        LogMessage("HID: user_trim=%d (from flash)\n", parsed.user_trim);
    }
    if (parsed.tracking_serial[0] != '\0') {
        LogMessage("HID: tracking_serial=%s (from flash)\n", parsed.tracking_serial);
    }
}

} // namespace orvane
