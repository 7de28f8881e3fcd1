// A simulated proximity sensor behind the hidapi functions the driver calls. One model per
// process (this library is shared), so a test or the devhost scripts the same sensor that a
// loaded driver reads. It can also serve as the reader thread's clock: in virtual time the
// clock only moves when the script lets it, so timing is tested without real waits.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "proximity/sensor_clock.h"
#include "sim/sim_wait.h"

namespace orvane::sim {

inline constexpr size_t kFlashSize = 512;

// Answer to the set-report-rate command.
enum class RateAnswer { accept, reject, none };

// Answer to a signature block request.
struct BlockAnswer {
    // unplug: the device is pulled out as the request arrives, and no answer comes.
    enum Kind { data, error, unexpected, silence, unplug } kind = data;
    int strayMeasurements = 0; // "#" reports queued before the answer
    uint8_t unexpectedCode = 0x99;
    int lengthByte = -1;   // data length claimed by the answer; -1: 32
    int reportLength = -1; // bytes the read returns; -1: the whole report
};

// One hid_read_timeout call as the driver made it.
struct ReadCall {
    uint64_t atMs;       // on this model's clock, when the call began
    size_t bufferLength; // the length the caller passed
    int timeoutMs;
    int result;
    uint8_t code; // first byte returned; 0 when nothing was
};

class SimSensor : public orvane::SensorClock {
public:
    static SimSensor &Instance();

    // Back to a plugged sensor with erased flash, real time and no faults. Only while no
    // reader thread is using the sensor.
    virtual void Reset();

    // --- Time ---------------------------------------------------------------------------
    // Virtual time starts parked: nothing that waits proceeds until AdvanceBy lets it.
    virtual void UseVirtualTime();
    // Lets virtual time run up to now + ms, then returns once a waiting reader has caught up
    // (true) or after realTimeoutMs of real time (false: no reader waiting there).
    virtual bool AdvanceBy(uint64_t ms, int realTimeoutMs = kSimWaitMs);
    // Virtual time from now on runs without bound (used to let threads finish).
    virtual void RunFree();
    // Virtual time jumps ahead by ms at once, as if the caller had been busy that long (for a
    // log sink on the reader thread to stall it at a chosen line).
    virtual void Jump(uint64_t ms);
    uint64_t NowMs() override;
    void SleepUntilMs(uint64_t deadlineMs) override;
    void StopRequested() override;
    // Waits until more than `seen` stops have set their flag (false after realTimeoutMs).
    virtual bool WaitForStopRequests(int seen, int realTimeoutMs = kSimWaitMs);
    virtual int StopRequests();

    // --- Script -------------------------------------------------------------------------
    virtual void SetFlash(const std::vector<uint8_t> &image); // shorter images are padded with 0xFF
    virtual std::array<uint8_t, kFlashSize> Flash();
    virtual void SetRateAnswer(RateAnswer answer);
    virtual void SetBlockAnswer(int block, BlockAnswer answer); // block -1: all blocks
    // Value of the measurement emitted at time t (ms on this model's clock).
    virtual void SetValueCurve(std::function<uint16_t(uint64_t)> curve);
    virtual void SetValue(uint16_t value);
    virtual void Plug();
    virtual void Unplug();
    // Unplug and plug back in one step, so the reader cannot see the device absent in between.
    virtual void Replug();
    virtual void FailNextReads(int count);
    // While set, every feature report send fails and hid_error gives the text.
    virtual void SetSendFailure(bool fail, const std::wstring &text = L"send failed");
    virtual void SetInitResult(int result);
    // Queues a raw input report for the next read.
    virtual void InjectReport(const std::vector<uint8_t> &report);
    // The interval the device streams at until a rate command changes it (200 ms after Reset).
    virtual void SetStreamRateMs(uint16_t ms);

    // --- Where a real device is less kind ---------------------------------------------------
    // Each can be switched to the kinder model. Reads always leave the bytes past the length
    // they return undefined (scribbled), as hidapi does not promise to keep them.
    // On after Reset: measurements queue while nobody reads, up to 64 reports as in an HID
    // stack; off, a reader that fell behind gets only the latest one.
    virtual void SetBacklog(bool on);
    // On after Reset: a handle open when the device is unplugged stays dead after it is plugged
    // back in; off, the old handle works again once the device is back.
    virtual void SetDeadHandles(bool on);
    // Off after Reset: while on, a measurement is sent just before the answer to a rate command.
    virtual void SetRateAnswerRace(bool on);

