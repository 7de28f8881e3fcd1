/*
 * Carries out orvanectl's file operations with POSIX and Linux calls. An edit follows one path:
 * links are resolved, permission rules checked, a temporary file written and synced in the
 * target's own folder, the original read again and compared with the text the edit started from,
 * and a rename puts the new file in place. The cleanup of leftovers resolves the path and builds
 * the name prefix through the same helpers, so the naming in both must stay in step. Library
 * checks run in a forked child, and questions about other processes go through socket credentials
 * and /proc. No state is kept between calls.
 */
#include "tools/orvanectl/local_files.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "platform/user_paths.h"

namespace orvane::ctl {

namespace {

// Takes the code as an argument so that a caller can save errno before a later close or unlink
// changes it.
std::string SystemError(int code) {
    return std::strerror(code);
}

// Stops at one character, so "/" stays the root instead of becoming empty; "/opt/x//" becomes
// "/opt/x".
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/", and a bare name gives ".", so the
// result can be opened as a folder in each case.
std::string ParentOf(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// write may take fewer bytes than offered, so the loop goes on from where it stopped: if 4096 of
// 10000 bytes were taken, the next call offers 5904. On failure errno is left for the caller, who
// must read it before any other call.
bool WriteAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

} // namespace

// stat follows links: a link to a folder counts as a directory, a dangling one as missing. Any
// other stat failure, such as a parent folder that may not be searched, gives missing too.
PathKind KindOf(const std::string &path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return PathKind::missing;
    }
    return S_ISREG(info.st_mode) ? PathKind::file : S_ISDIR(info.st_mode) ? PathKind::directory : PathKind::other;
}

// The size is checked before reading and again during it, because the file can grow in between.
// After a failure text may hold the part already read, so the outcome decides whether it may be
// used.
ReadOutcome ReadWholeFile(const std::string &path, size_t maxBytes, std::string &text, std::string &error) {
    text.clear();
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe; the type
    // check below then turns the pipe away.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        int code = errno;
        error = SystemError(code);
        return code == ENOENT ? ReadOutcome::missing : code == EISDIR ? ReadOutcome::not_a_file : ReadOutcome::failed;
    }
    struct stat info {};
    // Examines the open descriptor, not the path, so the node tested is the node read. A folder
    // opens for reading without an error and is caught here.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        error = "not a regular file";
        return ReadOutcome::not_a_file;
    }
    if (static_cast<unsigned long long>(info.st_size) > maxBytes) {
        close(fd);
        error = "larger than " + std::to_string(maxBytes) + " bytes";
        return ReadOutcome::too_large;
    }
    char chunk[8192];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = SystemError(errno);
            close(fd);
            return ReadOutcome::failed;
        }
        if (got == 0) {
            break;
        }
        text.append(chunk, static_cast<size_t>(got));
        // The limit is inclusive: with maxBytes 100, a file of 100 bytes passes and one of 101
        // does not.
        if (text.size() > maxBytes) {
            close(fd);
            error = "larger than " + std::to_string(maxBytes) + " bytes";
            return ReadOutcome::too_large;
        }
    }
    close(fd);
    return ReadOutcome::ok;
}

