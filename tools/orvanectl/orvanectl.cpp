/*
 * Takes one command line from its words to an exit code, trying the handlers in a fixed order:
 * --log, orvanectl's own words, the local tool commands, and last the driver. What is left for the
 * driver becomes one message text, which Run sends through AskOnce, asking again while the pipe is
 * busy. The reply goes to `out` as it came; hints and orvanectl's own errors go to `err`. --log
 * wraps the same path by calling Run again on the remaining words with captured streams.
 */
#include "tools/orvanectl/orvanectl.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/control_endpoint.h"
#include "platform/local_endpoint_path.h"
#include "platform/terminal.h"
#include "platform/utf8_path.h"
#include "tools/orvanectl/command_table.h"
#include "tools/orvanectl/exchange.h"
#include "tools/orvanectl/own_commands.h"
#include "tools/orvanectl/tool_commands.h"
#include "tools/orvanectl/ui_capture.h"

namespace orvane::ctl {

// `message` and `help` are reset on entry, `error` is written only on failure. Options count only
// as the first word: {"status", "--help"} would give the message "status --help" here.
bool BuildMessage(const std::vector<std::string> &args, std::string &message, bool &help, std::string &error) {
    help = false;
    message.clear();
    if (args.empty()) {
        error = "no command given";
        return false;
    }
    const std::string &first = args[0];
    if (first == "--help" || first == "-h") {
        help = true;
        return true;
    }
    size_t start = 0;
    if (first == "--raw") {
        if (args.size() != 2) {
            error = "--raw takes exactly one TEXT";
            return false;
        }
        message = args[1];
        return true;
    }
    // Tested before the prefix check, which "--" itself would match. It lets a message start with
    // dashes: {"--", "--x", "1"} gives "--x 1", while a lone "--" makes start equal to the size
    // and is refused below.
    if (first == "--") {
        start = 1;
    } else if (first.rfind("--", 0) == 0) {
        error = "unknown option '" + first + "'";
        return false;
    }
    if (start >= args.size()) {
        error = "no command given";
        return false;
    }
    // Word boundaries are not kept: {"a b", "c"} and {"a", "b", "c"} both give "a b c".
    for (size_t i = start; i < args.size(); ++i) {
        if (i > start) {
            message += ' ';
        }
        message += args[i];
    }
    return true;
}

namespace {

// --log FILE COMMAND...: prints as ever and appends the same texts to FILE, as UTF-8 whatever the
// console's code page (an installer captures our output through the ANSI code page otherwise).
int RunLogged(const std::vector<std::string> &args, const char *name, const Timing &timing, FILE *out, FILE *err) {
    if (args.size() < 3) {
        std::fprintf(err, "orvanectl: --log takes a FILE and a command\n%s", ShortUsage().c_str());
        return kExitUsage;
    }
    const std::string &path = args[1];
    const std::string &word = args[2];
    // The interactive ones print until the user stops them; a second --log is a typo.
    if (word == "watch" || word == "ui" || word == "--log") {
        std::fprintf(err, "orvanectl: --log does not go with %s\n", word.c_str());
        return kExitUsage;
    }
    // Text mode: line endings as the platform's other text files have them.
    std::ofstream log(platform::Utf8Path(path), std::ios::app);
    // The log is opened before the command runs, so a FILE that cannot be opened ends here with
    // nothing sent.
    if (!log) {
        std::fprintf(err, "orvanectl: cannot append to %s: %s\n", path.c_str(), std::strerror(errno));
        return kExitError;
    }
    std::vector<std::string> command(args.begin() + 2, args.end());
    CapturedRun run =
        RunCaptured([&](FILE *runOut, FILE *runErr) { return Run(command, name, timing, runOut, runErr); });
    // Output appears once the command has ended, all of its `out` before all of its `err`.
    // Printing comes before logging, so a failed log write does not cost the user the reply.
    std::fputs(run.out.c_str(), out);
    std::fflush(out);
    std::fputs(run.err.c_str(), err);
    log << run.out << run.err;
    // Closing flushes what is still buffered, so the test after it also catches a late failure
    // such as a full disk. That turns exit 0 into 1, but a failed command keeps its own code.
    log.close();
    if (!log) {
        std::fprintf(err, "orvanectl: cannot write to %s\n", path.c_str());
        return run.code == kExitOk ? kExitError : run.code;
    }
    return run.code;
}

} // namespace

int Run(const std::vector<std::string> &args, const char *name, const Timing &timing, FILE *out, FILE *err) {
    if (!args.empty() && args[0] == "--log") {
        return RunLogged(args, name, timing, out, err);
    }
    // help, --version, watch and the check for a missing argument are orvanectl's own.
    int ownCode = kExitOk;
    if (RunOwnCommand(args, name, out, err, ownCode)) {
        return ownCode;
    }
    if (IsToolCommand(args)) {
        return RunToolCommand(args, DefaultToolEnvironment(name), out, err);
    }
    std::string message;
    std::string error;
    bool help = false;
    if (!BuildMessage(args, message, help, error)) {
        std::fprintf(err, "orvanectl: %s\n%s", error.c_str(), ShortUsage().c_str());
        return kExitUsage;
    }
    if (help) {
        std::fputs(HelpText().c_str(), out);
        return kExitOk;
    }

    unsigned long code = 0;
    std::string path = platform::LocalEndpointLocation(name);
    const char *where = path.empty() ? name : path.c_str();
    // The driver serves one client at a time and answers within a frame: a busy pipe is
    // worth a short wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timing.busyWaitMs);
    std::string reply;
    for (;;) {
        Exchange result = AskOnce(name, message, timing.replyTimeoutMs, reply, code);
        if (result == Exchange::reply) {
            break;
        }
        switch (result) {
        case Exchange::busy:
            if (std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                // Goes on with the for loop, while a break here leaves just the switch and reaches
                // the kExitUnreachable below. Other outcomes are not retried: after a lost reply
                // the command may have run, and sending it again could run it twice.
                continue;
            }
            std::fprintf(err, "orvanectl: busy: the driver is serving another client\n");
            std::fprintf(err, "hint: %s\n", HintFor(platform::kEndpointBusyReply).c_str());
            break;
        case Exchange::not_running:
            std::fprintf(err, "orvanectl: driver not running (nothing listens on %s)\n", where);
            break;
        case Exchange::failed:
            std::fprintf(err, "orvanectl: cannot reach the driver on %s (error %lu)\n", where, code);
            break;
        case Exchange::lost:
            std::fprintf(err, "orvanectl: the driver ended the connection before the command was sent\n");
            break;
        case Exchange::timeout:
            std::fprintf(err, "orvanectl: no reply from the driver within %d ms\n", timing.replyTimeoutMs);
            break;
        default:
            std::fprintf(err, "orvanectl: no reply: the driver closed the connection (the command may have run)\n");
            break;
        }
        return kExitUnreachable;
    }
    std::fputs(reply.c_str(), out);
    if (reply.empty() || reply.back() != '\n') {
        std::fputc('\n', out);
    }
    // The summary is extra text for a person at a terminal; redirected output keeps to the reply,
    // so scripts can parse it.
    if (message == "status" && platform::IsTerminal(out)) {
        std::fputs(StatusSummary(reply).c_str(), out);
    }
    std::string hint = HintFor(reply);
    if (!hint.empty()) {
        // Flushed so that the reply comes before the hint when both streams end up in the same
        // place.
        std::fflush(out);
        std::fprintf(err, "hint: %s\n", hint.c_str());
    }
    // The first three characters decide: "ERR bad" gives 1, while "OK" or an empty reply gives 0.
    return reply.rfind("ERR", 0) == 0 ? kExitError : kExitOk;
}

} // namespace orvane::ctl