    // --- Observation ----------------------------------------------------------------------
    virtual std::vector<uint64_t> OpenAttemptTimes();
    virtual std::vector<std::vector<uint8_t>> FeatureReports();
    virtual std::vector<ReadCall> Reads();
    virtual bool IsOpen();
    virtual uint16_t CurrentRateMs();
    virtual int Opens();
    virtual int InitCalls();
    virtual int ExitCalls();

    // --- hidapi entry points -------------------------------------------------------------
    virtual int HidInit();
    virtual int HidExit();
    virtual void *Open(uint16_t vendorId, uint16_t productId);
    virtual int SendFeature(void *device, const uint8_t *data, size_t length);
    virtual int Read(void *device, uint8_t *data, size_t length, int timeoutMs);
    virtual const wchar_t *Error(void *device);
    virtual void Close(void *device);

    // The identity the simulated sensor enumerates with.
    uint16_t vendorId;
    uint16_t productId;

private:
    SimSensor();
    uint64_t NowLocked() const;
    // Waits until the clock reaches t or something changes; true when t was reached.
    bool WaitUntilLocked(std::unique_lock<std::mutex> &lock, uint64_t t);
    void Kick();
    void QueueMeasurementLocked(uint64_t t);
    void QueueDueMeasurementsLocked();
    void UnplugLocked();
    int ReadLocked(std::unique_lock<std::mutex> &lock, void *device, uint8_t *data, size_t length, int timeoutMs);
    void HandleCommandLocked(const uint8_t *data, size_t length);

    std::mutex mutex_;
    std::condition_variable changed_;
    bool virtual_ = false;
    uint64_t vnow_ = 1000000;
    uint64_t horizon_ = 1000000;
    bool free_ = false;
    uint64_t gen_ = 0;
    uint64_t kicks_ = 0;
    int stopRequests_ = 0;
    bool parked_ = false;
    uint64_t parkedGen_ = 0;

    std::array<uint8_t, kFlashSize> flash_{};
    RateAnswer rateAnswer_ = RateAnswer::accept;
    std::vector<BlockAnswer> blockAnswers_;
    std::function<uint16_t(uint64_t)> curve_;
    bool plugged_ = true;
    bool open_ = false;
    int failReads_ = 0;
    bool failSends_ = false;
    std::wstring sendError_;
    std::wstring lastError_ = L"Success";
    int initResult_ = 0;
    uint16_t rateMs_ = 200;
    uint64_t nextMeasurement_ = 0;
    std::deque<std::vector<uint8_t>> queue_;
    bool backlog_ = true;
    bool deadHandles_ = true;
    bool rateRace_ = false;
    bool handleDead_ = false;

    std::vector<uint64_t> openAttempts_;
    std::vector<std::vector<uint8_t>> featureReports_;
    std::vector<ReadCall> reads_;
    int opens_ = 0;
    int initCalls_ = 0;
    int exitCalls_ = 0;
};

// The model inside the shared library, for a process that did not link it but loaded it (or a
// driver that depends on it) at run time: linking it would put its hid_* functions in the
// process's global scope, where they would take the place of the real hidapi of a shipped
// driver loaded into the same process. Null when the library cannot be loaded.
SimSensor *LoadSimSensor();

// A signature image built record by record, with correct CRCs unless told otherwise.
class FlashImage {
public:
    FlashImage &Record(uint8_t tag, const std::vector<uint8_t> &value);
    FlashImage &U16(uint8_t tag, uint16_t value);
    FlashImage &Text(uint8_t tag, const std::string &text);
    FlashImage &BadCrc(uint8_t tag, const std::vector<uint8_t> &value);
    FlashImage &Raw(const std::vector<uint8_t> &bytes);
    std::vector<uint8_t> Bytes() const; // 512 bytes, 0xFF after the records

private:
    std::vector<uint8_t> bytes_;
};

} // namespace orvane::sim
