// The companion daemon's colours and brightness, from a small file next to it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace orvane::halolight_ctl {

inline constexpr const char *kConfigFileName = "orvane_halolight_ctl.conf";

struct Colour {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    bool operator==(const Colour &) const = default;
};

struct DaemonConfig {
    Colour greeting{0x00, 0xA0, 0xFF}; // the sweep at start-up
    Colour present{0x00, 0xFF, 0x40};  // the headset is worn
    Colour absent{0xFF, 0x40, 0x00};   // the headset is off
    unsigned brightness = 128;         // 0..255; the driver's ceiling still applies
    bool operator==(const DaemonConfig &) const = default;
};

// Reads "key = value" lines, after a UTF-8 byte-order mark if the text starts with one; blank
// lines and lines starting with '#' are skipped. Keys:
// greeting, present, absent (RRGGBB) and brightness (0..255). False with the reason, naming the
// line, for anything else; `config` is then left as it was.
bool ParseDaemonConfig(const std::string &text, DaemonConfig &config, std::string &problem);

// The configuration at `path`; a missing or broken file gives the defaults and one line on `err`.
DaemonConfig LoadDaemonConfig(const std::string &path, FILE *err);

// The user's own configuration, "orvane-proximity/orvane_halolight_ctl.conf" under the folder
// of the user's settings (`userConfigDirectory`: LOCALAPPDATA, or the XDG configuration home);
// empty when that folder is unknown.
std::string UserConfigPath(const std::string &userConfigDirectory);

// The file the daemon reads when no --config is given: the user's own when there is one (kept
// across upgrades, and seen in SteamVR's container, as the home is), else the one next to the
// program.
std::string DefaultConfigPath(const std::string &userConfigDirectory, const std::string &programDirectory);

// RRGGBB, lower case.
std::string ColourText(const Colour &colour);

} // namespace orvane::halolight_ctl
