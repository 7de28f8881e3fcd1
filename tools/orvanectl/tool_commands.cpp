#include "tools/orvanectl/tool_commands.h"

#include <algorithm>
#include <cstdlib>

#include "tools/orvanectl/container_view.h"
#include "tools/orvanectl/doctor.h"
#include "tools/orvanectl/driver_folder.h"
#include "tools/orvanectl/local_files.h"
#include "tools/orvanectl/orvanectl.h"
#include "tools/orvanectl/vrpath_registry.h"

namespace orvane::ctl {

const char kRegisterUsage[] = "orvanectl register [DRIVER_DIR]    add the driver folder to SteamVR's drivers";
const char kUnregisterUsage[] = "orvanectl unregister [DRIVER_DIR]  remove it from SteamVR's drivers";
const char kDoctorUsage[] = "orvanectl doctor [DRIVER_DIR]      check the installation and the running driver";

namespace {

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

enum class FileEdit { done, missing, failed };

// Adds or removes every form of `folder` in one registry file.
FileEdit EditRegistryFile(const std::string &path, const std::vector<std::string> &forms, EditAction action, FILE *out,
                          FILE *err) {
    bool add = action == EditAction::add;
    std::string text;
    std::string problem;
    ReadOutcome read = ReadWholeFile(path, kMaxJsonFileBytes, text, problem);
    if (read == ReadOutcome::missing) {
        return FileEdit::missing;
    }
    if (read != ReadOutcome::ok) {
        std::fprintf(err, "orvanectl: cannot read %s: %s\n", path.c_str(), problem.c_str());
        return FileEdit::failed;
    }
    bool changed = false;
    for (const std::string &form : forms) {
        std::string edited;
        EditOutcome outcome = EditExternalDrivers(text, form, action, edited, problem);
        if (outcome == EditOutcome::refused) {
            std::fprintf(err, "orvanectl: left %s as it is: %s\n", path.c_str(), problem.c_str());
            return FileEdit::failed;
        }
        if (outcome == EditOutcome::unchanged) {
            std::fprintf(out, add ? "%s is registered already in %s\n" : "%s is not registered in %s\n", form.c_str(),
                         path.c_str());
        } else {
            text = edited;
            changed = true;
        }
    }
    if (changed && !ReplaceFileContents(path, text, problem)) {
        std::fprintf(err, "orvanectl: cannot update %s: %s\n", path.c_str(), problem.c_str());
        return FileEdit::failed;
    }
    if (changed) {
        for (const std::string &form : forms) {
            std::fprintf(out, add ? "registered %s in %s; restart SteamVR to load it\n" : "unregistered %s from %s\n",
                         form.c_str(), path.c_str());
        }
    }
    if (add) {
        // Two folders of one driver: SteamVR loads one of them, maybe the old one.
        RegistryContents contents;
        if (ParseRegistry(text, contents, problem)) {
            for (const std::string &other : contents.externalDrivers) {
                std::string detail;
                bool ownForm = std::any_of(forms.begin(), forms.end(),
                                           [&](const std::string &form) { return SamePath(other, form); });
                if (!ownForm && ReadManifest(other, detail) == ManifestState::ours) {
                    std::fprintf(err, "orvanectl: %s is registered too; remove it with: orvanectl unregister \"%s\"\n",
                                 other.c_str(), other.c_str());
                }
            }
        }
    }
    return FileEdit::done;
}

int EditRegistry(EditAction action, const std::string &given, const ToolEnvironment &environment, FILE *out,
                 FILE *err) {
    std::string folder;
    if (!ResolveFolder(given, environment, folder, err)) {
        return kExitError;
    }
    bool add = action == EditAction::add;
    // A folder that is gone can still be unregistered.
    if (add) {
        std::string detail;
        ManifestState manifest = ReadManifest(folder, detail);
        if (manifest == ManifestState::missing) {
            std::fprintf(err, "orvanectl: %s holds no %s: not a SteamVR driver folder\n", folder.c_str(),
                         kManifestFileName);
            return kExitError;
        }
        if (manifest == ManifestState::broken) {
            std::fprintf(err, "orvanectl: cannot use %s: %s\n", JoinPath(folder, kManifestFileName).c_str(),
                         detail.c_str());
            return kExitError;
        }
    }
    if (environment.registryBase.empty()) {
        std::fprintf(err, "orvanectl: cannot tell where SteamVR's path registry is (%s is not set)\n",
                     kWindowsPaths ? "LOCALAPPDATA" : "HOME");
        return kExitError;
    }
    const std::vector<std::string> forms = RegisteredForms(folder, environment.home);
    std::string path = RegistryFilePath(environment.registryBase);
    FileEdit edit = EditRegistryFile(path, forms, action, out, err);
    // Steam's Flatpak app keeps a registry of its own.
    std::string flatpak =
        environment.flatpakRegistryBase.empty() ? std::string() : RegistryFilePath(environment.flatpakRegistryBase);
    FileEdit flatpakEdit = flatpak.empty() ? FileEdit::missing : EditRegistryFile(flatpak, {folder}, action, out, err);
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
        ContainerView view = ViewFromContainer(folder, environment.home, inside);
        if (edit == FileEdit::done && view == ContainerView::hidden) {
            std::fprintf(err,
                         "orvanectl: warning: SteamVR's container (the Steam Linux Runtime, where SteamVR runs its "
                         "server) cannot see %s: it sees only your home, /tmp and the system's /usr; put the driver "
                         "folder under your home (for example ~/.local/share) and register it from there\n",
                         folder.c_str());
        }
        std::string app = JoinPath(environment.home, kFlatpakAppFolder);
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
    std::string given = args.size() == 2 ? ArgumentText(args[1]) : std::string();
    if (command == "doctor") {
        std::string folder;
        if (!given.empty()) {
            folder = AbsolutePath(given);
        }
        return RunDoctor(environment, folder, out);
    }
    return EditRegistry(command == "register" ? EditAction::add : EditAction::remove, given, environment, out, err);
}

ToolEnvironment DefaultToolEnvironment(const char *endpointName) {
    ToolEnvironment environment;
    environment.registryBase = UserRegistryBase();
    environment.executableFolder = ExecutableFolder();
    environment.endpointName = endpointName;
    if (!kWindowsPaths) {
        if (const char *home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
            environment.home = AbsolutePath(home);
            environment.flatpakRegistryBase = JoinPath(JoinPath(environment.home, kFlatpakAppFolder), ".config");
        }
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
