/*
 * Resolves the temporary, configuration and registry paths from environment variables on POSIX
 * systems, and wraps open, fstat and unlink for text files. A lookup returns false when it has no
 * usable path and otherwise fills its reference argument. PathRegistryFile tries the override
 * first and then builds on UserConfigDirectory. PrivateTempDirectory::Open settles on a directory,
 * and its destructor removes the one Open had to create.
 */
#include "platform/user_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace orvane::platform {

namespace {

constexpr size_t kMaxDirectoryLength = 4095;

bool IsAbsolute(const char *value) {
    return value != nullptr && value[0] == '/';
}

// A directory of ours that nobody else may write into.
bool IsPrivateDirectory(const char *dir) {
    // lstat judges a link by itself, so a symbolic link named without a trailing slash fails the
    // directory test. The mask 022 covers the write bits of group and others: 0755 passes, 0775
    // leaves 020 and fails.
    struct stat info {};
    if (lstat(dir, &info) != 0) {
        return false;
    }
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 022) == 0;
}

// Takes over fd: the returned stream owns it, and it is closed here if fdopen fails. A negative fd
// gives null, so the result of open can be passed in directly.
std::FILE *Wrap(int fd, const char *mode) {
    if (fd < 0) {
        return nullptr;
    }
    std::FILE *file = fdopen(fd, mode);
    if (file == nullptr) {
        close(fd);
    }
    return file;
}

} // namespace

bool TemporaryFolder(std::string &folder) {
    const char *temp = std::getenv("TMPDIR");
    folder = IsAbsolute(temp) ? temp : "/tmp";
    if (folder.back() != '/') {
        folder += '/';
    }
    return true;
}

bool UserConfigDirectory(std::string &directory) {
    const char *config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the base directory rules say.
    if (IsAbsolute(config)) {
        directory = config;
    } else {
        const char *home = std::getenv("HOME");
        if (!IsAbsolute(home)) {
            return false;
        }
        directory = std::string(home) + "/.config";
    }
    // Trailing slashes go so that callers can append "/name"; the size test keeps a bare "/" from
    // becoming empty.
    while (directory.size() > 1 && directory.back() == '/') {
        directory.pop_back();
    }
    return directory.size() <= kMaxDirectoryLength;
}

bool PathRegistryOverride(std::string &file) {
    const char *value = std::getenv("VR_PATHREG_OVERRIDE");
    if (value == nullptr || value[0] == '\0') {
        return false;
    }
    file = value;
    return true;
}

bool PathRegistryFile(std::string &file) {
    if (PathRegistryOverride(file)) {
        return true;
    }
    std::string directory;
    if (!UserConfigDirectory(directory)) {
        return false;
    }
    file = directory + "/openvr/openvrpaths.vrpath";
    return true;
}

PrivateTempDirectory::~PrivateTempDirectory() {
    // created_ is set only after mkdtemp succeeds, so the runtime directory is never removed.
    // rmdir takes only an empty directory, so files inside must be deleted before this runs.
    if (!created_.empty()) {
        rmdir(created_.c_str());
    }
}

bool PrivateTempDirectory::Open() {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (IsAbsolute(runtime) && IsPrivateDirectory(runtime)) {
        path_ = runtime;
        if (path_.back() != '/') {
            path_ += '/';
        }
        return true;
    }
    const char *base = std::getenv("TMPDIR");
    std::string pattern = IsAbsolute(base) ? base : "/tmp";
    if (pattern.back() != '/') {
        pattern += '/';
    }
    pattern += "orvane-ipd-XXXXXX";
    // mkdtemp makes the directory 0700 under a name nobody could have predicted.
    if (mkdtemp(pattern.data()) == nullptr) {
        return false;
    }
    created_ = pattern;
    path_ = pattern + "/";
    return true;
}

std::FILE *OpenTextForRead(const std::string &path, bool noFollow) {
    // O_NONBLOCK keeps open from hanging on a FIFO that has no writer. O_NOFOLLOW refuses a link
    // only in the last path component.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (noFollow ? O_NOFOLLOW : 0);
    int fd = open(path.c_str(), flags);
    if (fd < 0) {
        return nullptr;
    }
    // Checking the open descriptor, not the path, ensures that the file tested is the file read.
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return Wrap(fd, "r");
}

std::FILE *CreateTextForWrite(const std::string &path) {
    // O_EXCL makes an existing name an error, so no file is ever overwritten; mode 0600 limits
    // access to the owner.
    return Wrap(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600), "w");
}

bool TooLongToStartFrom(const std::string &) {
    return false;
}

bool FileExists(const std::string &path) {
    struct stat info {};
    // A dangling link counts as existing, because lstat does not follow it.
    return lstat(path.c_str(), &info) == 0;
}

void DeleteFileQuietly(const std::string &path) {
    unlink(path.c_str());
}

} // namespace orvane::platform