namespace {

// Where a link leads, else the path itself.
std::string Resolved(const std::string &path) {
    // realpath fails for a missing file or a dangling link. The path then comes back unchanged,
    // and the stat in ReplaceFileContents reports the error.
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

std::string BaseName(const std::string &path) {
    size_t slash = path.rfind('/');
    return path.substr(slash == std::string::npos ? 0 : slash + 1);
}

// ".openvrpaths.vrpath.orvanectl-": then the writer's process ID, "-" and mkstemp's six letters.
std::string EditPrefix(const std::string &target) {
    // The base name in the prefix keeps the leftovers of different files in one folder apart.
    return "." + BaseName(target) + ".orvanectl-";
}

// The mask drops the file-type bits, so 0100644 prints as "0644"; four octal digits and the
// terminator fit in the buffer.
std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Root may write anything: it edits only what the home's owner could, as that user could.
bool RootMayWrite(const std::string &target, const struct stat &file, const std::string &home, std::string &error) {
    struct stat homeInfo {};
    // The home's owner is the yardstick for the checks below, so without a home that can be
    // examined nothing is edited.
    if (home.empty() || stat(home.c_str(), &homeInfo) != 0) {
        error = "as root, orvanectl edits a registry only in a home whose owner it can tell (HOME is " +
                (home.empty() ? std::string("not set") : home + ": " + SystemError(errno)) + ")";
        return false;
    }
    std::string folder = ParentOf(target);
    struct stat folderInfo {};
    if (stat(folder.c_str(), &folderInfo) != 0) {
        error = "cannot examine " + folder + " (" + SystemError(errno) + ")";
        return false;
    }
    // A folder's owner can replace the files in it, so a match on the file alone would not be
    // enough.
    for (auto [path, info] : {std::pair<std::string, const struct stat *>{target, &file}, {folder, &folderInfo}}) {
        if (info->st_uid != homeInfo.st_uid) {
            error = path + " belongs to user " + std::to_string(info->st_uid) + ", not to " + home + "'s owner (" +
                    std::to_string(homeInfo.st_uid) + "): run orvanectl as the user who runs SteamVR, without sudo";
            return false;
        }
    }
    // Reads the mode bits because access would say yes to root whatever they are: 0444 is refused,
    // 0644 passes.
    if ((file.st_mode & S_IWUSR) == 0) {
        error = "the file is read-only for its owner (mode " + ModeText(file.st_mode) + ")";
        return false;
    }
    if ((folderInfo.st_mode & S_IWUSR) == 0) {
        error = "its folder " + folder + " is read-only for its owner (mode " + ModeText(folderInfo.st_mode) + ")";
        return false;
    }
    return true;
}

} // namespace

// Until the rename the target is only read, so each earlier exit leaves it as it was, and those
// after mkostemp also unlink the temporary file. A missing file is refused, not created.
ReplaceOutcome ReplaceFileContents(const std::string &path, const std::string &before, const std::string &text,
                                   const std::string &home, std::string &error) {
    // A renamed file would replace a link itself: the edit goes to where it leads.
    std::string target = Resolved(path);
    struct stat info {};
    if (stat(target.c_str(), &info) != 0) {
        error = SystemError(errno);
        return ReplaceOutcome::refused;
    }
    if (geteuid() == 0) {
        if (!RootMayWrite(target, info, home, error)) {
            return ReplaceOutcome::refused;
        }
    } else if (access(target.c_str(), W_OK) != 0) {
        // Renaming over a file needs only the folder's write permission; a file the user made
        // read-only is respected, as Windows does.
        error = "the file is read-only for this user (" + SystemError(errno) + ")";
        return ReplaceOutcome::refused;
    }
    // The temporary file sits in the target's folder because rename cannot cross file systems. For
    // openvrpaths.vrpath and process 4321 the name is ".openvrpaths.vrpath.orvanectl-4321-XXXXXX",
    // with the X's filled in by mkostemp. RemoveLeftoverEdits reads the process ID back out of
    // this form.
    std::string temp = ParentOf(target) + "/" + EditPrefix(target) + std::to_string(getpid()) + "-XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot create a file beside it (" + SystemError(errno) + ")";
        return ReplaceOutcome::refused;
    }
    bool ok = WriteAll(fd, text);
    // Saved at once, since close and unlink may change errno; the value counts only when ok is
    // false.
    int code = errno;
    // mkostemp creates the file with mode 0600, so without this step other users who could read
    // the old file would be shut out after the rename.
    if (ok) {
        // Keep the file's mode, and its owner when root edits a user's file.
        fchmod(fd, info.st_mode & 07777);
        if (geteuid() == 0) {
            (void)!fchown(fd, info.st_uid, info.st_gid);
        }
        // The contents must reach the disk before the new name does, or a crash could leave the
        // target's name on an incomplete file.
        ok = fsync(fd) == 0;
        code = errno;
    }
    // close can report a late write error. It is taken up only when all went well so far, so an
    // earlier error keeps its own code.
    if (close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (ok) {
        // SteamVR rewrites the file in place while it runs: a change made since it was read
        // would be lost by the rename.
        std::string now;
        std::string problem;
        // One byte over the old size is enough to notice growth. With 100 bytes before, a file of
        // 101 is read and differs, and one of 102 comes back as too_large; both count as changed.
        if (ReadWholeFile(target, before.size() + 1, now, problem) != ReadOutcome::ok || now != before) {
            unlink(temp.c_str());
            return ReplaceOutcome::changed_meanwhile;
        }
    }
    if (ok && rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        code = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        error = "cannot write it (" + SystemError(code) + ")";
        return ReplaceOutcome::refused;
    }
    // The rename itself reaches the disk with the folder.
    int folder = open(ParentOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place, so a folder that cannot be opened or synced does not turn
    // the outcome into a failure.
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return ReplaceOutcome::replaced;
}

void RemoveLeftoverEdits(const std::string &path) {
    std::string target = Resolved(path);
    std::string folder = ParentOf(target);
    std::string prefix = EditPrefix(target);
    for (const std::string &name : ListFolder(folder)) {
        if (name.rfind(prefix, 0) != 0) {
            continue;
        }
        std::string rest = name.substr(prefix.size());
        std::string file = folder + "/" + name;
        struct stat info {};
        // lstat does not follow links, so a link that happens to bear such a name is left alone.
        if (lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        size_t dash = rest.find('-');
        bool gone = false;
        // Accepts digits, a dash and six more characters: "4321-a1B2c3" has its dash at 4 and a
        // length of 11, which is 4 + 7.
        if (dash != std::string::npos && dash > 0 && rest.size() == dash + 7 &&
            rest.find_first_not_of("0123456789") == dash) {
            // The writer is gone once its process is.
            long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
            // Signal 0 delivers nothing and only asks whether the process exists. EPERM means it
            // runs under another user, so just ESRCH counts as gone. The INT_MAX bound keeps the
            // cast from turning the number into another process's ID.
            gone = pid > 0 && pid <= INT_MAX && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
        } else if (rest.size() == 6) {
            // Earlier versions named no process: no edit takes ten minutes.
            gone = info.st_mtime + 600 < time(nullptr);
        }
        if (gone) {
            unlink(file.c_str());
        }
    }
}

// Links are not consulted: "/a/link/../b" becomes "/a/b" wherever the link leads. If the working
// directory cannot be read, a relative path stays relative.
std::string AbsolutePath(const std::string &path) {
    std::filesystem::path full(path);
    if (!full.is_absolute()) {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof(cwd)) != nullptr) {
            full = std::filesystem::path(cwd) / full;
        }
    }
    return WithoutTrailingSlashes(full.lexically_normal().string());
}

bool SamePath(const std::string &a, const std::string &b) {
    // lexically_normal keeps a final slash ("/a/b/." becomes "/a/b/"), so it is stripped before
    // the comparison.
    auto normal = [](const std::string &path) {
        return WithoutTrailingSlashes(std::filesystem::path(path).lexically_normal().string());
    };
    return normal(a) == normal(b);
}

bool SameFolder(const std::string &a, const std::string &b) {
    struct stat left {};
    struct stat right {};
    // stat follows links on both sides. An inode number is unique only within its device, so both
    // fields must match.
    if (stat(a.c_str(), &left) == 0 && stat(b.c_str(), &right) == 0) {
        return left.st_dev == right.st_dev && left.st_ino == right.st_ino;
    }
    return SamePath(a, b);
}

std::string HomeFolder() {
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    const char *home = std::getenv("HOME");
    return home != nullptr ? home : "";
}

std::string RegistryOverride() {
    std::string file;
    return platform::PathRegistryOverride(file) ? file : std::string();
}

std::string ExecutableFolder() {
    char buffer[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length.
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0) {
        return ".";
    }
    return ParentOf(std::string(buffer, static_cast<size_t>(length)));
}

std::string UserRegistryBase() {
    std::string directory;
    return platform::UserConfigDirectory(directory) ? directory : std::string();
}

// Names come in the order readdir yields them, unsorted. An empty result can mean an empty folder
// or an unreadable one.
std::vector<std::string> ListFolder(const std::string &path) {
    std::vector<std::string> names;
    DIR *folder = opendir(path.c_str());
    if (folder == nullptr) {
        return names;
    }
    while (dirent *entry = readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(folder);
    return names;
}

// Returns the link's text as stored, which may be relative to the link's own folder; nothing is
// resolved.
std::string LinkTarget(const std::string &path) {
    char buffer[PATH_MAX];
    ssize_t length = readlink(path.c_str(), buffer, sizeof(buffer) - 1);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

bool CanReadWrite(const std::string &path) {
    return access(path.c_str(), R_OK | W_OK) == 0;
}

bool LibraryLoads(const std::string &path, std::string &problem, bool &checked) {
    checked = false;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        problem = SystemError(errno);
        return false;
    }
    pid_t child = fork();
    if (child < 0) {
        problem = SystemError(errno);
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (child == 0) {
        // The loader resolves every needed library and symbol version here; the library's own
        // start-up code runs too, but only in this child, which ends at once.
        close(fds[0]);
        void *handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (handle == nullptr) {
            const char *reason = dlerror();
            std::string text = reason != nullptr ? reason : "dlopen failed";
            (void)!write(fds[1], text.data(), text.size());
            // _exit skips the exit handlers and stdio buffers inherited from the parent, which
            // would otherwise run or be flushed a second time.
            _exit(1);
        }
        _exit(0);
    }
    // While the parent held this end open, read would never see the end of the pipe after the
    // child exits.
    close(fds[1]);
    std::string output;
    // A child that hangs (a loader lock held by another thread at the fork) is not waited for.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        // The time left is worked out anew each round, so output in pieces or interrupted calls do
        // not stretch the ten seconds.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd ready{fds[0], POLLIN, 0};
        int polled = poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            break;
        }
        char chunk[512];
        ssize_t got = read(fds[0], chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Nothing more will come from the child. The zeroed deadline is the mark by which the code
        // after the loop tells this ending from a timeout.
        if (got <= 0) {
            deadline = {};
            break;
        }
        output.append(chunk, static_cast<size_t>(got));
    }
    bool finished = deadline == std::chrono::steady_clock::time_point{};
    close(fds[0]);
    // A hung child must be killed before waitpid, which would otherwise block for as long as it
    // hangs. The wait itself is still needed to reap it.
    if (!finished) {
        kill(child, SIGKILL);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!finished) {
        problem = "the check did not finish";
        return false;
    }
    // Set only once the child has ended by itself, so the earlier returns of false carry no
    // verdict on the library.
    checked = true;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return true;
    }
    // The loader's own text comes first. Without it, a signal means that the library's start-up
    // code or the loader crashed the child.
    problem = !output.empty()       ? output
              : WIFSIGNALED(status) ? "loading it ended the process (signal " + std::to_string(WTERMSIG(status)) + ")"
                                    : "it does not load";
    return false;
}

long PeerProcessId(intptr_t handle) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    // The credentials were recorded when the connection was made, so the process may have ended
    // since.
    if (handle < 0 || getsockopt(static_cast<int>(handle), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        return 0;
    }
    return static_cast<long>(credentials.pid);
}

TreeOfProcess FileTreeOf(long pid, bool &hasRunHost) {
    hasRunHost = false;
    std::string proc = "/proc/" + std::to_string(pid);
    struct stat ours {};
    struct stat theirs {};
    if (pid <= 0 || stat("/proc/self/ns/mnt", &ours) != 0 || stat((proc + "/ns/mnt").c_str(), &theirs) != 0) {
        return TreeOfProcess::unknown;
    }
    // The namespace entry's device and inode identify the mount namespace, so equal pairs mean a
    // shared tree.
    if (ours.st_dev == theirs.st_dev && ours.st_ino == theirs.st_ino) {
        return TreeOfProcess::same;
    }
    struct stat runHost {};
    // Going through the process's "root" entry looks up the path in that process's tree, not in
    // this one.
    hasRunHost = stat((proc + "/root/run/host").c_str(), &runHost) == 0 && S_ISDIR(runHost.st_mode);
    return TreeOfProcess::other;
}

} // namespace orvane::ctl
