/*
 * Quiets standard input for a full-screen display and turns stop signals into a flag that the
 * caller polls. EnterScreenMode leaves the old input settings in file-level variables for
 * LeaveScreenMode, and the handler installed by CatchInterrupt shares just one atomic with
 * Interrupted.
 */
#include "platform/terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>

namespace orvane::platform {

namespace {

std::atomic<bool> g_interrupted{false};
bool g_saved = false;
termios g_savedInput{};

void OnInterrupt(int) {
    g_interrupted.store(true);
}

} // namespace

std::vector<std::string> CommandLineArguments(int argc, char **argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

void UseUtf8Console() {}

bool IsTerminal(FILE *file) {
    return file != nullptr && isatty(fileno(file)) == 1;
}

bool TerminalSize(FILE *file, int &columns, int &rows) {
    winsize size{};
    // A terminal that reports zero columns or rows counts as one of unknown size.
    if (file == nullptr || ioctl(fileno(file), TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
        return false;
    }
    columns = size.ws_col;
    rows = size.ws_row;
    return true;
}

bool EnterScreenMode(FILE *file) {
    if (!IsTerminal(file)) {
        return false;
    }
    // Success depends on the output terminal alone; redirected input is simply left as it is.
    // While g_saved is set, another call must not overwrite the saved settings with the quiet
    // ones.
    if (!g_saved && isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &g_savedInput) == 0) {
        termios quiet = g_savedInput;
        // ISIG is left alone, so Ctrl-C still raises SIGINT and reaches OnInterrupt.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
        g_saved = tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
    }
    return true;
}

void LeaveScreenMode() {
    if (g_saved) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_savedInput);
        g_saved = false;
    }
}

void CatchInterrupt() {
    struct sigaction action {};
    // Without SA_RESTART in the flags, a blocking read can return early with EINTR.
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
    // A reader that goes away (a pipe into head) ends the watch with a failed write, not a signal.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
}

bool Interrupted() {
    return g_interrupted.load();
}

} // namespace orvane::platform
