/*
 * Models the sensor as one mutex-guarded state machine shared by the script that sets it up and
 * the driver thread that reads it. Commands and measurements put their reports into a single
 * queue, so the order of queueing is the order the driver sees. A read takes from that queue, or
 * waits on the clock until the next measurement, its deadline or a change of state. The clock is
 * either the steady clock or a virtual one bounded by a horizon that the script moves. Methods
 * ending in Locked, and Kick, need the mutex already held.
 */
#include "sim/sim_sensor.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "proximity/sensor_usb_ids.h"

namespace orvane::sim {

namespace {

// Command codes, compared with byte 1 of a feature report; byte 0 must be 0x00.
constexpr uint8_t kCmdSetRate = 0x52;
constexpr uint8_t kCmdReadBlock = 0x55;
constexpr size_t kReportSize = 64;
constexpr size_t kBlockSize = 32;
// Reports an HID stack holds for a reader that is not reading.
constexpr size_t kQueueDepth = 64;
// Written past the returned length: hidapi leaves those bytes undefined, so a reader must not
// take anything from them.
constexpr uint8_t kUndefinedByte = 0xA5;
// Calls recorded before the oldest are forgotten, so a long devhost run stays bounded.
constexpr size_t kMaxRecordedReads = 100000;

// The sensor's device handle as hidapi callers see it: an opaque pointer.
char g_deviceToken;

// Whole milliseconds since the steady clock's own epoch, the same base WaitUntilLocked uses to
// turn a time back into a deadline.
uint64_t SteadyNowMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

} // namespace

SimSensor &SimSensor::Instance() {
    static SimSensor sensor;
    return sensor;
}

// The identity is set here and not in Reset, so a test that changes vendorId or productId must put
// it back itself.
SimSensor::SimSensor() : vendorId(orvane::kSensorVendorId), productId(orvane::kSensorProductId) {
    Reset();
}

void SimSensor::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    virtual_ = false;
    vnow_ = horizon_ = 1000000;
    free_ = false;
    // Counts on instead of going back to zero: waiters compare for a difference, so a restarted
    // count could look unchanged to them.
    ++gen_;
    parked_ = false;
    flash_.fill(0xFF);
    rateAnswer_ = RateAnswer::accept;
    // 16 blocks of 32 bytes cover the 512 bytes of flash.
    blockAnswers_.assign(16, BlockAnswer{});
    curve_ = [](uint64_t) { return uint16_t{0}; };
    plugged_ = true;
    open_ = false;
    failReads_ = 0;
    failSends_ = false;
    lastError_ = L"Success";
    initResult_ = 0;
    rateMs_ = 200;
    queue_.clear();
    backlog_ = true;
    deadHandles_ = true;
    rateRace_ = false;
    handleDead_ = false;
    openAttempts_.clear();
    featureReports_.clear();
    reads_.clear();
    opens_ = initCalls_ = exitCalls_ = 0;
    stopRequests_ = 0;
    changed_.notify_all();
}

// --- Time ---------------------------------------------------------------------------------

void SimSensor::UseVirtualTime() {
    std::lock_guard<std::mutex> lock(mutex_);
    virtual_ = true;
    free_ = false;
    horizon_ = vnow_;
}

bool SimSensor::AdvanceBy(uint64_t ms, int realTimeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Builds on the old horizon, not on the clock, which may lag behind it. Two advances of 30 and
    // 70 ms therefore let a reader waiting 100 ms ahead proceed.
    horizon_ = std::max(horizon_, vnow_) + ms;
    uint64_t gen = ++gen_;
    changed_.notify_all();
    // parked_ can still be true from before this advance, until the reader wakes. Matching the
    // generation proves that the reader ran with the new horizon and then parked again. In real
    // time or when running free nothing parks, so this waits out the timeout and returns false.
    return changed_.wait_for(lock, std::chrono::milliseconds(realTimeoutMs),
                             [&] { return parked_ && parkedGen_ == gen; });
}

void SimSensor::RunFree() {
    std::lock_guard<std::mutex> lock(mutex_);
    free_ = true;
    ++gen_;
    changed_.notify_all();
}

