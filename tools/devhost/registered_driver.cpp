/*
 * Picks the driver to load: it parses the path registry, walks the listed folders in order and
 * fills the result from the first one whose manifest gives a name. Later folders are still
 * examined, so their problems reach the log even after a driver is chosen. Trouble with the
 * registry as a whole ends in the error string, while trouble with one folder costs only that
 * folder.
 */
#include "tools/devhost/registered_driver.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvane::devhost {

namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
constexpr const char *kLibraryFolder = "bin/win64";
constexpr const char *kLibrarySuffix = ".dll";
#else
constexpr const char *kLibraryFolder = "bin/linux64";
constexpr const char *kLibrarySuffix = ".so";
#endif

// Parsing runs with exceptions off, so malformed or empty text comes back as a discarded value and
// false instead of a throw. If the file cannot be opened, the value is left untouched.
bool ReadJson(const fs::path &path, nlohmann::json &value) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    value = nlohmann::json::parse(text.str(), nullptr, false);
    return !value.is_discarded();
}

} // namespace

bool FindRegisteredDriver(const std::string &registryFile, RegisteredDriver &driver, std::vector<std::string> &log,
                          std::string &error) {
    nlohmann::json registry;
    if (!ReadJson(registryFile, registry) || !registry.is_object()) {
        error = "cannot read the path registry " + registryFile;
        return false;
    }
    auto listed = registry.find("external_drivers");
    if (listed == registry.end() || !listed->is_array()) {
        error = registryFile + " lists no external drivers";
        return false;
    }
    bool found = false;
    for (const nlohmann::json &entry : *listed) {
        if (!entry.is_string()) {
            continue;
        }
        const std::string folder = entry.get<std::string>();
        std::error_code ignored;
        // The error_code overload returns false for a missing or unreachable path instead of
        // throwing, so one stale entry cannot end the search.
        if (!fs::is_directory(folder, ignored)) {
            log.push_back("Skipping external driver " + folder + " because it is not a directory");
            continue;
        }
        nlohmann::json manifest;
        // Only a placeholder: parsing replaces the manifest, so the condition below looks the
        // iterator up again, after it has made sure that the manifest is an object.
        auto name = manifest.end();
        if (!ReadJson(fs::path(folder) / "driver.vrdrivermanifest", manifest) || !manifest.is_object() ||
            (name = manifest.find("name")) == manifest.end() || !name->is_string()) {
            log.push_back("Skipping external driver " + folder + " because it has no readable driver.vrdrivermanifest");
            continue;
        }
        // SteamVR looks at every folder; this host runs the first driver it finds.
        if (!found) {
            driver.folder = folder;
            driver.name = name->get<std::string>();
            // On Linux, folder /opt/foo with the name foo gives
            // /opt/foo/bin/linux64/driver_foo.so. The path is composed here, not looked up.
            driver.driverFile =
                (fs::path(folder) / kLibraryFolder / ("driver_" + driver.name + kLibrarySuffix)).string();
            driver.defaults = (fs::path(folder) / "resources/settings/default.vrsettings").string();
            log.push_back("Loading external driver " + driver.name + " from " + folder);
            found = true;
        }
    }
    if (!found) {
        error = "no usable driver in " + registryFile;
    }
    return found;
}

} // namespace orvane::devhost
