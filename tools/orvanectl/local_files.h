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

enum class ReplaceOutcome { replaced, changed_meanwhile, refused };

// Writes `text` to a new file beside `path` and renames it over `path`, so that a crash leaves
// the old file or the new one. A link is followed and its target replaced. `before` is the text
// the edit was made from: when the file no longer holds it just before the rename (another
// program wrote it meanwhile), nothing is written and the outcome is changed_meanwhile. A file
// the user made read-only is refused, by its mode bits; as root (Linux) so is a file or folder
// that does not belong to the owner of `home`, so that root never edits through another user's
// link. On failure `path` is untouched and the new file removed; `error` says why.
ReplaceOutcome ReplaceFileContents(const std::string &path, const std::string &before, const std::string &text,
                                   const std::string &home, std::string &error);

// Removes the new files that an earlier edit of `path` left beside it when its process ended
// mid-write; the files of an edit still running are kept.
void RemoveLeftoverEdits(const std::string &path);

// The absolute, lexically normal form of `path` (relative to the working directory), without a
// trailing separator; on Windows with backslashes.
std::string AbsolutePath(const std::string &path);

// Whether two absolute paths name the same folder as the platform compares paths, by their
// text alone: lexically normal (".", "..", doubled and trailing separators never count), on
// Windows case-insensitively with either separator, on Linux byte for byte.
bool SamePath(const std::string &a, const std::string &b);

// Whether two paths name one folder: the same file by identity (device and inode; the volume and
// file ID on Windows) when both exist, so that a link or another spelling is seen through; else
// SamePath.
bool SameFolder(const std::string &a, const std::string &b);

// The user's home folder ($HOME); empty on Windows.
std::string HomeFolder();

// The path registry file named by VR_PATHREG_OVERRIDE, as UTF-8; empty when it is not set.
std::string RegistryOverride();

// The folder holding the running executable, without a trailing separator.
std::string ExecutableFolder();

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
