/*
 * Carries out register, unregister and doctor on this machine. RunToolCommand checks the word
 * count and hands doctor to RunDoctor, the other two to EditRegistry. EditRegistry settles on one
 * driver folder, then has EditRegistryFile change the user's path registry and, where there is
 * one, that of Steam's Flatpak app. Each file edit is a read, a change in memory and a replace
 * that notices if the file changed in between. Folders and registry places come in through
 * ToolEnvironment, which DefaultToolEnvironment fills for the real system.
 */
#include "tools/orvanectl/tool_commands.h"

#include <algorithm>

#include "tools/orvanectl/container_view.h"
#include "tools/orvanectl/doctor.h"
#include "tools/orvanectl/driver_folder.h"
#include "tools/orvanectl/local_files.h"
#include "tools/orvanectl/orvanectl.h"
#include "tools/orvanectl/vrpath_registry.h"

namespace orvane::ctl {

// The header has to be included above these: its extern declarations give them external linkage,
// which a const array at namespace scope would otherwise not have.
const char kRegisterUsage[] = "orvanectl register [DRIVER_DIR]    add the driver folder to SteamVR's drivers";
const char kUnregisterUsage[] = "orvanectl unregister [DRIVER_DIR]  remove it from SteamVR's drivers";
const char kDoctorUsage[] = "orvanectl doctor [DRIVER_DIR]      check the installation and the running driver";

namespace {

// Any word but the first two gets doctor's usage, so the caller must have passed IsToolCommand
// first.
const char *UsageOf(const std::string &command) {
    return command == "register" ? kRegisterUsage : command == "unregister" ? kUnregisterUsage : kDoctorUsage;
}

// The folder given, made absolute, or the installed one found from orvanectl's own place.
bool ResolveFolder(const std::string &given, const ToolEnvironment &environment, std::string &folder, FILE *err) {
    if (!given.empty()) {
        folder = AbsolutePath(given);
        return true;
    }
    folder = FindInstalledDriverFolder(environment.executableFolder);
    if (!folder.empty()) {
        return true;
    }
    std::string looked;
    for (const std::string &candidate : DriverFolderCandidates(environment.executableFolder)) {
        looked += (looked.empty() ? "" : ", ") + candidate;
    }
    std::fprintf(err, "orvanectl: no installed %s folder found beside orvanectl (looked in %s); give DRIVER_DIR\n",
                 kDriverName, looked.c_str());
    return false;
}

// Whether `folder` may be registered: a driver folder of ours, with its library.
bool CheckFolderToRegister(const std::string &folder, FILE *err) {
    std::string detail;
    // `detail` changes its meaning with the result: the reason for a broken manifest, the other
    // driver's name for `other`. Only `ours` goes on to the library check.
    switch (ReadManifest(folder, detail)) {
    case ManifestState::missing:
        std::fprintf(err, "orvanectl: %s holds no %s: not a SteamVR driver folder\n", folder.c_str(),
                     kManifestFileName);
        return false;
    case ManifestState::broken:
        std::fprintf(err, "orvanectl: cannot use %s: %s\n", JoinPath(folder, kManifestFileName).c_str(),
                     detail.c_str());
        return false;
    case ManifestState::other:
        std::fprintf(err, "orvanectl: %s is the folder of another driver (\"%s\"), not of %s: give the %s folder\n",
                     folder.c_str(), detail.c_str(), kDriverName, kDriverName);
        return false;
    case ManifestState::ours:
        break;
    }
    std::string library = JoinPath(folder, kLibraryRelativePath);
    if (KindOf(library) != PathKind::file) {
        std::fprintf(err, "orvanectl: %s holds no %s: reinstall the driver, or give the folder it is in\n",
                     folder.c_str(), kLibraryRelativePath);
        return false;
    }
    return true;
}

// SteamVR rewrites the registry while it runs; an edit that meets a change is made again on the
// new text, this many times.
constexpr int kEditAttempts = 3;

// `done` also covers a file that needed no change. `failed` has already printed its reason, while
// `missing` prints nothing, because whether that is an error depends on the action and on the
// other registry.
enum class FileEdit { done, missing, failed };

// Adds or removes `folder` in the registry file at `path`; `forms` are every path register lists
// for the same folder, none of which counts as another copy of the driver.
FileEdit EditRegistryFile(const std::string &path, const std::string &folder, const std::vector<std::string> &forms,
                          EditAction action, const std::string &given, const ToolEnvironment &environment, FILE *out,
                          FILE *err) {
    bool add = action == EditAction::add;
    EntryTests tests;
    // The folder in any spelling or through any link, and for unregister the very text given.
    tests.same = [&](const std::string &entry) { return SameFolder(entry, folder) || (!add && entry == given); };
    // The forms are excluded first because each may hold our manifest: without that, adding the
    // second form of a folder could take out the first one just written as if it were another
    // copy.
    tests.otherCopy = [&](const std::string &entry) {
        if (std::any_of(forms.begin(), forms.end(), [&](const std::string &form) { return SameFolder(entry, form); })) {
            return false;
        }
        std::string detail;
        return ReadManifest(entry, detail) == ManifestState::ours;
    };
    // Each try starts from a fresh read, with `edited` and `replaced` declared inside the loop so
    // that nothing carries over from a try that was overtaken.
    for (int attempt = 0; attempt < kEditAttempts; ++attempt) {
        std::string text;
        std::string problem;
        ReadOutcome read = ReadWholeFile(path, kMaxJsonFileBytes, text, problem);
        // Returned before any cleaning up or writing, so a registry that does not exist is not
        // created here.
        if (read == ReadOutcome::missing) {
            return FileEdit::missing;
        }
        if (read != ReadOutcome::ok) {
            std::fprintf(err, "orvanectl: cannot read %s: %s\n", path.c_str(), problem.c_str());
            return FileEdit::failed;
        }
        if (attempt == 0) {
            RemoveLeftoverEdits(path);
        }
        std::string edited;
        std::vector<std::string> replaced;
        EditOutcome outcome = EditExternalDrivers(text, folder, action, tests, edited, problem, replaced);
        if (outcome == EditOutcome::refused) {
            std::fprintf(err, "orvanectl: left %s as it is: %s\n", path.c_str(), problem.c_str());
            return FileEdit::failed;
        }
        // The file is not rewritten when the edit changes nothing, so registering twice succeeds
        // both times.
        if (outcome == EditOutcome::unchanged) {
            std::fprintf(out, add ? "%s is registered already in %s\n" : "%s is not registered in %s\n", folder.c_str(),
                         path.c_str());
            return FileEdit::done;
        }
        // `text` goes along as the content the edit was based on, so that another program's change
        // in the meantime is reported and not overwritten. The continue belongs to the for loop
        // and uses up one of the three tries.
        switch (ReplaceFileContents(path, text, edited, environment.homeFolder, problem)) {
        case ReplaceOutcome::changed_meanwhile:
            continue;
        case ReplaceOutcome::refused:
            std::fprintf(err, "orvanectl: cannot update %s: %s\n", path.c_str(), problem.c_str());
            return FileEdit::failed;
        case ReplaceOutcome::replaced:
            break;
        }
        // Reported only after the replace succeeded, so the user is not told of a removal that did
        // not reach the file.
        for (const std::string &other : replaced) {
            // Two folders of one driver: SteamVR would load one of them, maybe the old one.
            std::fprintf(out, "took out the other copy of the driver, %s\n", other.c_str());
        }
        std::fprintf(out, add ? "registered %s in %s; restart SteamVR to load it\n" : "unregistered %s from %s\n",
                     folder.c_str(), path.c_str());
        return FileEdit::done;
    }
    std::fprintf(err,
                 "orvanectl: left %s as it is: another program kept changing it while orvanectl edited it; close "
                 "SteamVR first, then try again\n",
                 path.c_str());
    return FileEdit::failed;
}

// Works in a fixed order: find the folder, check it when adding, find the registry, edit, then
// judge both results together. Nothing is written until the first three steps have passed.
int EditRegistry(EditAction action, const std::string &given, const ToolEnvironment &environment, FILE *out,
                 FILE *err) {
    std::string folder;
    if (!ResolveFolder(given, environment, folder, err)) {
        return kExitError;
    }
    bool add = action == EditAction::add;
    // A folder that is gone can still be unregistered.
    if (add && !CheckFolderToRegister(folder, err)) {
        return kExitError;
    }
    std::string path = RegistryFileOf(environment);
    if (path.empty()) {
        std::fprintf(err, "orvanectl: cannot tell where SteamVR's path registry is (%s is not set)\n",
                     kWindowsPaths ? "LOCALAPPDATA" : "HOME");
        return kExitError;
    }
    // A folder under the system's /usr is also listed as SteamVR's container sees it.
    const std::vector<std::string> forms = RegisteredForms(folder, environment.homeFolder);
    FileEdit edit = FileEdit::done;
    // Each form is a separate read and replace of the same file. The first result other than
    // `done` ends the loop, and forms written before it stay in the file.
    for (const std::string &form : forms) {
        edit = EditRegistryFile(path, form, forms, action, given, environment, out, err);
        if (edit != FileEdit::done) {
            break;
        }
    }
    // Steam's Flatpak app keeps a registry of its own.
    std::string flatpak =
        environment.flatpakRegistryBase.empty() ? std::string() : RegistryFilePath(environment.flatpakRegistryBase);
    // A path equal to the main registry counts as missing, so one file is not edited twice. This
    // edit runs whatever the first one gave, and it lists the folder itself without the
    // container's forms.
    FileEdit flatpakEdit = flatpak.empty() || flatpak == path
                               ? FileEdit::missing
                               : EditRegistryFile(flatpak, folder, {folder}, action, given, environment, out, err);
    // One failure makes the whole command fail even if the other file was edited. One missing file
    // beside one done is a success; only when both are missing does the action decide: unregister
    // has nothing to do and returns 0, register returns 1.
    if (edit == FileEdit::failed || flatpakEdit == FileEdit::failed) {
        return kExitError;
    }
    if (edit == FileEdit::missing && flatpakEdit == FileEdit::missing) {
        if (!add) {
            std::fprintf(out, "nothing to do: there is no path registry at %s\n", path.c_str());
            return kExitOk;
        }
        std::fprintf(err,
                     "orvanectl: there is no path registry at %s: SteamVR writes it when it first runs; start "
                     "SteamVR once, close it, then register again\n",
                     path.c_str());
        return kExitError;
    }
    if (add) {
        std::string inside;
        // Asked only when the main registry took the folder. The warning and the note below go to
        // `err` but leave the exit code at 0, since the registration itself is done.
        if (edit == FileEdit::done &&
            ViewFromContainer(folder, environment.homeFolder, inside) == ContainerView::hidden) {
            std::fprintf(err,
                         "orvanectl: warning: SteamVR's container (the Steam Linux Runtime, where SteamVR runs its "
                         "server) cannot see %s: it sees only your home, /tmp and the system's /usr; put the driver "
                         "folder under your home (for example ~/.local/share) and register it from there\n",
                         folder.c_str());
        }
        std::string app = JoinPath(environment.homeFolder, kFlatpakAppFolder);
        // The slash is part of the comparison so that a sibling with a longer name does not pass:
        // with app "/h/app", "/h/app/x" lies inside and "/h/app2/x" does not.
        if (flatpakEdit == FileEdit::done && folder.compare(0, app.size() + 1, app + "/") != 0) {
            std::fprintf(err,
                         "orvanectl: note: Steam's Flatpak app sees %s only when it lies under %s or is opened to "
                         "it: flatpak override --user --filesystem=\"%s\":ro com.valvesoftware.Steam\n",
                         folder.c_str(), app.c_str(), folder.c_str());
        }
    }
    return kExitOk;
}

} // namespace

bool IsToolCommand(const std::vector<std::string> &args) {
    return !args.empty() && (args[0] == "register" || args[0] == "unregister" || args[0] == "doctor");
}

// Reads args[0] untested, so call it only after IsToolCommand returned true. --help counts only as
// the sole argument; with more than two words the line is a usage error, exit 3.
int RunToolCommand(const std::vector<std::string> &args, const ToolEnvironment &environment, FILE *out, FILE *err) {
    const std::string &command = args[0];
    if (args.size() == 2 && (args[1] == "--help" || args[1] == "-h")) {
        std::fprintf(out, "usage: %s\n", UsageOf(command));
        return kExitOk;
    }
    if (args.size() > 2) {
        std::fprintf(err, "orvanectl: %s takes at most one DRIVER_DIR\nusage: %s\n", command.c_str(), UsageOf(command));
        return kExitUsage;
    }
    std::string given = args.size() == 2 ? args[1] : std::string();
    if (command == "doctor") {
        std::string folder;
        // Unlike register, doctor does not stop here when no folder is given: the empty string
        // goes on to RunDoctor.
        if (!given.empty()) {
            folder = AbsolutePath(given);
        }
        return RunDoctor(environment, folder, out);
    }
    return EditRegistry(command == "register" ? EditAction::add : EditAction::remove, given, environment, out, err);
}

std::string RegistryFileOf(const ToolEnvironment &environment) {
    // The override wins even when registryBase is unknown. It does not touch the Flatpak registry,
    // which EditRegistry derives from its own base.
    if (!environment.registryOverride.empty()) {
        return environment.registryOverride;
    }
    return environment.registryBase.empty() ? std::string() : RegistryFilePath(environment.registryBase);
}

ToolEnvironment DefaultToolEnvironment(const char *endpointName) {
    ToolEnvironment environment;
    environment.registryBase = UserRegistryBase();
    environment.registryOverride = RegistryOverride();
    environment.homeFolder = HomeFolder();
    // Left empty on Windows or without a home folder, which makes EditRegistry skip the Flatpak
    // registry.
    if (!kWindowsPaths && !environment.homeFolder.empty()) {
        environment.flatpakRegistryBase =
            JoinPath(JoinPath(AbsolutePath(environment.homeFolder), kFlatpakAppFolder), ".config");
    }
    environment.executableFolder = ExecutableFolder();
    environment.endpointName = endpointName;
    // On Windows these keep the struct's defaults, so the shared object and device checks stay off
    // and the system folders empty.
    if (!kWindowsPaths) {
        environment.resolveSharedObjects = true;
        environment.deviceChecks = true;
        environment.sysfsRoot = "/sys";
        environment.devRoot = "/dev";
        environment.udevRuleFolders = {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d",
                                       "/lib/udev/rules.d"};
    }
    return environment;
}

} // namespace orvane::ctl
