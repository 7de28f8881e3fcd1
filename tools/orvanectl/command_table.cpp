/*
 * Keeps the fixed texts of orvanectl's commands and turns a command line or a driver's reply into
 * usage, help or advice, as plain strings; nothing here sends or prints. The command table feeds
 * FindCommand and the help functions, while a second small table holds the halolight subcommands
 * for usage lines and argument checks. On the way out, MissingArgumentUsage looks at the words
 * before they are sent; on the way back, HintFor and StatusSummary recognise the kind of reply by
 * its text. Both tables are constant, so the functions can be called in any order.
 */
#include "tools/orvanectl/command_table.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "tools/orvanectl/watch_screen.h"

namespace orvane::ctl {

namespace {

// The order here is the order HelpText prints. minArgs counts the words after the command, so
// halolight asks for 1, its subcommand, and kHalolight counts the rest. A command marked local is
// skipped by MissingArgumentUsage whatever its minArgs says.
const std::vector<CommandInfo> kCommands = {
    {"proximity", "on|off|auto", "force presence on or off, or hand it back to the sensor",
     "Forces the presence the driver reports to SteamVR, or hands it back to the sensor.\n"
     "  proximity on     report the headset as worn      -> OK proximity=true source=manual\n"
     "  proximity off    report the headset as not worn  -> OK proximity=false source=manual\n"
     "  proximity auto   the sensor decides again        -> OK source=algorithm\n"
     "The sensor keeps measuring while presence is forced; status shows both.\n",
     1, false},
    {"status", "", "one line: presence, sensor readings, IPD, configuration",
     "One line of key=value fields: proximity (what SteamVR was told), hid (sensor link: open,\n"
     "reconnecting, not_connected), source (manual or algorithm), the sensor's readings prox_raw and\n"
     "averaged_prox against eff_thresh with the hysteresis hyst (presence turns on at\n"
     "eff_thresh+hyst and off at eff_thresh-hyst), its flash calibration cal, thresh, trim, the\n"
     "detector's detected and samples, the settings report_rate_ms, log_verbosity,\n"
     "moving_avg_length, and ipd and lh_config. Without a sensor the readings are left out.\n"
     "On a terminal a short readable summary follows the line; piped, the line comes alone.\n",
     0, false},
    {"ipd", "MM", "set the IPD in millimetres (48..75)",
     "Sets the interpupillary distance in millimetres, 48 to 75: both eye-to-head transforms, the\n"
     "headset's IPD property and the ipd_mm setting. It needs the headset's lighthouse config.json\n"
     "(see load_lh_config); a change is written back to the headset when SteamVR shuts down.\n"
     "  orvanectl ipd 63.5   -> OK ipd=63.5mm\n"
     "The first headset model (serial OV1...) has a fixed IPD.\n",
     1, false},
    {"ipd?", "", "the IPD in use", "Prints the IPD in use: OK ipd=63.5mm, or OK ipd=unknown before any is known.\n", 0,
     false},
    {"load_lh_config", "PATH", "load a lighthouse config.json from PATH",
     "Loads the headset's lighthouse calibration (config.json) from PATH, for when the driver did not\n"
     "find it by itself. The words after load_lh_config are the path, joined by single blanks.\n"
     "  -> OK lh_config=loaded, or ERR failed to read config: file not found or parse error\n",
     1, false},
    {"test_handle", "HANDLE 0|1", "send a boolean to any input component by its handle",
     "Sends a boolean to one input component through SteamVR, by its handle, to check a binding or\n"
     "an application without wearing the headset; presence reporting is left alone. Three lines\n"
     "belong to it:\n"
     "  Proximity: Created /proximity component on HMD (handle=N)\n"
     "      (driver log) the handle of the driver's own /proximity component, to use as HANDLE;\n"
     "  OK handle=N value=true|false err=E\n"
     "      the reply: E is SteamVR's input error code, 0 when the update was taken;\n"
     "  TestHandle: handle=N value=true|false err=E\n"
     "      the same in the driver log. Any value but 0 is true.\n",
     2, false},
    {"halolight", "SUBCOMMAND", "the LED strip: status, picture, fill, set, bri, on, off",
     "Drives the Halolight strip of 10 LEDs.\n"
     "  halolight status              transport, link, port or host, brightness, ceiling\n"
     "  halolight picture             the ten colours the board shows now, and whose they are\n"
     "      -> OK picture=RRGGBB,...(10) power=on|off|unknown by=user|daemon|unknown|none\n"
     "      All 000000 while switched off; picture=unknown while the board shows its own state\n"
     "      (nothing sent since it was opened, or switched on again without a picture) or is not\n"
     "      reached. Colours are as asked for: the board scales them by the ceiling.\n"
     "  halolight fill RRGGBB         the whole strip in one colour (or ten colours, one per LED)\n"
     "  halolight set INDEX RRGGBB    one LED, INDEX 0..9\n"
     "  halolight bri 0..255          brightness, capped by halolight_brightness_ceiling\n"
     "  halolight on | off            power\n"
     "Colours are six hexadecimal digits. The companion daemon paints presence over a fill when the\n"
     "headset goes on or off.\n",
     1, false},
    {"watch", "[--lines]", "a live view of presence, sensor readings and LEDs",
     "Asks for status and halolight status twice a second and shows them: on a terminal one screen\n"
     "with presence and its source, a chart of the last minute of averaged_prox and prox_raw against\n"
     "eff_thresh with the hysteresis band, the HID link, IPD, configuration and the LEDs; piped (or\n"
     "with --lines) one line per sample, a time stamp and the fields. A busy pipe is skipped until\n"
     "the next sample. It says when the driver stops and carries on when it comes back. Ctrl-C\n"
     "ends it.\n",
     0, true},
    {"register", "[DRIVER_DIR]", "add the driver folder to SteamVR's path registry",
     "Adds the driver folder (DRIVER_DIR, or the one installed with this orvanectl) to SteamVR's\n"
     "path registry, openvrpaths.vrpath, so that SteamVR loads the driver at its next start.\n",
     0, true},
    {"unregister", "[DRIVER_DIR]", "remove the driver folder from SteamVR's path registry",
     "Removes the driver folder (DRIVER_DIR, or the one installed with this orvanectl) from\n"
     "SteamVR's path registry, openvrpaths.vrpath.\n",
     0, true},
    {"ui", "[--no-browser] [--linger SECONDS] [--daemon-config FILE] [DRIVER_DIR]",
     "the control page in the browser: presence, LEDs, IPD and the install",
     "Serves the control page on 127.0.0.1 and opens it in the default browser (--no-browser only\n"
     "prints its address): presence with a live chart, the LEDs and the companion daemon's colours,\n"
     "the IPD, and doctor's checks with register and unregister. The address carries a secret token;\n"
     "the driver is asked at most twice a second however many pages are open. Ctrl-C ends it, and so\n"
     "does closing the last page for 30 s (--linger SECONDS). DRIVER_DIR is the driver folder for\n"
     "doctor, register and the daemon's file, as for those commands; --daemon-config names the\n"
     "daemon's file itself.\n",
     0, true},
    {"doctor", "", "check the installation and the running driver",
     "Checks the installation and the running driver and prints one line per check (OK, WARN or\n"
     "FAIL). Exit status 0 when nothing FAILs.\n",
     0, true},
    {"help", "[COMMAND]", "this list, or one command in full", "Prints the list of commands, or one command in full.\n",
     0, true},
};

struct Subcommand {
    const char *word;
    const char *synopsis;
    // Words needed after the subcommand itself: 2 for "set INDEX RRGGBB".
    int minArgs;
};

// A subcommand that is not listed here gets no complaint from MissingArgumentUsage; HintFor has a
// hint for the driver's "ERR unknown halolight subcommand" instead.
const Subcommand kHalolight[] = {
    {"status", "", 0},
    {"picture", "", 0},
    {"fill", "RRGGBB [9 more RRGGBB]", 1},
    {"set", "INDEX RRGGBB", 2},
    {"bri", "0..255", 1},
    {"on", "", 0},
    {"off", "", 0},
};

// The status line's fields by key.
std::map<std::string, std::string> FieldMap(const std::string &line) {
    std::map<std::string, std::string> fields;
    for (auto &[key, value] : ParseStatusLine(line)) {
        // emplace leaves an existing key alone, so the first of two equal keys counts.
        fields.emplace(key, value);
    }
    return fields;
}

// Both marks are needed: the line must start with proximity=, and the blank before hid= makes it a
// key of its own rather than the tail of a longer one.
bool IsStatusLine(const std::string &reply) {
    return reply.rfind("proximity=", 0) == 0 && reply.find(" hid=") != std::string::npos;
}

// The value of one line of the LED status block, or empty.
std::string BlockValue(const std::string &block, const std::string &label) {
    return FieldValue(ParseLedBlock(block), label);
}

// Turns a reason code of the LED link into advice. A code known to none of the tests gives an
// empty string, and so no hint.
std::string LedReasonHint(const std::string &reason) {
    if (reason == "scan_no_match") {
        return "no LED board with USB IDs 303A:1001 was found; plug it in (it is picked up when it appears) or set "
               "halolight_com_port";
    }
    if (reason == "no_ddp_host_configured") {
        return "halolight_transport is ddp but halolight_ddp_host is empty: set it to the board's IPv4 address and "
               "restart SteamVR";
    }
    if (reason == "ddp_probe_timeout") {
        return "the board at halolight_ddp_host did not answer over HTTP: check that it is powered and on this "
               "network, "
               "then restart SteamVR";
    }
    // The prefix is 9 characters long, so substr(9) leaves the number: open_err_5 becomes "system
    // error 5".
    if (reason.rfind("open_err_", 0) == 0) {
        return "the board's serial port could not be opened (system error " + reason.substr(9) +
               "): close any other program using it; on Linux install the udev rules for access";
    }
    // An empty reason counts as no port known, unlike an unknown code, which falls through to the
    // empty result.
    if (reason.empty() || reason == "no port") {
        return "no LED board port is known: plug the board in or set halolight_com_port";
    }
    return {};
}

} // namespace

const std::vector<CommandInfo> &Commands() {
    return kCommands;
}

// Compares whole words, case included. The pointer leads into the constant table, so it stays
// valid while the program runs; an unknown word gives null, which callers have to test.
const CommandInfo *FindCommand(const std::string &word) {
    for (const CommandInfo &command : kCommands) {
        if (word == command.word) {
            return &command;
        }
    }
    return nullptr;
}

std::string HelpText() {
    std::string text = "usage: orvanectl COMMAND [ARGUMENTS...]\n"
                       "       orvanectl --raw TEXT\n"
                       "       orvanectl help COMMAND\n"
                       "Sends one command to the running Orvane Proximity driver and prints its reply.\n"
                       "\n"
                       "Commands:\n";
    // snprintf cuts a longer line at 159 characters and would lose its line feed. Apart from the
    // head and the summary a line has 4 characters, so the two together may take 155, with a head
    // shorter than 26 counted as 26.
    char line[160];
    for (const CommandInfo &command : kCommands) {
        std::string head = std::string(command.word) + (command.synopsis[0] ? " " : "") + command.synopsis;
        std::snprintf(line, sizeof(line), "  %-26s %s\n", head.c_str(), command.summary);
        text += line;
    }
    text += "\n"
            "Options:\n"
            "  --raw TEXT                 send TEXT exactly as given (blanks and line endings included)\n"
            "  --log FILE COMMAND...      also append what COMMAND prints to FILE, as UTF-8\n"
            "  --help, -h                 this text\n"
            "  --version                  the version of orvanectl\n"
            "\n"
            "The words of a command are joined by single blanks. A reply that carries a reason gets a\n"
            "hint on standard error; the reply itself is printed as it came.\n"
            "Exit status: 0 OK reply, 1 ERR reply, 2 driver not reachable (not running, busy, no reply),\n"
            "3 wrong command line.\n";
    return text;
}

std::string ShortUsage() {
    return "usage: orvanectl COMMAND [ARGUMENTS...]\n"
           "       orvanectl --raw TEXT\n"
           "orvanectl --help lists the commands.\n";
}

std::string CommandUsage(const CommandInfo &command) {
    std::string text =
        std::string("usage: orvanectl ") + command.word + (command.synopsis[0] ? " " : "") + command.synopsis + "\n";
    if (std::string(command.word) == "halolight") {
        for (const Subcommand &sub : kHalolight) {
            text += std::string("       orvanectl halolight ") + sub.word + (sub.synopsis[0] ? " " : "") +
                    sub.synopsis + "\n";
        }
    }
    // CommandHelp finds the end of the usage by the words "(orvanectl help", so this line must
    // keep starting with them.
    return text + "(orvanectl help " + command.word + " tells more)\n";
}

std::string CommandHelp(const CommandInfo &command) {
    // Takes the usage without its closing pointer, which would send the reader to the text being
    // printed, and adds the details. Were the marker not found, find would give npos and substr
    // would keep the whole usage.
    return CommandUsage(command).substr(0, CommandUsage(command).find("(orvanectl help")) + command.details;
}

std::string MissingArgumentUsage(const std::vector<std::string> &words) {
    if (words.empty()) {
        return {};
    }
    const CommandInfo *command = FindCommand(words[0]);
    // An unknown word and a local command pass unchecked; the empty result lets the unknown word
    // go on to the driver, whose "ERR unknown command" has a hint in HintFor.
    if (command == nullptr || command->local) {
        return {};
    }
    // The command itself is not an argument: "ipd" alone gives 0, below its minArgs of 1, and
    // returns the usage.
    int given = static_cast<int>(words.size()) - 1;
    if (given < command->minArgs) {
        return CommandUsage(*command);
    }
    if (std::string(command->word) == "halolight") {
        for (const Subcommand &sub : kHalolight) {
            // words[1] exists here, because halolight's minArgs of 1 has already turned away a
            // bare "halolight". given still counts the subcommand: "halolight set 3" has given 2,
            // and 2 - 1 is below the 2 that set needs.
            if (words[1] == sub.word && given - 1 < sub.minArgs) {
                return std::string("usage: orvanectl halolight ") + sub.word + " " + sub.synopsis +
                       "\n(orvanectl help halolight tells more)\n";
            }
        }
    }
    return {};
}

// Tries whole replies first, then the disabled reply with its reason in parentheses, the LED
// status block, the test_handle reply and last the status line. The first kind that fits decides,
// and one hint at most comes back; a reply of no known kind gives an empty string.
std::string HintFor(const std::string &reply) {
    // Built at the first call and kept. The keys are entire replies, so a trailing line feed or
    // one more word in a reply already misses them.
    static const std::map<std::string, std::string> kFixed = {
        {"ERR lh_config not loaded",
         "the headset's lighthouse config.json is not loaded, so no IPD can be applied: orvanectl load_lh_config PATH "
         "loads one"},
        {"ERR failed to read config: file not found or parse error",
         "PATH must name a lighthouse config.json that the driver's user can read"},
        {"ERR ipd not supported on Orvane 1", "the first headset model has a fixed IPD: there is nothing to set"},
        {"ERR busy", "another client (the companion daemon or another orvanectl) held the pipe: try again"},
        {"ERR command too long", "a command is at most 511 bytes"},
        {"ERR unknown command",
         "orvanectl --help lists the commands; the driver matches them exactly (case, blanks, line endings)"},
        {"ERR unknown halolight subcommand", "orvanectl help halolight lists the subcommands"},
        {"ERR halolight requires subcommand", "orvanectl help halolight lists the subcommands"},
        {"ERR fill expects 1 or 10 hex values",
         "a colour is six hexadecimal digits RRGGBB: one for the whole strip, or ten, one per LED"},
    };
    auto fixed = kFixed.find(reply);
    if (fixed != kFixed.end()) {
        return fixed->second;
    }
    static const std::string kDisabled = "ERR halolight disabled (";
    if (reply.rfind(kDisabled, 0) == 0 && reply.back() == ')') {
        // Takes what stands between the parentheses; the 1 subtracted is the closing one. "ERR
        // halolight disabled (scan_no_match)" gives scan_no_match, and "()" gives an empty reason,
        // which has a hint too.
        return LedReasonHint(reply.substr(kDisabled.size(), reply.size() - kDisabled.size() - 1));
    }
    // The block of "halolight status" is known by its first line; a conn value other than the two
    // tested below gets no hint.
    if (reply.rfind("transport: ", 0) == 0) {
        std::string conn = BlockValue(reply, "conn");
        if (conn == "reconnecting") {
            return "the LED link dropped; the driver reopens it by itself (unplug and replug the board if it stays)";
        }
        if (conn == "disabled") {
            return LedReasonHint(BlockValue(reply, "err"));
        }
        return {};
    }
    if (reply.rfind("OK handle=", 0) == 0) {
        auto fields = FieldMap(reply);
        // The reply starts with OK even when SteamVR turned the update down, so the err field
        // decides; a reply without that field gets no hint.
        if (fields.count("err") != 0 && fields["err"] != "0") {
            return "SteamVR refused the update (input error " + fields["err"] +
                   "): use a handle from the driver log, e.g. the /proximity component's";
        }
        return {};
    }
    if (IsStatusLine(reply)) {
        auto fields = FieldMap(reply);
        // One hint at most: a sensor that is reconnecting or not connected hides the hint about
        // the lighthouse configuration. A field that is missing reads as empty and matches none of
        // the tests.
        if (fields["hid"] == "reconnecting") {
            return "the proximity sensor is not connected; the driver looks for it every 5 s (check its USB cable; on "
                   "Linux the udev rules)";
        }
        if (fields["hid"] == "not_connected") {
            return "the driver runs without the proximity sensor; its HID: lines in the SteamVR log say why";
        }
        if (fields["lh_config"] == "not_loaded") {
            return "no lighthouse config.json is loaded, so the IPD cannot be applied: orvanectl load_lh_config PATH";
        }
    }
    return {};
}

// Builds three lines, for presence, sensor and IPD, each closed by its own line feed. Only a reply
// that IsStatusLine accepts is taken apart.
std::string StatusSummary(const std::string &reply) {
    if (!IsStatusLine(reply)) {
        return {};
    }
    auto fields = FieldMap(reply);
    std::string text;
    // Anything but "true" counts as not worn, and below anything but "manual" as decided by the
    // sensor.
    bool worn = fields["proximity"] == "true";
    bool manual = fields["source"] == "manual";
    text += std::string("  presence  ") + (worn ? "worn" : "not worn") +
            (manual ? ", forced by hand (orvanectl proximity auto hands it back)\n" : ", as the sensor decides\n");
    std::string hid = fields["hid"];
    if (fields.count("averaged_prox") != 0) {
        // strtol gives 0 for an empty or unreadable field, so a missing threshold shows as 0
        // instead of failing.
        long thresh = std::strtol(fields["eff_thresh"].c_str(), nullptr, 10);
        long hyst = std::strtol(fields["hyst"].c_str(), nullptr, 10);
        // Below a threshold smaller than the hysteresis there is no off edge: presence stays on
        // until the sensor is opened again.
        std::string off = thresh >= hyst ? "off at " + std::to_string(thresh - hyst) : std::string("never off");
        char line[240];
        // With eff_thresh 100 and hyst 20 the line reads on at 120, off at 80; with 10 and 20 it
        // reads on at 30, never off. Text beyond 239 characters is cut, line feed included.
        std::snprintf(line, sizeof(line),
                      "  sensor    %s: average %s against %ld (on at %ld, %s), raw %s, %s samples\n", hid.c_str(),
                      fields["averaged_prox"].c_str(), thresh, thresh + hyst, off.c_str(), fields["prox_raw"].c_str(),
                      fields["samples"].c_str());
        text += line;
    } else {
        text += "  sensor    " + hid + ", no readings\n";
    }
    text += "  IPD       " + fields["ipd"] + ", lighthouse config " +
            (fields["lh_config"] == "loaded" ? "loaded" : "not loaded") + "\n";
    return text;
}

} // namespace orvane::ctl
