/*
 * Answers the command lines that need no message to the driver from here: version, help, the watch
 * and ui modes, and usage for a command whose argument is missing. The first word picks the
 * branch, and the texts come from the command table. A false return leaves `code` untouched and
 * tells Run to go on to the tool commands and then the driver.
 */
#include "tools/orvanectl/own_commands.h"

#include "tools/orvanectl/command_table.h"
#include "tools/orvanectl/orvanectl.h"
#include "tools/orvanectl/ui_command.h"
#include "tools/orvanectl/watch.h"

namespace orvane::ctl {

bool RunOwnCommand(const std::vector<std::string> &args, const char *name, FILE *out, FILE *err, int &code) {
    if (args.empty()) {
        return false;
    }
    const std::string &word = args[0];
    if (word == "--version") {
        std::fprintf(out, "orvanectl %s\n", ORVANE_VERSION);
        code = kExitOk;
        return true;
    }
    if (word == "help") {
        // Looked up only with exactly two words, which also guards args[1]. A null result then
        // means either a wrong count or an unknown command, and the error branch tells them apart
        // by the count.
        const CommandInfo *command = args.size() == 2 ? FindCommand(args[1]) : nullptr;
        if (args.size() == 1) {
            std::fputs(HelpText().c_str(), out);
            code = kExitOk;
        } else if (command != nullptr) {
            std::fputs(CommandHelp(*command).c_str(), out);
            code = kExitOk;
        } else {
            std::fprintf(err, "orvanectl: %s\n%s",
                         args.size() == 2 ? ("no command '" + args[1] + "'").c_str() : "help takes one COMMAND",
                         ShortUsage().c_str());
            code = kExitUsage;
        }
        return true;
    }
    if (word == "watch") {
        WatchOptions options;
        // Words are judged from left to right, so the first --help or unknown word decides.
        // FindCommand's result is dereferenced untested, so the command table has to keep its
        // "watch" entry.
        for (size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--lines") {
                options.lines = true;
            } else if (args[i] == "--help" || args[i] == "-h") {
                std::fputs(CommandHelp(*FindCommand("watch")).c_str(), out);
                code = kExitOk;
                return true;
            } else {
                std::fprintf(err, "orvanectl: watch does not take '%s'\n%s", args[i].c_str(),
                             CommandUsage(*FindCommand("watch")).c_str());
                code = kExitUsage;
                return true;
            }
        }
        code = RunWatch(options, name, out, err);
        return true;
    }
    if (word == "ui") {
        code = RunUi(args, name, out, err);
        return true;
    }
    // A driver command's help, with nothing sent: orvanectl halolight picture --help. The driver
    // takes no such word anywhere (--raw still sends it).
    const CommandInfo *command = FindCommand(word);
    // Checked before the missing-argument test, so that a command given with just --help prints
    // its help and not a usage error. Commands marked local fall through.
    if (command != nullptr && !command->local && args.size() >= 2 && (args.back() == "--help" || args.back() == "-h")) {
        std::fputs(CommandHelp(*command).c_str(), out);
        code = kExitOk;
        return true;
    }
    std::string usage = MissingArgumentUsage(args);
    if (!usage.empty()) {
        std::fputs(usage.c_str(), err);
        code = kExitUsage;
        return true;
    }
    return false;
}

} // namespace orvane::ctl
