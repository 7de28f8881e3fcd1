// A folder tree of the test's own for orvanectl's register, unregister and doctor commands: the
// user's path registry, a driver folder, and what a command printed.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/utf8_path.h"
#include "tests/support/control_test_endpoint.h"
#include "tests/support/ipd_test_support.h"
#include "tests/support/long_path.h"
#include "tools/orvanectl/json_text.h"
#include "tools/orvanectl/local_files.h"
#include "tools/orvanectl/tool_commands.h"
#include "tools/orvanectl/vrpath_registry.h"

namespace orvane::test {

// Both parts are taken as UTF-8, and an absolute `name` replaces `folder` altogether.
inline std::string Join(const std::string &folder, const std::string &name) {
    return platform::Utf8Text(platform::Utf8Path(folder) / platform::Utf8Path(name));
}

// Makes missing parent folders first; a failure there or in the write is not reported. Binary mode
// keeps "\n" as one byte on Windows, so what is read back compares equal.
inline void WriteText(const std::string &path, const std::string &text) {
    std::error_code error;
    std::filesystem::create_directories(platform::Utf8Path(path).parent_path(), error);
    std::ofstream(platform::Utf8Path(path), std::ios::binary | std::ios::trunc) << text;
}

// A file that cannot be opened reads as "", the same as an empty one.
inline std::string ReadText(const std::string &path) {
    std::ifstream in(platform::Utf8Path(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every file under `root` with its bytes.
inline std::map<std::string, std::string> Snapshot(const std::string &root) {
    // Keyed by full path, so two snapshots compare directly only for the same root. Empty folders
    // leave no entry, and an error while walking ends the map early.
    std::map<std::string, std::string> files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // is_regular_file follows links, so the second test is what keeps links to files out.
        if (it->is_regular_file(error) && !it->is_symlink(error)) {
            files[it->path().string()] = ReadText(it->path().string());
        }
    }
    return files;
}

// The text as a JSON value, keys in their order; a JSON null when it does not parse.
inline ctl::Json ParsedJson(const std::string &text) {
    // The text "null" gives the same result as text that does not parse.
    ctl::Json value;
    std::string problem;
    return ctl::ParseJsonText(text, value, problem) ? value : ctl::Json();
}

struct ToolRun {
    int code;
    std::string out;
    std::string err;
};

class ToolFixture {
public:
    ToolFixture() : root(FreshTestDirectory("ctl")) {
        environment.registryBase = Join(root, "user");
        environment.executableFolder = Join(root, "no/such/bin"); // no driver folder near it
        // Making the name also points XDG_RUNTIME_DIR and XDG_STATE_HOME at this process's private
        // directory.
        environment.endpointName = UniqueEndpointName();
        driver = Join(root, "OrvaneProximity");
        environment.homeFolder = root;
        // Writing the manifest also creates the driver folder; the registry's "user" folder is not
        // made here, so a test starts without one.
        WriteText(Join(driver, "driver.vrdrivermanifest"), "{\"name\": \"OrvaneProximity\", \"directory\": \"\"}\n");
        WriteText(Join(driver, ctl::kLibraryRelativePath), "library");
    }
    ~ToolFixture() {
        std::error_code error;
        RemoveTree(root, error);
        std::filesystem::remove(root + ".stdout", error);
        std::filesystem::remove(root + ".stderr", error);
    }

    std::string RegistryFile() const { return ctl::RegistryFileOf(environment); }

    // Each run truncates the two capture files, so a result holds that run's output alone; runs of
    // one fixture must not overlap. The code is -1 when a capture file cannot be opened, and the
    // command is then not run.
    ToolRun Run(const std::vector<std::string> &args) const {
        // Beside the tree, which stays as the command left it.
        std::string outPath = root + ".stdout";
        std::string errPath = root + ".stderr";
        FILE *out = std::fopen(outPath.c_str(), "wb");
        FILE *err = std::fopen(errPath.c_str(), "wb");
        if (out == nullptr || err == nullptr) {
            ADD_FAILURE() << "no capture files";
            return {-1, "", ""};
        }
        int code = ctl::RunToolCommand(args, environment, out, err);
        // Closing flushes what stdio still buffers; reading before that could miss the end of the
        // output.
        std::fclose(out);
        std::fclose(err);
        return {code, ReadText(outPath), ReadText(errPath)};
    }

    std::string root;
    std::string driver;
    ctl::ToolEnvironment environment;
};

} // namespace orvane::test