void SimSensor::Jump(uint64_t ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (virtual_) {
        vnow_ += ms;
        // Keeps the horizon from falling behind the clock. With the clock at 1000 and the horizon
        // at 1050, a jump of 30 leaves the horizon alone, while a jump of 100 moves both to 1100.
        horizon_ = std::max(horizon_, vnow_);
    }
    Kick();
}

uint64_t SimSensor::NowLocked() const {
    return virtual_ ? vnow_ : SteadyNowMs();
}

uint64_t SimSensor::NowMs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return NowLocked();
}

// Releases the mutex while waiting, so any state may have changed on return. False means that the
// caller must look at the state again and, if it still wants to wait, call again.
bool SimSensor::WaitUntilLocked(std::unique_lock<std::mutex> &lock, uint64_t t) {
    if (!virtual_) {
        // Taken under the lock, so a kick from before this call does not end the wait, and one
        // that comes during it is not missed.
        uint64_t kicks = kicks_;
        auto deadline = std::chrono::steady_clock::time_point(std::chrono::milliseconds(t));
        changed_.wait_until(lock, deadline, [&] { return kicks_ != kicks || SteadyNowMs() >= t; });
        return SteadyNowMs() >= t;
    }
    // Virtual time skips straight to t when the horizon allows it; max keeps the clock from
    // running backwards.
    if (free_ || horizon_ >= t) {
        vnow_ = std::max(vnow_, t);
        return true;
    }
    // Parked at the horizon until the script lets time run on or something changes.
    uint64_t gen = gen_;
    // Two counts end the park: gen_ when the script lets time run, kicks_ when the sensor's state
    // changes. Neither moves the clock here; the caller's next call does that if the horizon now
    // reaches t.
    uint64_t kicks = kicks_;
    parked_ = true;
    parkedGen_ = gen;
    changed_.notify_all();
    changed_.wait(lock, [&] { return gen_ != gen || kicks_ != kicks; });
    parked_ = false;
    return false;
}

void SimSensor::SleepUntilMs(uint64_t deadlineMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A kick ends a wait early, so the sleep resumes until the deadline is really reached.
    while (NowLocked() < deadlineMs) {
        if (WaitUntilLocked(lock, deadlineMs)) {
            break;
        }
    }
}

// Wakes WaitForStopRequests but does not kick, so a sleeping or reading thread stays in its wait.
void SimSensor::StopRequested() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stopRequests_;
    changed_.notify_all();
}

// Take `seen` from StopRequests before triggering the stop; a stop that lands before this call is
// then still counted.
bool SimSensor::WaitForStopRequests(int seen, int realTimeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(realTimeoutMs), [&] { return stopRequests_ > seen; });
}

int SimSensor::StopRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopRequests_;
}

// The waits check kicks_, so a notification without the increment would leave them waiting.
void SimSensor::Kick() {
    ++kicks_;
    changed_.notify_all();
}

// --- Script ---------------------------------------------------------------------------------

void SimSensor::SetFlash(const std::vector<uint8_t> &image) {
    std::lock_guard<std::mutex> lock(mutex_);
    flash_.fill(0xFF);
    // Bytes past 512 are ignored.
    std::copy_n(image.begin(), std::min(image.size(), flash_.size()), flash_.begin());
}

std::array<uint8_t, kFlashSize> SimSensor::Flash() {
    std::lock_guard<std::mutex> lock(mutex_);
    return flash_;
}

void SimSensor::SetRateAnswer(RateAnswer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    rateAnswer_ = answer;
}

void SimSensor::SetBlockAnswer(int block, BlockAnswer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Any negative block sets all 16; numbers from 16 up are ignored.
    if (block < 0) {
        blockAnswers_.assign(16, answer);
    } else if (block < 16) {
        blockAnswers_[static_cast<size_t>(block)] = answer;
    }
}

// The curve is called with the mutex held, so it must not call the sensor's public methods, which
// would lock it again. An empty function reads as 0.
void SimSensor::SetValueCurve(std::function<uint16_t(uint64_t)> curve) {
    std::lock_guard<std::mutex> lock(mutex_);
    curve_ = std::move(curve);
}

