// What orvanectl knows about the driver's commands: the help table, each command's usage, the
// check for a missing argument before anything is sent, and the hints for the driver's reasons.
#pragma once

#include <string>
#include <vector>

namespace orvane::ctl {

struct CommandInfo {
    const char *word;     // the first word on the command line
    const char *synopsis; // the arguments, as usage shows them
    const char *summary;  // one line
    const char *details;  // the full text of "orvanectl help WORD"
    int minArgs;          // words the command needs after `word`
    bool local;           // runs in orvanectl itself rather than being sent to the driver
};

const std::vector<CommandInfo> &Commands();
const CommandInfo *FindCommand(const std::string &word);

// "orvanectl --help": every command with one line, the options and the exit codes.
std::string HelpText();
// Three lines of usage and where the full list is, for a wrong command line.
std::string ShortUsage();
// "orvanectl help WORD": one command in full.
std::string CommandHelp(const CommandInfo &command);
// "usage: orvanectl WORD SYNOPSIS" and a pointer to the full help.
std::string CommandUsage(const CommandInfo &command);

// The command line's words after the program name, as sent. Empty when nothing is missing;
// otherwise the usage to print (the command is then not sent). A second word matters for
// "halolight", whose subcommands have arguments of their own.
std::string MissingArgumentUsage(const std::vector<std::string> &words);

// One line on what to do about a reply that carries one of the driver's reasons, or empty.
std::string HintFor(const std::string &reply);

// A short readable summary of a "status" reply, a few indented lines ending in a line feed, or
// empty when the reply is not a status line.
std::string StatusSummary(const std::string &reply);

} // namespace orvane::ctl
