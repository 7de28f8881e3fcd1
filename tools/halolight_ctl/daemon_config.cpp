/*
 * Reads the daemon's key = value file into colours and a brightness, and works out which file that
 * is. Text is parsed into a copy that replaces the caller's configuration only when each line was
 * good, so an error never leaves it half changed. Loading falls back to the defaults with one
 * message, and the path helpers prefer an existing user file over the one beside the program.
 */
#include "tools/halolight_ctl/daemon_config.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/user_paths.h"
#include "platform/utf8_path.h"

namespace orvane::halolight_ctl {

namespace {

// Carriage returns are trimmed too, because getline leaves them at the end of lines from a file
// with Windows line endings.
std::string Trim(const std::string &text) {
    size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string::npos) {
        return {};
    }
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(start, end - start + 1);
}

bool ParseColour(const std::string &text, Colour &colour) {
    // The strict check comes first because strtoul by itself would accept leading blanks, a sign
    // or a 0x prefix, and would stop quietly at the first bad character.
    if (text.size() != 6 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return false;
    }
    unsigned long value = std::strtoul(text.c_str(), nullptr, 16);
    // The casts keep the low eight bits: ff8000 shifted by 16 gives ff, shifted by 8 gives ff80,
    // cut to 80, and unshifted is cut to 00.
    colour = Colour{static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return true;
}

bool ParseBrightness(const std::string &text, unsigned &brightness) {
    // Three digits at most keep the conversion far from overflow; 256 to 999 still get through
    // here and are refused by the range test below.
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    if (value > 255) {
        return false;
    }
    brightness = static_cast<unsigned>(value);
    return true;
}

} // namespace

bool ParseDaemonConfig(const std::string &text, DaemonConfig &config, std::string &problem) {
    // Keys that the text leaves out keep the values the caller passed in, and a repeated key takes
    // its last value.
    DaemonConfig parsed = config;
    // Windows editors save UTF-8 with a byte-order mark; it is no part of the first line.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    const size_t start =
        std::string_view(text).substr(0, kByteOrderMark.size()) == kByteOrderMark ? kByteOrderMark.size() : 0;
    std::istringstream lines(text.substr(start));
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        // Blank and comment lines are counted too, so the number in a message matches what an
        // editor shows.
        ++number;
        std::string content = Trim(line);
        // A # starts a comment only at the beginning of a line; after a value it becomes part of
        // the value, so "present = 00ff00 # green" is refused.
        if (content.empty() || content[0] == '#') {
            continue;
        }
        size_t equals = content.find('=');
        std::string where = "line " + std::to_string(number) + ": ";
        if (equals == std::string::npos) {
            problem = where + "expected key = value";
            return false;
        }
        std::string key = Trim(content.substr(0, equals));
        std::string value = Trim(content.substr(equals + 1));
        // Points into the copy, so the three colour keys share one parse and one message; null
        // means the key is not a colour.
        Colour *colour = key == "greeting"  ? &parsed.greeting
                         : key == "present" ? &parsed.present
                         : key == "absent"  ? &parsed.absent
                                            : nullptr;
        if (colour != nullptr) {
            if (!ParseColour(value, *colour)) {
                problem = where + key + " needs a colour RRGGBB, not '" + value + "'";
                return false;
            }
        } else if (key == "brightness") {
            if (!ParseBrightness(value, parsed.brightness)) {
                problem = where + "brightness needs 0..255, not '" + value + "'";
                return false;
            }
        } else {
            problem = where + "unknown key '" + key + "'";
            return false;
        }
    }
    config = parsed;
    return true;
}

DaemonConfig LoadDaemonConfig(const std::string &path, FILE *err) {
    DaemonConfig config;
    std::ifstream file(platform::Utf8Path(path), std::ios::binary);
    if (!file) {
        std::fprintf(err, "orvane_halolight_ctl: no configuration at %s (%s); using the defaults\n", path.c_str(),
                     std::strerror(errno));
        return config;
    }
    std::ostringstream text;
    text << file.rdbuf();
    std::string problem;
    if (!ParseDaemonConfig(text.str(), config, problem)) {
        std::fprintf(err, "orvane_halolight_ctl: %s: %s; using the defaults\n", path.c_str(), problem.c_str());
        return DaemonConfig{};
    }
    return config;
}

std::string ColourText(const Colour &colour) {
    // Six hex digits and the terminating null need seven bytes.
    char text[8];
    std::snprintf(text, sizeof(text), "%02x%02x%02x", colour.red, colour.green, colour.blue);
    return text;
}

std::string UserConfigPath(const std::string &userConfigDirectory) {
    // An empty directory stays empty, so that the caller can tell there is no user path instead of
    // getting one at the root.
    if (userConfigDirectory.empty()) {
        return {};
    }
    const char separator = platform::kPathSeparator;
    return userConfigDirectory + separator + "orvane-proximity" + separator + kConfigFileName;
}

std::string DefaultConfigPath(const std::string &userConfigDirectory, const std::string &programDirectory) {
    std::string user = UserConfigPath(userConfigDirectory);
    if (!user.empty() && platform::FileExists(user)) {
        return user;
    }
    // No separator is added here, so the program directory has to end with one.
    return programDirectory + kConfigFileName;
}

} // namespace orvane::halolight_ctl
