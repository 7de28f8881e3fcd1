// The terminal a tool writes to: whether there is one, its size, a full-screen mode that is put
// back afterwards, and Ctrl-C as a request to stop rather than the end of the process.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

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

// The program's arguments (without its name) as UTF-8: on Windows from the wide command line,
// since argv holds them in the ANSI code page.
std::vector<std::string> CommandLineArguments(int argc, char **argv);

// Makes the console show the program's UTF-8 output as such (Windows), and puts the console's
// code page back at exit.
void UseUtf8Console();

// From now on Ctrl-C (and a closed terminal or SIGTERM) only sets a flag.
void CatchInterrupt();
bool Interrupted();

} // namespace orvane::platform
