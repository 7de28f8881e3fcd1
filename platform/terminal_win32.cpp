/*
 * Switches a console to escape sequences and UTF-8 output, and turns control events into a flag.
 * EnterScreenMode keeps the handle and old mode until the caller runs LeaveScreenMode, whereas the
 * old code page comes back through atexit. The system runs the control handler on a separate
 * thread, so it shares just an atomic with Interrupted.
 */
#include "platform/terminal.h"

#include <io.h>
#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <cstdlib>

#include "platform/wide_text_win32.h"

namespace orvane::platform {

namespace {

std::atomic<bool> g_interrupted{false};
HANDLE g_screen = INVALID_HANDLE_VALUE;
DWORD g_savedMode = 0;

HANDLE HandleOf(FILE *file) {
    return file == nullptr ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

// For Ctrl-C and Ctrl-Break, TRUE stops the default handler, which would end the process; FALSE
// passes other events, such as logoff, to the next handler.
BOOL WINAPI OnControl(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        g_interrupted.store(true);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

std::vector<std::string> CommandLineArguments(int, char **) {
    std::vector<std::string> args;
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return args;
    }
    // Element 0 is the program's name, which callers do not want.
    for (int i = 1; i < count; ++i) {
        args.push_back(Utf8FromWide(wide[i]));
    }
    // The array and its strings are a single block, so one call frees them all.
    LocalFree(wide);
    return args;
}

namespace {

UINT g_savedCodePage = 0;

void RestoreCodePage() {
    SetConsoleOutputCP(g_savedCodePage);
}

} // namespace

void UseUtf8Console() {
    UINT current = GetConsoleOutputCP();
    if (current == 0 || current == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) {
        return; // no console, or one that shows UTF-8 already
    }
    // Saved only after a successful switch; a later call that finds UTF-8 active returns above and
    // keeps this value.
    g_savedCodePage = current;
    std::atexit(RestoreCodePage);
}

// A console answers GetConsoleMode; the NUL device, which _isatty also calls a terminal, does not.
bool IsTerminal(FILE *file) {
    DWORD mode = 0;
    HANDLE handle = HandleOf(file);
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

bool TerminalSize(FILE *file, int &columns, int &rows) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(HandleOf(file), &info)) {
        return false;
    }
    // The window's edges are inclusive, so Left 0 and Right 119 make 120 columns. The buffer's own
    // size would count scrollback too.
    columns = info.srWindow.Right - info.srWindow.Left + 1;
    rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    return columns > 0 && rows > 0;
}

bool EnterScreenMode(FILE *file) {
    HANDLE handle = HandleOf(file);
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) {
        return false;
    }
    if (!SetConsoleMode(handle, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
        return false; // a console before Windows 10 takes no escape sequences
    }
    // Stored only once the new mode is in force, so a refused console gives LeaveScreenMode
    // nothing to restore.
    g_screen = handle;
    g_savedMode = mode;
    return true;
}

void LeaveScreenMode() {
    if (g_screen != INVALID_HANDLE_VALUE) {
        SetConsoleMode(g_screen, g_savedMode);
        g_screen = INVALID_HANDLE_VALUE;
    }
}

void CatchInterrupt() {
    SetConsoleCtrlHandler(OnControl, TRUE);
}

bool Interrupted() {
    return g_interrupted.load();
}

} // namespace orvane::platform
