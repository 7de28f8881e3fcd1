// Where the runtime's per-user files live, the driver's private temporary directory, and the
// file operations the IPD feature makes on them.
#pragma once

#include <cstdio>
#include <string>

namespace orvane::platform {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
inline constexpr const char *kLighthouseConsoleRelativePath = "\\tools\\lighthouse\\bin\\win64\\lighthouse_console.exe";
#else
inline constexpr char kPathSeparator = '/';
inline constexpr const char *kLighthouseConsoleRelativePath = "/tools/lighthouse/bin/linux64/lighthouse_console";
#endif

// The directory that holds "openvr/openvrpaths.vrpath", as UTF-8: LOCALAPPDATA on Windows,
// $XDG_CONFIG_HOME or ~/.config on Linux. False when it is unset, empty or too long.
bool UserConfigDirectory(std::string &directory);

// The path registry file named by the environment variable VR_PATHREG_OVERRIDE, which the
// runtime honours in place of the usual place. False when it is unset or empty.
bool PathRegistryOverride(std::string &file);

// The path registry file as the runtime finds it: the override, else
// UserConfigDirectory + "openvr" + "openvrpaths.vrpath". False when neither is known.
bool PathRegistryFile(std::string &file);

// The user's folder for temporary files, as UTF-8 and ending in the separator, however long its
// name: Windows' temporary path, else TMP or TEMP; $TMPDIR or /tmp on Linux.
bool TemporaryFolder(std::string &folder);

// A directory for temporary files that only this user can write, ending in the separator.
// Windows: GetTempPathW; its path is ASCII, for the lighthouse console, which reads paths in a
// code page we cannot know: the short (8.3) form of a name outside ASCII, else a new folder
// under ProgramData open to this user alone, removed again by the destructor. Linux: $XDG_RUNTIME_DIR when it is a
// private directory of ours, else a fresh directory made with mkdtemp, removed again by the destructor.
class PrivateTempDirectory {
public:
    PrivateTempDirectory() = default;
    ~PrivateTempDirectory();
    PrivateTempDirectory(const PrivateTempDirectory &) = delete;
    PrivateTempDirectory &operator=(const PrivateTempDirectory &) = delete;

    bool Open();
    const std::string &Path() const { return path_; }

private:
    std::string path_;
    std::string created_; // made by Open, removed when done
};

// Opens a text file for reading, close-on-exec and never blocking on a FIFO; only regular
// files are opened. With noFollow a symbolic link is refused. Null on failure.
std::FILE *OpenTextForRead(const std::string &path, bool noFollow);

// Creates a text file for writing (mode 0600). On Linux it must not exist yet and a symbolic
// link is never followed; on Windows an existing file is truncated. Null on failure.
std::FILE *CreateTextForWrite(const std::string &path);

bool FileExists(const std::string &path);

// Whether the system starts no program from this path: 260 characters or more on Windows, where
// only its short form may be started, when the volume has one.
bool TooLongToStartFrom(const std::string &path);

// Failures ignored: the file may simply not exist.
void DeleteFileQuietly(const std::string &path);

} // namespace orvane::platform
