/*
 * Opens the control page through a small local file that redirects to it, handed to xdg-open.
 * OpenInBrowser leaves the launcher's process id and the file's folder in two variables, which
 * ReapBrowserLaunch and EndBrowserLaunch later use to collect the process and remove the file.
 * Call EndBrowserLaunch before a second OpenInBrowser, which would overwrite both.
 */
#include "tools/orvanectl/ui_browser.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace orvane::ctl {

namespace {

pid_t launcher = -1;
std::string redirectFolder;

// A private folder: the user's runtime folder when there is one, else a fresh one under /tmp.
std::string PrivateFolder() {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string base = runtime != nullptr && runtime[0] == '/' ? runtime : "/tmp";
    std::string pattern = base + "/orvanectl-ui-XXXXXX";
    // mkdtemp fills in the X's in place, so `pattern` is the real path afterwards, and makes the
    // folder with mode 0700.
    if (mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    return pattern;
}

} // namespace

bool OpenInBrowser(const std::string &address, std::string &problem) {
    redirectFolder = PrivateFolder();
    if (redirectFolder.empty()) {
        problem = std::string("cannot make a private folder: ") + std::strerror(errno);
        return false;
    }
    std::string path = redirectFolder + "/open.html";
    // O_EXCL refuses a name that already exists, so the page goes into a new file.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // redirectFolder stays set on this and the later failures, so EndBrowserLaunch still removes
    // the folder.
    if (fd < 0) {
        problem = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string page =
        "<!DOCTYPE html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url=" + address +
        "\"><title>Orvane control page</title><a href=\"" + address + "\">Open the Orvane control page</a>\n";
    bool written = write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
    close(fd);
    if (!written) {
        problem = "cannot write " + path;
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The browser's chatter stays out of orvanectl's output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char program[] = "xdg-open";
    char *argv[] = {program, path.data(), nullptr};
    int error = posix_spawnp(&launcher, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so errno is not read here.
    if (error != 0) {
        launcher = -1;
        problem = std::string("cannot start xdg-open: ") + std::strerror(error);
        return false;
    }
    return true;
}

void ReapBrowserLaunch() {
    // WNOHANG gives 0 while the launcher still runs; clearing the id keeps later calls off a
    // reused one.
    if (launcher > 0 && waitpid(launcher, nullptr, WNOHANG) == launcher) {
        launcher = -1;
    }
}

void EndBrowserLaunch() {
    ReapBrowserLaunch();
    if (!redirectFolder.empty()) {
        unlink((redirectFolder + "/open.html").c_str());
        rmdir(redirectFolder.c_str());
        redirectFolder.clear();
    }
}

} // namespace orvane::ctl
