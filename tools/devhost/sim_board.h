// The devhost's simulated Halolight board: WLED on a pty (serial) or on loopback (network), found
// by the test driver through the environment, and its strip drawn in the terminal.
#pragma once

#include <string>
#include <vector>

namespace orvane::devhost {

enum class SimBoardKind { Serial, Network };

// Starts the board and sets the environment the test driver reads when it is loaded, so call it
// before loading the driver. `settings` receives the Halolight settings that point at the board,
// as KEY=VALUE. With `wledPorts` a network board listens at WLED's own ports (80 for HTTP, 4048
// for DDP), where the shipped driver looks. False with `error` when the board could not be made.
bool StartSimulatedBoard(SimBoardKind kind, std::vector<std::string> &settings, std::string &error,
                         bool wledPorts = false);

// Serial: unplugs the board, or plugs it back in (a replugged board shows its own state until the
// driver restores it). Network: the board loses power and reboots. Returns what happened.
std::string ToggleSimulatedBoard();

// Stops drawing and removes the board.
void StopSimulatedBoard();

// The strip as coloured terminal cells lit as the board lights them: each LED's value scaled by the
// board's brightness (0..255), followed by the light level and what the board shows.
std::string DrawStrip(const unsigned char *rgb, size_t leds, int brightness, const std::string &note);

// The sRGB encoding of a linear light share 0..1.
double SrgbFromLinear(double light);

} // namespace orvane::devhost