void SimSensor::SetValue(uint16_t value) {
    // Takes no lock itself, because SetValueCurve does and the mutex is not recursive.
    SetValueCurve([value](uint64_t) { return value; });
}

void SimSensor::Plug() {
    std::lock_guard<std::mutex> lock(mutex_);
    plugged_ = true;
    Kick();
}

void SimSensor::Unplug() {
    std::lock_guard<std::mutex> lock(mutex_);
    UnplugLocked();
    Kick();
}

void SimSensor::Replug() {
    // One hold of the lock covers both steps. With dead handles on, an open handle still fails
    // afterwards until it is closed and opened anew.
    std::lock_guard<std::mutex> lock(mutex_);
    UnplugLocked();
    plugged_ = true;
    Kick();
}

// Leaves open_ set: the driver still owns its handle and has to close it before Open succeeds
// again. Reports not yet read are lost.
void SimSensor::UnplugLocked() {
    plugged_ = false;
    queue_.clear();
    if (open_ && deadHandles_) {
        handleDead_ = true;
    }
}

void SimSensor::FailNextReads(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces any count left over. The kick makes a read that is already waiting fail at once and
    // use up one of the count.
    failReads_ = count;
    Kick();
}

void SimSensor::SetSendFailure(bool fail, const std::wstring &text) {
    std::lock_guard<std::mutex> lock(mutex_);
    failSends_ = fail;
    sendError_ = text;
}

void SimSensor::SetInitResult(int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    initResult_ = result;
}

void SimSensor::InjectReport(const std::vector<uint8_t> &report) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Goes in even when no handle is open, but Open clears the queue, so inject after opening.
    queue_.push_back(report);
    Kick();
}

void SimSensor::SetStreamRateMs(uint16_t ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    // At least 1, because the interval is used as a divisor and as the loop step when due
    // measurements are queued.
    rateMs_ = std::max<uint16_t>(ms, 1);
    nextMeasurement_ = NowLocked() + rateMs_;
    Kick();
}

void SimSensor::SetBacklog(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    backlog_ = on;
}

void SimSensor::SetDeadHandles(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    deadHandles_ = on;
}

void SimSensor::SetRateAnswerRace(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    rateRace_ = on;
}

// --- Observation ----------------------------------------------------------------------------

std::vector<uint64_t> SimSensor::OpenAttemptTimes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return openAttempts_;
}

std::vector<std::vector<uint8_t>> SimSensor::FeatureReports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return featureReports_;
}

std::vector<ReadCall> SimSensor::Reads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
}

bool SimSensor::IsOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

uint16_t SimSensor::CurrentRateMs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return rateMs_;
}

int SimSensor::Opens() {
    std::lock_guard<std::mutex> lock(mutex_);
    return opens_;
}

int SimSensor::InitCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return initCalls_;
}

int SimSensor::ExitCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return exitCalls_;
}

// --- hidapi ---------------------------------------------------------------------------------

int SimSensor::HidInit() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++initCalls_;
    return initResult_;
}

int SimSensor::HidExit() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++exitCalls_;
    return 0;
}

void *SimSensor::Open(uint16_t vid, uint16_t pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the checks, so refused attempts count too.
    openAttempts_.push_back(NowLocked());
    // One handle at a time: a second open fails until the first is closed.
    if (!plugged_ || open_ || vid != vendorId || pid != productId) {
        return nullptr;
    }
    open_ = true;
    handleDead_ = false;
    ++opens_;
    queue_.clear();
    // The first measurement comes one full interval after opening.
    nextMeasurement_ = NowLocked() + rateMs_;
    lastError_ = L"Success";
    return &g_deviceToken;
}

void SimSensor::Close(void *device) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (device == &g_deviceToken) {
        open_ = false;
        handleDead_ = false;
        queue_.clear();
    }
}

const wchar_t *SimSensor::Error(void *) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The text stays valid until the next call that sets an error, as with hidapi.
    return lastError_.c_str();
}

