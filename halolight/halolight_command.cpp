#include "halolight/halolight_command.h"

#include <cstdio>
#include <cstring>

#include "platform/locale_free_text.h"

namespace orvane::halolight {

namespace {

constexpr size_t kMaxArguments = 255;
// More tokens than any subcommand takes: "fill" with eleven colours is still told apart from ten.
constexpr int kMaxTokens = 12;

struct Tokens {
    char text[kMaxArguments + 1];
    const char *items[kMaxTokens];
    int count = 0;
    int cutIndex = -1; // the token that goes on past the bound, if any
};

bool IsSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void Split(const char *arguments, Tokens &tokens) {
    const char *source = arguments != nullptr ? arguments : "";
    std::strncpy(tokens.text, source, kMaxArguments);
    tokens.text[kMaxArguments] = '\0';
    // strncpy stopped at the bound or at the end: the last token was cut when both the bytes
    // before and after the bound belong to it.
    const bool cut = std::strlen(tokens.text) == kMaxArguments && source[kMaxArguments] != '\0' &&
                     !IsSeparator(source[kMaxArguments]) && !IsSeparator(source[kMaxArguments - 1]);
    char *at = tokens.text;
    while (*at != '\0') {
        while (IsSeparator(*at)) {
            *at++ = '\0';
        }
        if (*at == '\0') {
            break;
        }
        if (tokens.count < kMaxTokens) {
            tokens.items[tokens.count] = at;
        }
        ++tokens.count;
        while (*at != '\0' && !IsSeparator(*at)) {
            ++at;
        }
    }
    if (cut) {
        tokens.cutIndex = tokens.count - 1;
    }
}

// A token read as a number or a colour must be whole: one cut by the bound would read as another.
bool Whole(const Tokens &tokens, int index) {
    return index != tokens.cutIndex;
}

// Leading blanks as the C locale knows them, whatever the host's locale.
const char *SkipBlanks(const char *text) {
    while (platform::IsAsciiSpace(*text)) {
        ++text;
    }
    return text;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Exactly six hexadecimal digits, RRGGBB.
bool ParseColour(const char *token, uint8_t *rgb) {
    if (std::strlen(token) != 6) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        int high = HexDigit(token[2 * i]);
        int low = HexDigit(token[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        rgb[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return true;
}

const char *KindText(uint32_t kind) {
    return kind == kTransportDdp ? "ddp" : kind == kTransportAuto ? "auto" : "usb";
}

void FormatStatus(const HalolightState &state, char *reply, size_t size) {
    LedLinkStatus link = state.ledController ? state.ledController->GetLinkStatus() : LedLinkStatus::Disabled;
    const char *conn = "disabled";
    if (!state.halolightDisabled && link == LedLinkStatus::Open) {
        conn = "open";
    } else if (!state.halolightDisabled && link == LedLinkStatus::Reconnecting) {
        conn = "reconnecting";
    }
    bool showHost =
        state.transportKind == kTransportDdp || (state.transportKind == kTransportAuto && state.comPort.empty());
    unsigned ceiling = state.ledController ? state.ledController->GetBrightnessCeiling() : state.brightnessCeiling;
    // The serial worker may have followed the board to another port since comPort was written.
    const std::string port = state.serialLink && state.ledController ? state.ledController->Target() : state.comPort;
    int length = std::snprintf(
        reply, size, "transport: %s\nconn:      %s\n%-9s: %s\nbri:       %u\nceiling:   %u\nleds:      %d\n",
        KindText(state.transportKind), conn, showHost ? "host" : "port",
        showHost ? state.ddpHost.c_str() : port.c_str(), static_cast<unsigned>(state.ledBrightness), ceiling,
        static_cast<int>(LedController::kLedCount));
    if (length > 0 && static_cast<size_t>(length) < size && std::strcmp(conn, "open") != 0 &&
        !state.disableReason.empty()) {
        std::snprintf(reply + length, size - static_cast<size_t>(length), "err:       %s\n",
                      state.disableReason.c_str());
    }
}

// What the board shows now: its ten colours as asked for (the ceiling's scaling aside), all dark
// when it is switched off, "unknown" while it shows its own state or cannot be reached; and
// whose picture it is when that is the last one asked for.
void FormatPicture(const HalolightState &state, char *reply, size_t size) {
    const bool open =
        !state.halolightDisabled && state.ledController && state.ledController->GetLinkStatus() == LedLinkStatus::Open;
    if (!open) {
        std::snprintf(reply, size, "OK picture=unknown power=unknown by=none");
        return;
    }
    const BoardShown shown = state.ledController->GetBoardShown();
    // WLED is switched off at a brightness of 0, whatever it was told about its power.
    const bool dark = (shown.powerKnown && !shown.on) || (shown.brightnessKnown && shown.brightness == 0);
    const char *power = !shown.powerKnown && !shown.brightnessKnown ? "unknown" : dark ? "off" : "on";
    if (!dark && !shown.pictureKnown) {
        std::snprintf(reply, size, "OK picture=unknown power=%s by=none", power);
        return;
    }
    char colours[LedController::kLedCount * 7] = ""; // RRGGBB and a comma or the end each
    for (int i = 0; i < LedController::kLedCount; ++i) {
        const uint8_t *rgb = shown.picture + 3 * i;
        std::snprintf(colours + 7 * i, sizeof(colours) - 7 * static_cast<size_t>(i), "%02X%02X%02X%s",
                      dark ? 0 : rgb[0], dark ? 0 : rgb[1], dark ? 0 : rgb[2],
                      i + 1 < LedController::kLedCount ? "," : "");
    }
    const HalolightState::UserPriority &priority = state.userPriority;
    const char *by = "unknown";
    if (dark) {
        by = "none";
    } else if (priority.pictureKnown && std::memcmp(priority.picture, shown.picture, sizeof(shown.picture)) == 0) {
        by = priority.pictureFromDaemon ? "daemon" : "user";
    }
    std::snprintf(reply, size, "OK picture=%s power=%s by=%s", colours, power, by);
}

// The one place where the source of a request counts. After the user's "off" nothing from the
// daemon switches the strip on: the daemon's pictures are kept and shown by the user's next on,
// fill or set. A brightness the user set holds against the daemon's until the user sets another.
bool HeldOff(const HalolightState &state, CommandSource source) {
    return source == CommandSource::daemon && state.userPriority.switchedOff;
}

// A user request that shows the picture ends the hold.
void EndHold(HalolightState &state, CommandSource source) {
    if (source == CommandSource::user) {
        state.userPriority.switchedOff = false;
        state.userPriority.pictureHeld = false;
    }
}

void Fill(HalolightState &state, CommandSource source, const Tokens &tokens, char *reply, size_t size) {
    int colours = tokens.count - 1;
    uint8_t frame[LedController::kFrameBytes];
    if (colours != 1 && colours != LedController::kLedCount) {
        std::snprintf(reply, size, "ERR fill expects 1 or 10 hex values");
        return;
    }
    for (int i = 0; i < colours; ++i) {
        if (!Whole(tokens, 1 + i) || !ParseColour(tokens.items[1 + i], frame + 3 * i)) {
            std::snprintf(reply, size, "ERR fill expects 1 or 10 hex values");
            return;
        }
    }
    if (colours == 1) {
        for (int i = 1; i < LedController::kLedCount; ++i) {
            std::memcpy(frame + 3 * i, frame, 3);
        }
    }
    HalolightState::UserPriority &priority = state.userPriority;
    std::memcpy(priority.picture, frame, sizeof(frame));
    priority.pictureKnown = true;
    priority.pictureFromDaemon = source == CommandSource::daemon;
    if (HeldOff(state, source)) {
        priority.pictureHeld = true;
    } else {
        state.ledController->RequestFrame(frame, LedController::kLedCount);
        EndHold(state, source);
    }
    if (colours == 1) {
        std::snprintf(reply, size, "OK fill=%02X%02X%02X leds=%d", frame[0], frame[1], frame[2],
                      static_cast<int>(LedController::kLedCount));
    } else {
        std::snprintf(reply, size, "OK fill=per-led leds=%d", static_cast<int>(LedController::kLedCount));
    }
}

void Set(HalolightState &state, CommandSource source, const Tokens &tokens, char *reply, size_t size) {
    uint8_t rgb[3];
    if (tokens.count < 3) {
        std::snprintf(reply, size, "ERR set requires <idx 0..9> <6-hex>");
        return;
    }
    // Leading digits as atoi reads them; a token without digits is 0, a negative index fails.
    long long index = 0;
    platform::ReadInteger(SkipBlanks(tokens.items[1]), index);
    if (!Whole(tokens, 1) || !Whole(tokens, 2) || index < 0 || index > 9 || !ParseColour(tokens.items[2], rgb)) {
        std::snprintf(reply, size, "ERR set requires <idx 0..9> <6-hex>");
        return;
    }
    HalolightState::UserPriority &priority = state.userPriority;
    std::memcpy(priority.picture + 3 * index, rgb, sizeof(rgb));
    priority.pictureKnown = true;
    priority.pictureFromDaemon = source == CommandSource::daemon;
    if (HeldOff(state, source)) {
        priority.pictureHeld = true;
    } else if (priority.pictureHeld) {
        // The controller has not seen the daemon's pictures of the hold: the whole current one.
        state.ledController->RequestFrame(priority.picture, LedController::kLedCount);
    } else {
        state.ledController->RequestPixel(static_cast<uint32_t>(index), rgb[0], rgb[1], rgb[2]);
    }
    EndHold(state, source);
    std::snprintf(reply, size, "OK set idx=%d rgb=%02X%02X%02X", static_cast<int>(index), rgb[0], rgb[1], rgb[2]);
}

void Brightness(HalolightState &state, CommandSource source, const Tokens &tokens, char *reply, size_t size) {
    // As "%u" reads it in the C locale: leading blanks skipped, text after the digits ignored, a
    // minus sign giving a huge value.
    unsigned long long value = 0;
    if (tokens.count < 2 || !Whole(tokens, 1) || platform::ReadUnsigned(SkipBlanks(tokens.items[1]), value) == 0 ||
        value > 255) {
        std::snprintf(reply, size, "ERR bri requires 0..255");
        return;
    }
    unsigned ceiling = state.ledController->GetBrightnessCeiling();
    if (source == CommandSource::daemon && state.userPriority.brightnessSet) {
        std::snprintf(reply, size, "OK bri=%u ceiling=%u", static_cast<unsigned>(state.ledBrightness), ceiling);
        return;
    }
    state.ledController->RequestBrightness(static_cast<uint8_t>(value));
    unsigned shown = value < ceiling ? static_cast<unsigned>(value) : ceiling;
    state.ledBrightness = static_cast<uint8_t>(shown);
    if (source == CommandSource::user) {
        state.userPriority.brightnessSet = true;
    }
    std::snprintf(reply, size, "OK bri=%u ceiling=%u", shown, ceiling);
}

void Power(HalolightState &state, CommandSource source, bool on) {
    HalolightState::UserPriority &priority = state.userPriority;
    if (!on) {
        state.ledController->RequestPower(false);
        if (source == CommandSource::user) {
            priority.switchedOff = true;
        }
        return;
    }
    if (HeldOff(state, source)) {
        return;
    }
    state.ledController->RequestPower(true);
    if (source == CommandSource::user && priority.pictureKnown) {
        // The board comes back on its own state, not the picture: show the current one again.
        state.ledController->RequestFrame(priority.picture, LedController::kLedCount);
    }
    EndHold(state, source);
}

} // namespace

void HandleHalolightCommand(HalolightState &state, const char *arguments, char *reply, size_t replySize,
                            CommandSource source) {
    if (reply == nullptr || replySize == 0) {
        return;
    }
    std::lock_guard<std::mutex> guard(state.halolightLock);
    Tokens tokens;
    Split(arguments, tokens);
    if (tokens.count == 0) {
        std::snprintf(reply, replySize, "ERR halolight requires subcommand");
        return;
    }
    // A word cut by the bound is no subcommand, even when what is left of it spells one.
    const char *word = Whole(tokens, 0) ? tokens.items[0] : "";
    if (std::strcmp(word, "status") == 0) {
        FormatStatus(state, reply, replySize);
        return;
    }
    // Read-only as status is, so it answers in every state.
    if (std::strcmp(word, "picture") == 0) {
        FormatPicture(state, reply, replySize);
        return;
    }
    if (state.halolightDisabled || !state.ledController ||
        state.ledController->GetLinkStatus() == LedLinkStatus::Disabled) {
        std::snprintf(reply, replySize, "ERR halolight disabled (%s)",
                      state.disableReason.empty() ? "no port" : state.disableReason.c_str());
        return;
    }
    if (std::strcmp(word, "fill") == 0) {
        Fill(state, source, tokens, reply, replySize);
    } else if (std::strcmp(word, "set") == 0) {
        Set(state, source, tokens, reply, replySize);
    } else if (std::strcmp(word, "bri") == 0) {
        Brightness(state, source, tokens, reply, replySize);
    } else if (std::strcmp(word, "off") == 0) {
        Power(state, source, false);
        std::snprintf(reply, replySize, "OK off");
    } else if (std::strcmp(word, "on") == 0) {
        Power(state, source, true);
        std::snprintf(reply, replySize, "OK on");
    } else {
        std::snprintf(reply, replySize, "ERR unknown halolight subcommand");
    }
}

} // namespace orvane::halolight
