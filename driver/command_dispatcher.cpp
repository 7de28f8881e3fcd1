/*
 * Carries a control message from the pipe to an action on the provider and a line of reply.
 * ServiceControlPipe polls once per call and gives a complete message to RunCommand, which picks
 * the command and lets a helper parse the argument, act and format the answer. The helpers hold no
 * state of their own: what a command changes lives in the provider, so it outlasts the client's
 * connection. Replies are written with a size limit and sent only after the command has run.
 */
#include "driver/command_dispatcher.h"

#include <cstdio>
#include <cstring>

#include "driver/status_line.h"
#include "driver/device_provider.h"
#include "host/log.h"
#include "ipd/ipd_control.h"
#include "ipd/lighthouse_config.h"
#include "platform/locale_free_text.h"
#include "proximity/publish_presence.h"

namespace orvane {

using host::LogMessage;

namespace {

bool IsExact(const char *text, const char *command) {
    return std::strcmp(text, command) == 0;
}

// The argument after a prefix command's prefix (its final blank included), or null.
const char *PrefixArgument(const char *text, const char *prefix) {
    // With the prefix "ipd ", the text "ipd 63.5" gives a pointer to "63.5" inside the same
    // buffer, and "ipd" without the blank gives null. "ipd " alone gives an empty argument, not
    // null, so the callers' parsers must reject it.
    size_t length = std::strlen(prefix);
    return std::strncmp(text, prefix, length) == 0 ? text + length : nullptr;
}

void SetManualPresence(DeviceProvider &provider, bool present, char *reply, size_t size) {
    // While this flag is set the frame loop skips the detector's result. Without it, the detector
    // would overwrite the forced value later in the same frame. It stays set until "proximity
    // auto".
    provider.proximity.manualOverride = true;
    PublishPresence(provider.proximity, provider.host, present);
    std::snprintf(reply, size, present ? "OK proximity=true source=manual" : "OK proximity=false source=manual");
}

const char *SkipBlanks(const char *text) {
    // The terminating zero is not a blank, so an empty or all-blank argument ends the loop there.
    while (platform::IsAsciiSpace(*text)) {
        ++text;
    }
    return text;
}

// "%llu %d" as scanf reads it in the C locale: a 64-bit unsigned handle, then a signed integer,
// each after optional blanks; text after the second number is ignored.
bool ParseHandleAndValue(const char *argument, unsigned long long &handle, long long &value) {
    const char *at = SkipBlanks(argument);
    // The readers return how many characters they consumed, zero meaning no number. For "42 1" the
    // handle is 42 and `used` is 2, so the second read starts at " 1". For "42" alone the second
    // read finds nothing and the whole parse fails, although `handle` has already been written.
    size_t used = platform::ReadUnsigned(at, handle);
    if (used == 0) {
        return false;
    }
    return platform::ReadInteger(SkipBlanks(at + used), value) != 0;
}

// "OK ipd=%.1fmm", with the point whatever the host's locale.
void IpdReply(char *reply, size_t size, float millimetres) {
    char number[32];
    platform::FormatFixed(number, sizeof(number), static_cast<double>(millimetres), 1);
    std::snprintf(reply, size, "OK ipd=%smm", number);
}

void TestHandle(DeviceProvider &provider, const char *argument, char *reply, size_t size) {
    unsigned long long handle = 0;
    long long number = 0;
    if (!ParseHandleAndValue(argument, handle, number)) {
        std::snprintf(reply, size, "ERR usage: test_handle <handle> <0|1>");
        return;
    }
    // Every non-zero number counts as true: "test_handle 42 -1" sends true to handle 42.
    const bool value = number != 0;
    vr::IVRDriverInput *input = provider.host.Input();
    // A missing input interface is reported as an IPC error instead of being called. The reply
    // starts with "OK" in either case, so the client has to read err= to learn the outcome.
    vr::EVRInputError error =
        input != nullptr ? input->UpdateBooleanComponent(static_cast<vr::VRInputComponentHandle_t>(handle), value, 0.0)
                         : vr::VRInputError_IPCError;
    const char *valueText = value ? "true" : "false";
    LogMessage("TestHandle: handle=%llu value=%s err=%d\n", handle, valueText, static_cast<int>(error));
    std::snprintf(reply, size, "OK handle=%llu value=%s err=%d", handle, valueText, static_cast<int>(error));
}

constexpr const char *kIpdNotSupported = "ERR ipd not supported on Orvane 1";

void SetIpd(DeviceProvider &provider, const char *argument, char *reply, size_t size) {
    // Tested before the argument is parsed, so a first-model headset gives this answer even for a
    // malformed number.
    if (provider.proximity.firstModel) {
        std::snprintf(reply, size, "%s", kIpdNotSupported);
        return;
    }
    // "%f" as scanf reads it in the C locale: blanks skipped, text after the number ignored.
    float millimetres = 0.0f;
    if (platform::ReadFloat(SkipBlanks(argument), millimetres) == 0) {
        std::snprintf(reply, size, "ERR ipd requires numeric argument (e.g. ipd 63.5)");
        return;
    }
    if (!ipd::IpdInRange(millimetres)) {
        std::snprintf(reply, size, "ERR ipd out of range (48-75mm)");
        return;
    }
    // The sensor pointer is null when Init could not start the sensor. The value goes in as
    // millimetres, unlike the metres kept in the state.
    if (ipd::ApplyIpd(provider.ipd, provider.host, provider.proximity.sensor.get(), millimetres)) {
        IpdReply(reply, size, millimetres);
    } else {
        std::snprintf(reply, size, "ERR lh_config not loaded");
    }
}

void ReportIpd(const DeviceProvider &provider, char *reply, size_t size) {
    if (provider.proximity.firstModel) {
        std::snprintf(reply, size, "%s", kIpdNotSupported);
    } else if (provider.ipd.ipdMeters > 0.0f) {
        // The state holds metres and the reply millimetres: 0.0635 is reported as 63.5. Zero or
        // less means that no value is known.
        IpdReply(reply, size, provider.ipd.ipdMeters * 1000.0f);
    } else {
        std::snprintf(reply, size, "OK ipd=unknown");
    }
}

void LoadConfigFromPath(DeviceProvider &provider, const char *path, char *reply, size_t size) {
    // The path is the rest of the message exactly as sent, so blanks within or after it belong to
    // the file name.
    LogMessage("IPD: Loading lighthouse config from explicit path: %s\n", path);
    if (ipd::LoadLighthouseConfig(provider.ipd, path)) {
        std::snprintf(reply, size, "OK lh_config=loaded");
    } else {
        std::snprintf(reply, size, "ERR failed to read config: file not found or parse error");
    }
}

} // namespace

void RunCommand(DeviceProvider &provider, const char *text, size_t length, char *reply, size_t size) {
    // Clearing the whole buffer first means that a branch which wrote nothing would still leave an
    // empty, terminated reply.
    std::memset(reply, 0, size);
    // Commands are matched against the whole message: a zero byte inside it would otherwise
    // cut it short and run a command, or an argument, that the client never sent.
    if (std::memchr(text, '\0', length) != nullptr) {
        std::snprintf(reply, size, "ERR unknown command");
        return;
    }
    // Exact commands must match to the last character, so "proximity on " with a trailing blank is
    // unknown. "ipd?" cannot be taken for the "ipd " prefix, because their fourth characters
    // differ.
    if (IsExact(text, "proximity on")) {
        SetManualPresence(provider, true, reply, size);
    } else if (IsExact(text, "proximity off")) {
        SetManualPresence(provider, false, reply, size);
    } else if (IsExact(text, "proximity auto")) {
        // Nothing is published here. If there is a sensor, the frame loop publishes the detector's
        // state later in the same frame.
        provider.proximity.manualOverride = false;
        LogMessage("Proximity: manual override cleared, algorithm driving\n");
        std::snprintf(reply, size, "OK source=algorithm");
    } else if (IsExact(text, "status")) {
        // The braces fill StatusSettings by position, so their order must follow its declaration.
        FormatStatusLine(provider.proximity, provider.ipd,
                         {provider.reportRateMs, provider.verbose, provider.movingAvgLength}, reply, size);
    } else if (const char *ipdArgument = PrefixArgument(text, "ipd ")) {
        SetIpd(provider, ipdArgument, reply, size);
    } else if (IsExact(text, "ipd?")) {
        ReportIpd(provider, reply, size);
    } else if (const char *path = PrefixArgument(text, "load_lh_config ")) {
        LoadConfigFromPath(provider, path, reply, size);
    } else if (const char *argument = PrefixArgument(text, "test_handle ")) {
        TestHandle(provider, argument, reply, size);
    } else if (const char *argument = PrefixArgument(text, "halolight ")) {
        provider.halolight.Command(argument, reply, size, halolight::CommandSource::user);
    } else {
        std::snprintf(reply, size, "ERR unknown command");
    }
}

void ServiceControlPipe(DeviceProvider &provider) {
    char buffer[kCommandBufferSize];
    size_t length = 0;
    switch (provider.controlPipe.PollCommand(buffer, length)) {
    case ControlPipe::Poll::command: {
        char reply[kReplyBufferSize];
        RunCommand(provider, buffer, length, reply, sizeof(reply));
        provider.controlPipe.Reply(reply);
        break;
    }
    case ControlPipe::Poll::too_long:
        // The dropped message still needs an answer: without a reply the connection would hold the
        // single client place until the idle limit.
        provider.controlPipe.Reply(kCommandTooLongReply);
        break;
    case ControlPipe::Poll::nothing:
        break;
    }
}

} // namespace orvane