int SimSensor::SendFeature(void *device, const uint8_t *data, size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (device != &g_deviceToken || !open_ || data == nullptr) {
        lastError_ = L"invalid device";
        return -1;
    }
    if (!plugged_ || handleDead_) {
        lastError_ = L"device disconnected";
        return -1;
    }
    // Recorded before the scripted failure, so a send made to fail still shows up in
    // FeatureReports, though the command has no effect.
    featureReports_.emplace_back(data, data + length);
    if (failSends_) {
        lastError_ = sendError_;
        return -1;
    }
    lastError_ = L"Success";
    HandleCommandLocked(data, length);
    return static_cast<int>(length);
}

void SimSensor::HandleCommandLocked(const uint8_t *data, size_t length) {
    // A report too short or with another first byte gets no answer, yet the send still returns its
    // length as a success.
    if (length < 3 || data[0] != 0x00) {
        return;
    }
    // What the device sent before this command is ahead of its answer.
    QueueDueMeasurementsLocked();
    if (data[1] == kCmdSetRate && length >= 4) {
        // Queued ahead of the answer, so the driver reads a '#' report before the '$' or 'E' it is
        // waiting for.
        if (rateRace_ && rateAnswer_ != RateAnswer::none) {
            QueueMeasurementLocked(NowLocked());
        }
        if (rateAnswer_ == RateAnswer::accept) {
            // High byte first: 00 52 00 C8 sets 200 ms. A rate of 0 becomes 1.
            rateMs_ = static_cast<uint16_t>((data[2] << 8) | data[3]);
            if (rateMs_ == 0) {
                rateMs_ = 1;
            }
            // The new interval starts now.
            nextMeasurement_ = NowLocked() + rateMs_;
            queue_.push_back({'$'});
        } else if (rateAnswer_ == RateAnswer::reject) {
            queue_.push_back({'E'});
        }
        Kick();
    } else if (data[1] == kCmdReadBlock) {
        uint8_t block = data[2];
        // A block number from 16 up is answered with 'E'.
        BlockAnswer answer = block < 16 ? blockAnswers_[block] : BlockAnswer{BlockAnswer::error};
        // The send that carried the request still succeeds; the loss shows at the next read or
        // send.
        if (answer.kind == BlockAnswer::unplug) {
            UnplugLocked();
            Kick();
            return;
        }
        for (int i = 0; i < answer.strayMeasurements; ++i) {
            QueueMeasurementLocked(NowLocked());
        }
        std::vector<uint8_t> report(kReportSize, 0);
        switch (answer.kind) {
        case BlockAnswer::data:
            report[0] = 'U';
            report[1] = static_cast<uint8_t>(answer.lengthByte < 0 ? kBlockSize : answer.lengthByte);
            // Whatever length the answer claims, the report carries the block and then padding.
            std::memset(&report[2], 0xA5, kReportSize - 2);
            // Block 3 takes flash bytes 96 to 127 and lands in report bytes 2 to 33. A scripted
            // lengthByte changes byte 1 and nothing else.
            std::copy_n(flash_.begin() + block * kBlockSize, kBlockSize, report.begin() + 2);
            break;
        case BlockAnswer::error:
            report.assign(1, 'E');
            break;
        case BlockAnswer::unexpected:
            report.assign(8, 0);
            report[0] = answer.unexpectedCode;
            break;
        case BlockAnswer::silence:
        // Unplug has already returned above; it is listed to complete the switch.
        case BlockAnswer::unplug:
            report.clear();
            break;
        }
        if (!report.empty()) {
            // Can shorten a report but not lengthen it. A length of 0 queues an empty report,
            // which the read returns as 0 bytes, like a timeout but without the wait.
            if (answer.reportLength >= 0 && static_cast<size_t>(answer.reportLength) < report.size()) {
                report.resize(static_cast<size_t>(answer.reportLength));
            }
            queue_.push_back(std::move(report));
        }
        Kick();
    }
}

// Byte 0 is '#', and bytes 4 and 5 hold the value high byte first: 0x1234 gives 12 34.
void SimSensor::QueueMeasurementLocked(uint64_t t) {
    uint16_t value = curve_ ? curve_(t) : 0;
    std::vector<uint8_t> report(kReportSize, 0);
    report[0] = '#';
    report[4] = static_cast<uint8_t>(value >> 8);
    report[5] = static_cast<uint8_t>(value & 0xFF);
    queue_.push_back(std::move(report));
}

