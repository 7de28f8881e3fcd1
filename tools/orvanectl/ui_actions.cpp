/*
 * Serves a control page in two ways: it decides which commands the page may send, and it reads and
 * writes the Halolight daemon's settings file. PageMaySend is a list of allowed shapes, and
 * whatever matches none of them is refused. For the settings, DaemonConfigPath picks the file,
 * ReadDaemonConfigFile reports its state, and WriteDaemonConfigFile merges new values into the
 * current text through DaemonConfigText, parses the result and only then replaces the file.
 */
#include "tools/orvanectl/ui_actions.h"

#include <cctype>

#include "tools/orvanectl/driver_folder.h"
#include "tools/orvanectl/local_files.h"

namespace orvane::ctl {

namespace {

bool AllOf(const std::string &text, size_t minimum, size_t maximum, int (*test)(int)) {
    if (text.size() < minimum || text.size() > maximum) {
        return false;
    }
    for (char c : text) {
        // The cast is needed because the ctype functions are undefined for negative values other
        // than EOF, and a byte of a UTF-8 character can be negative as a plain char.
        if (!test(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

bool IsColour(const std::string &text) {
    return AllOf(text, 6, 6, std::isxdigit);
}

// 63, 63.5, 63.25: what the page's IPD control sends.
bool IsMillimetres(const std::string &text) {
    size_t dot = text.find('.');
    if (dot == std::string::npos) {
        return AllOf(text, 1, 3, std::isdigit);
    }
    // Splits at the first dot and needs digits on both sides: "63.25" gives "63" and "25", while
    // "63.", ".5" and "6.3.5" fail, the last because "3.5" still holds a dot.
    return AllOf(text.substr(0, dot), 1, 3, std::isdigit) && AllOf(text.substr(dot + 1), 1, 2, std::isdigit);
}

bool IsOneOf(const std::string &word, std::initializer_list<const char *> words) {
    for (const char *candidate : words) {
        if (word == candidate) {
            return true;
        }
    }
    return false;
}

// Reads words[1] untested; PageMaySend checks for at least two words before calling. Counts
// include "halolight" and the subcommand.
bool HalolightMaySend(const std::vector<std::string> &words) {
    const std::string &sub = words[1];
    const size_t count = words.size();
    if (IsOneOf(sub, {"status", "on", "off"})) {
        return count == 2;
    }
    if (sub == "bri") {
        return count == 3 && AllOf(words[2], 1, 3, std::isdigit);
    }
    if (sub == "set") {
        return count == 4 && AllOf(words[2], 1, 1, std::isdigit) && IsColour(words[3]);
    }
    if (sub == "fill") {
        // Either one colour for all or ten single ones: 2 + 1 = 3 words or 2 + 10 = 12.
        if (count != 3 && count != 12) {
            return false;
        }
        for (size_t i = 2; i < count; ++i) {
            if (!IsColour(words[i])) {
                return false;
            }
        }
        return true;
    }
    return false;
}

} // namespace

bool PageMaySend(const std::vector<std::string> &words) {
    if (words.empty()) {
        return false;
    }
    const std::string &word = words[0];
    if (word == "status" || word == "ipd?") {
        return words.size() == 1;
    }
    if (word == "proximity") {
        return words.size() == 2 && IsOneOf(words[1], {"on", "off", "auto"});
    }
    if (word == "ipd") {
        return words.size() == 2 && IsMillimetres(words[1]);
    }
    if (word == "halolight") {
        return words.size() >= 2 && HalolightMaySend(words);
    }
    return false;
}

// The user's file is chosen only once it exists; until then both reading and writing go to the
// file in the driver folder. An empty result means no folder was found, which the read and write
// functions turn into a message.
std::string DaemonConfigPath(const std::string &folder, const std::string &executableFolder,
                             const std::string &userConfigDirectory) {
    std::string user = halolight_ctl::UserConfigPath(userConfigDirectory);
    if (!user.empty() && KindOf(user) == PathKind::file) {
        return user;
    }
    std::string driverFolder = folder.empty() ? FindInstalledDriverFolder(executableFolder) : folder;
    return driverFolder.empty() ? std::string() : JoinPath(driverFolder, kDaemonConfigRelativePath);
}

DaemonConfigFile ReadDaemonConfigFile(const std::string &path) {
    DaemonConfigFile file;
    file.path = path;
    if (path.empty()) {
        file.problem = "no installed driver folder found";
        return file;
    }
    std::string text;
    ReadOutcome read = ReadWholeFile(path, 64 * 1024, text, file.problem);
    if (read == ReadOutcome::missing) {
        file.problem = "no file yet: the daemon uses its defaults";
        return file;
    }
    // Set before the other read errors are looked at, so a file that is there but cannot be read
    // differs from one that is absent.
    file.exists = true;
    if (read != ReadOutcome::ok) {
        return file;
    }
    halolight_ctl::DaemonConfig config;
    file.readable = halolight_ctl::ParseDaemonConfig(text, config, file.problem);
    // Copied only after a successful parse, so a broken file does not hand over half-read values.
    if (file.readable) {
        file.config = config;
    }
    return file;
}

// Rewrites only the lines of the four known keys and keeps comments, unknown keys and order. The
// count 4 also stands in `written` and in both loops, so a new key has to change them all.
std::string DaemonConfigText(const std::string &current, bool exists, const halolight_ctl::DaemonConfig &config) {
    using halolight_ctl::ColourText;
    const std::pair<std::string, std::string> values[] = {
        {"greeting", ColourText(config.greeting)},
        {"present", ColourText(config.present)},
        {"absent", ColourText(config.absent)},
        {"brightness", std::to_string(config.brightness)},
    };
    bool written[4] = {false, false, false, false};
    std::string text;
    if (!exists) {
        text = "# Orvane Halolight companion daemon. Colours are RRGGBB (hexadecimal), brightness is 0..255\n"
               "# (the driver's halolight_brightness_ceiling still caps it).\n";
    }
    size_t at = 0;
    while (exists && at < current.size()) {
        size_t end = current.find('\n', at);
        std::string line = current.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? current.size() : end + 1;
        // Skips indentation and the bytes of a UTF-8 byte order mark, which would otherwise hide a
        // key on the first line. What is skipped is kept when the line is rebuilt.
        size_t start = line.find_first_not_of(" \t\xEF\xBB\xBF");
        bool repeated = false;
        for (int i = 0; i < 4 && start != std::string::npos; ++i) {
            const std::string &key = values[i].first;
            if (line.compare(start, key.size(), key) == 0) {
                size_t next = line.find_first_not_of(" \t", start + key.size());
                // The next non-blank after the key must be '=', so "brightness_x = 3" is not taken
                // for "brightness". On a match, the rest of the line after the key is replaced,
                // including any trailing text.
                if (next != std::string::npos && line[next] == '=') {
                    line = line.substr(0, start) + key + " = " + values[i].second;
                    // One line per key, in the first one's place.
                    repeated = written[i];
                    written[i] = true;
                    break;
                }
            }
        }
        if (!repeated && (!line.empty() || end != std::string::npos)) {
            text += line;
            text += '\n';
        }
    }
    // Keys the file did not have go at the end; for a new file that is all four, below the header
    // comment.
    for (int i = 0; i < 4; ++i) {
        if (!written[i]) {
            text += values[i].first + " = " + values[i].second + "\n";
        }
    }
    return text;
}

bool WriteDaemonConfigFile(const std::string &path, const halolight_ctl::DaemonConfig &config, std::string &problem) {
    if (path.empty()) {
        problem = "no installed driver folder found";
        return false;
    }
    std::string current;
    ReadOutcome read = ReadWholeFile(path, 64 * 1024, current, problem);
    // A missing file is fine and gets created with the header; any other read error stops here, so
    // a file that could not be read is not overwritten.
    if (read != ReadOutcome::ok && read != ReadOutcome::missing) {
        return false;
    }
    std::string text = DaemonConfigText(current, read == ReadOutcome::ok, config);
    // What the daemon could not read would leave it on its old colours.
    halolight_ctl::DaemonConfig check;
    if (!halolight_ctl::ParseDaemonConfig(text, check, problem)) {
        return false;
    }
    // `current` is the text the merge was based on, which is how a change by another program since
    // the read is noticed. There is no retry here: the user is asked to try again.
    switch (ReplaceFileContents(path, current, text, HomeFolder(), problem)) {
    case ReplaceOutcome::replaced:
        return true;
    case ReplaceOutcome::changed_meanwhile:
        problem = "it was changed meanwhile by another program; try again";
        return false;
    case ReplaceOutcome::refused:
        break;
    }
    return false;
}

} // namespace orvane::ctl
