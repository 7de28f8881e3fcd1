// The file-system operations of orvanectl's register, unregister and doctor commands. Paths
// are UTF-8 text on both platforms (SteamVR's JSON files hold UTF-8); the Windows side converts
// them to the system's wide paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::ctl {

#ifdef _WIN32
inline constexpr char kSeparator = '\\';
inline constexpr bool kWindowsPaths = true;
inline constexpr const char *kLibraryRelativePath = "bin\\win64\\driver_OrvaneProximity.dll";
inline constexpr const char *kDaemonConfigRelativePath = "bin\\win64\\orvane_halolight_ctl.conf";
#else
inline constexpr char kSeparator = '/';
inline constexpr bool kWindowsPaths = false;
inline constexpr const char *kLibraryRelativePath = "bin/linux64/driver_OrvaneProximity.so";
inline constexpr const char *kDaemonConfigRelativePath = "bin/linux64/orvane_halolight_ctl.conf";
#endif

enum class PathKind { missing, file, directory, other };

PathKind KindOf(const std::string &path);

enum class ReadOutcome { ok, missing, not_a_file, too_large, failed };

// Reads a whole regular file of at most maxBytes. `error` says why not.
ReadOutcome ReadWholeFile(const std::string &path, size_t maxBytes, std::string &text, std::string &error);

// Writes `text` to a new file beside `path` and renames it over `path`, so that a crash leaves
// the old file or the new one. Refuses a file this user may not write; a symbolic link is
// followed and its target replaced. On failure `path` is untouched and the new file removed.
bool ReplaceFileContents(const std::string &path, const std::string &text, std::string &error);

// The absolute, lexically normal form of `path` (relative to the working directory), without a
// trailing separator; on Windows with backslashes.
std::string AbsolutePath(const std::string &path);

// Whether two absolute paths name the same folder as the platform compares paths: on Windows
// case-insensitively with either separator, on Linux byte for byte; trailing separators never
// count.
bool SamePath(const std::string &a, const std::string &b);

// The folder holding the running executable, without a trailing separator.
std::string ExecutableFolder();

// A command-line argument as UTF-8 (Windows passes the ANSI code page).
std::string ArgumentText(const std::string &argument);

// The folder that holds "openvr/openvrpaths.vrpath" for this user, as UTF-8; empty when unknown.
std::string UserRegistryBase();

// Entry names of a folder, without "." and ".."; empty when it cannot be read.
std::vector<std::string> ListFolder(const std::string &path);

// The target of a symbolic link; empty when `path` is not one.
std::string LinkTarget(const std::string &path);

// Whether this user may open the node for reading and writing, checked without opening it:
// opening the board's serial port toggles its reset lines.
bool CanReadWrite(const std::string &path);

// Loads the library in a child process and reports the loader's complaint, so that nothing of it
// runs in this process. False with `problem` when it does not load; `checked` is false when the
// check could not be made on this platform or failed by itself.
bool LibraryLoads(const std::string &path, std::string &problem, bool &checked);

// Linux: the process at the other end of a connected local socket; 0 when unknown (and on
// Windows, which has no container to tell).
long PeerProcessId(intptr_t handle);

enum class TreeOfProcess { same, other, unknown };

// Whether process `pid` sees another file-system tree than this process (another mount
// namespace, as in a container), and for another whether it has /run/host, the host's folders
// in SteamVR's container.
TreeOfProcess FileTreeOf(long pid, bool &hasRunHost);

} // namespace orvane::ctl
