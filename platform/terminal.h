// The terminal a tool writes to: whether there is one, its size, a full-screen mode that is put
// back afterwards, and Ctrl-C as a request to stop rather than the end of the process.
#pragma once

#include <cstdio>

namespace orvane::platform {

// True when `file` is an interactive terminal (on Windows, a console).
bool IsTerminal(FILE *file);

// The terminal's width and height in characters; false when unknown.
bool TerminalSize(FILE *file, int &columns, int &rows);

// Prepares the terminal behind `file` for escape sequences (virtual-terminal processing on
// Windows) and keeps typed keys from being echoed into the screen (POSIX). False when the
// terminal cannot take escape sequences. LeaveScreenMode puts back what EnterScreenMode changed.
bool EnterScreenMode(FILE *file);
void LeaveScreenMode();

// From now on Ctrl-C (and a closed terminal or SIGTERM) only sets a flag.
void CatchInterrupt();
bool Interrupted();

} // namespace orvane::platform