void SimSensor::QueueDueMeasurementsLocked() {
    if (!backlog_ || !open_ || handleDead_ || !plugged_) {
        return;
    }
    uint64_t now = NowLocked();
    // Each report gets the curve's value at the time it was due, not at the time it was queued.
    while (nextMeasurement_ <= now) {
        // When the queue is full, the missed intervals are skipped in one step. With 1000 due, a
        // rate of 200 and now at 1750, 600 is added to reach 1600, and the normal step then gives
        // 1800, which ends the loop.
        if (queue_.size() < kQueueDepth) {
            QueueMeasurementLocked(nextMeasurement_);
        } else {
            // A full queue drops what arrives, as hidraw does.
            nextMeasurement_ += (now - nextMeasurement_) / rateMs_ * rateMs_;
        }
        nextMeasurement_ += rateMs_;
    }
}

int SimSensor::Read(void *device, uint8_t *data, size_t length, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The start time is kept from here, but the call is added on return, so a read still waiting
    // is not in Reads yet.
    ReadCall call{NowLocked(), length, timeoutMs, 0, 0}; // recorded when it returns
    int result = ReadLocked(lock, device, data, length, timeoutMs);
    if (data != nullptr) {
        size_t returned = result > 0 ? static_cast<size_t>(result) : 0;
        call.code = returned > 0 ? data[0] : 0;
        // After an error or timeout the whole buffer is overwritten.
        std::memset(data + returned, kUndefinedByte, length - returned);
    }
    call.result = result;
    if (reads_.size() >= kMaxRecordedReads) {
        // Drops the older half at once, so the costly shift happens once per 50000 reads.
        reads_.erase(reads_.begin(), reads_.begin() + kMaxRecordedReads / 2);
    }
    reads_.push_back(call);
    return result;
}

int SimSensor::ReadLocked(std::unique_lock<std::mutex> &lock, void *device, uint8_t *data, size_t length,
                          int timeoutMs) {
    if (device != &g_deviceToken || !open_ || data == nullptr) {
        lastError_ = L"invalid device";
        return -1;
    }
    // A negative timeout counts as 0, not as a wait without end.
    uint64_t deadline = NowLocked() + static_cast<uint64_t>(std::max(timeoutMs, 0));
    for (;;) {
        // Scripted failures come before the plug check and the queue, so they hit even when a
        // report is ready, and that report stays queued.
        if (failReads_ > 0) {
            --failReads_;
            lastError_ = L"read error";
            return -1;
        }
        if (!plugged_ || handleDead_) {
            lastError_ = L"device disconnected";
            return -1;
        }
        QueueDueMeasurementsLocked();
        if (!queue_.empty()) {
            std::vector<uint8_t> report = std::move(queue_.front());
            queue_.pop_front();
            // A report longer than the buffer is cut, and the rest is lost with it.
            size_t n = std::min(report.size(), length);
            std::memcpy(data, report.data(), n);
            return static_cast<int>(n);
        }
        uint64_t now = NowLocked();
        if (now >= nextMeasurement_) {
            // Without a backlog a reader that fell behind gets the latest reading only.
            QueueMeasurementLocked(nextMeasurement_);
            nextMeasurement_ += rateMs_;
            // Due at 1000 with a rate of 200 and now at 1750, the step to 1200 is still over an
            // interval behind, so the next is set to 1950. With now at 1100 it stays at 1200 and
            // keeps the beat.
            if (nextMeasurement_ + rateMs_ <= now) {
                nextMeasurement_ = now + rateMs_;
            }
            continue;
        }
        // Checked after the queue and the due measurement, so a report due exactly at the deadline
        // wins over the timeout, and a timeout of 0 still returns what is ready.
        if (now >= deadline) {
            return 0;
        }
        // The result is not needed: whatever ended the wait, the loop checks everything again from
        // the top.
        WaitUntilLocked(lock, std::min(nextMeasurement_, deadline));
    }
}

} // namespace orvane::sim
