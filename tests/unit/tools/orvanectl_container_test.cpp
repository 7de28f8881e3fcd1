// orvanectl and SteamVR's container (Linux): which folders the Steam Linux Runtime sees and
// under which path, what register lists so that a SteamVR on either side finds the driver, what
// doctor says of a folder the container cannot see, and Steam's Flatpak app's own registry.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/orvanectl_tool_fixture.h"
#include "tools/orvanectl/container_view.h"
#include "tools/orvanectl/doctor.h"
#include "tools/orvanectl/local_files.h"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

// Checks how a host folder maps to what SteamVR's container sees, and what register, unregister
// and doctor make of that. The first test is a pure table over path strings and touches no files.
// The others run the tool on a fixture tree with its own home folder, then read the registry files
// back through Listed. HiddenFolder supplies a real folder outside the shared places, and the test
// that needs it is skipped when none can be made.
TEST(ContainerViewTest, HomeAndTmpAsTheyAreUsrAndEtcUnderRunHostNothingElse) {
    struct Case {
        const char *folder;
        ctl::ContainerView view;
        const char *inside;
    };
    // A prefix counts only as whole path components: /home/ann covers /home/ann/.local but not
    // /home/anna, and /tmp does not cover /tmpx. A path already under /run/host is kept as it is
    // and gets no second prefix.
    const Case cases[] = {
        {"/home/ann/.local/share/OrvaneProximity", ctl::ContainerView::same, "/home/ann/.local/share/OrvaneProximity"},
        {"/home/ann", ctl::ContainerView::same, "/home/ann"},
        {"/home/anna/OrvaneProximity", ctl::ContainerView::hidden, ""}, // another user's home
        {"/tmp/OrvaneProximity", ctl::ContainerView::same, "/tmp/OrvaneProximity"},
        {"/tmpx/OrvaneProximity", ctl::ContainerView::hidden, ""},
        {"/usr/lib/orvane-proximity/OrvaneProximity", ctl::ContainerView::run_host,
         "/run/host/usr/lib/orvane-proximity/OrvaneProximity"},
        {"/etc/OrvaneProximity", ctl::ContainerView::run_host, "/run/host/etc/OrvaneProximity"},
        {"/usrlocal/OrvaneProximity", ctl::ContainerView::hidden, ""},
        {"/run/host/usr/lib/orvane-proximity/OrvaneProximity", ctl::ContainerView::same,
         "/run/host/usr/lib/orvane-proximity/OrvaneProximity"},
        {"/opt/OrvaneProximity", ctl::ContainerView::hidden, ""},
        {"/srv/steam/OrvaneProximity", ctl::ContainerView::hidden, ""},
        {"/run/user/1000/OrvaneProximity", ctl::ContainerView::hidden, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder);
        // Starting from a filled string shows that a hidden folder clears the output instead of
        // leaving the caller's old value in it.
        std::string inside = "stale";
        EXPECT_EQ(ctl::ViewFromContainer(c.folder, "/home/ann", inside), c.view);
        EXPECT_EQ(inside, c.inside);
    }
    // A package folder under /usr has two names, the host's and the container's, and both are
    // listed in that order. A folder under the home has the same name on both sides and is listed
    // once.
    std::vector<std::string> package = {"/usr/lib/orvane-proximity/OrvaneProximity",
                                        "/run/host/usr/lib/orvane-proximity/OrvaneProximity"};
    EXPECT_EQ(ctl::RegisteredForms(package[0], "/home/ann"), package);
    EXPECT_EQ(ctl::RegisteredForms("/home/ann/OrvaneProximity", "/home/ann"),
              std::vector<std::string>{"/home/ann/OrvaneProximity"});
}

// Returns the driver folders in file order. A list that is null or not an array gives an empty
// vector, so an empty result alone does not show that the registry holds an empty list.
std::vector<std::string> Listed(const std::string &registry) {
    std::vector<std::string> folders;
    ctl::Json value = ParsedJson(ReadText(registry));
    if (value.is_object() && value["external_drivers"].is_array()) {
        for (const ctl::Json &entry : value["external_drivers"]) {
            folders.push_back(entry.get<std::string>());
        }
    }
    return folders;
}

// A folder the container cannot see: under the working directory when that lies outside what the
// container shares (a build tree outside the home and /tmp), else under /opt, which it never shares.
class HiddenFolder {
public:
    HiddenFolder() {
        // The process id keeps test processes running side by side from sharing, and then
        // deleting, one folder.
        const std::string name = "orvane-hidden-" + std::to_string(getpid());
        for (const fs::path &base : {fs::current_path(), fs::path("/opt")}) {
            std::string candidate = (base / name).string();
            std::string inside;
            std::error_code error;
            // The view is asked first, so nothing is created in a place the container shares.
            // create_directories is true only when it made the folder itself; one that already
            // existed is passed over, and the destructor never removes what this object did not
            // create.
            if (ctl::ViewFromContainer(candidate, "", inside) == ctl::ContainerView::hidden &&
                fs::create_directories(candidate, error)) {
                path = candidate;
                break;
            }
        }
        if (!path.empty()) {
            WriteText(Join(path, "driver.vrdrivermanifest"), R"({"name":"OrvaneProximity"})");
            WriteText(Join(path, ctl::kLibraryRelativePath), "library");
        }
    }
    ~HiddenFolder() {
        // The error_code form of remove_all reports failure without throwing, which matters in a
        // destructor.
        std::error_code error;
        if (!path.empty()) {
            fs::remove_all(path, error);
        }
    }
    bool Usable() const { return !path.empty(); }
    // Empty means that no folder was made; otherwise this is the folder the destructor deletes
    // with all its contents.
    std::string path;
};

TEST(ContainerRegisterTest, AFolderTheContainerCannotSeeIsRegisteredWithAWarningAndFailsDoctor) {
    ToolFixture fixture;
    fixture.environment.homeFolder = Join(fixture.root, "home");
    fs::create_directories(fixture.environment.homeFolder);
    HiddenFolder hidden;
    if (!hidden.Usable()) {
        GTEST_SKIP() << "no folder to make outside what the container shares (the working directory "
                     << fs::current_path() << " is shared, and /opt is not writable)";
    }
    // The list starts as null, not as an empty array, so register has to replace it with an array
    // before it can add the folder.
    WriteText(fixture.RegistryFile(), R"({"external_drivers":null,"version":1})");
    ToolRun run = fixture.Run({"register", hidden.path});
    // For register the hidden folder is only a warning: exit code 0, the folder listed, the text
    // on the error stream. Doctor below gives the same folder a failing verdict.
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(Listed(fixture.RegistryFile()), std::vector<std::string>{hidden.path});
    EXPECT_NE(run.err.find("SteamVR's container"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("under your home"), std::string::npos) << run.err;

    // The checks in the loop run only for a line of this name; without the flag a doctor that left
    // the line out would pass.
    bool found = false;
    for (const ctl::Check &check : ctl::DoctorChecks(fixture.environment, hidden.path)) {
        if (check.name == "SteamVR's container") {
            found = true;
            EXPECT_EQ(check.verdict, ctl::Verdict::fail) << check.detail;
            EXPECT_NE(check.detail.find("cannot see " + hidden.path), std::string::npos) << check.detail;
            EXPECT_NE(check.advice.find("orvanectl unregister " + hidden.path), std::string::npos) << check.advice;
        }
    }
    EXPECT_TRUE(found) << "doctor said nothing of the container";

    // Under the home the same checks pass, and nothing is said of it.
    std::string home = Join(fixture.environment.homeFolder, ".local/share/OrvaneProximity");
    WriteText(Join(home, "driver.vrdrivermanifest"), R"({"name":"OrvaneProximity"})");
    WriteText(Join(home, ctl::kLibraryRelativePath), "library");
    run = fixture.Run({"register", home});
    EXPECT_EQ(run.err.find("SteamVR's container"), std::string::npos) << run.err;
    // No flag is kept here, because the line may be absent for a folder under the home; if it is
    // there it must be ok.
    for (const ctl::Check &check : ctl::DoctorChecks(fixture.environment, home)) {
        if (check.name == "SteamVR's container") {
            EXPECT_EQ(check.verdict, ctl::Verdict::ok) << check.detail;
        }
    }
}

TEST(ContainerRegisterTest, TheFlatpakAppsRegistryIsEditedToo) {
    ToolFixture fixture;
    fixture.environment.homeFolder = Join(fixture.root, "home");
    fs::create_directories(fixture.environment.homeFolder);
    fixture.environment.flatpakRegistryBase =
        Join(Join(fixture.environment.homeFolder, ctl::kFlatpakAppFolder), ".config");
    const std::string flatpak = ctl::RegistryFilePath(fixture.environment.flatpakRegistryBase);
    const std::vector<std::string> one = {fixture.driver};
    WriteText(Join(fixture.driver, ctl::kLibraryRelativePath), "library");
    {
        SCOPED_TRACE("both registries");
        WriteText(fixture.RegistryFile(), R"({"external_drivers":[],"version":1})");
        WriteText(flatpak, R"({"external_drivers":[],"version":1})");
        ToolRun run = fixture.Run({"register", fixture.driver});
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(Listed(fixture.RegistryFile()), one);
        EXPECT_EQ(Listed(flatpak), one);
        EXPECT_NE(run.err.find("flatpak override --user --filesystem="), std::string::npos) << run.err;
        bool warned = false;
        for (const ctl::Check &check : ctl::DoctorChecks(fixture.environment, fixture.driver)) {
            // The && is evaluated before |=, so one matching line sets the flag and later lines
            // cannot clear it.
            warned |= check.name == "Flatpak path registry" && check.verdict == ctl::Verdict::warn;
        }
        EXPECT_TRUE(warned) << "doctor did not say that the Flatpak app must be opened to the folder";
        // One unregister must empty both lists, just as one register filled both.
        run = fixture.Run({"unregister", fixture.driver});
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_TRUE(Listed(fixture.RegistryFile()).empty());
        EXPECT_TRUE(Listed(flatpak).empty());
    }
    {
        SCOPED_TRACE("only the Flatpak app's");
        // The Flatpak registry is left over from the block above with an empty list, so the two
        // blocks must stay in this order. With the other file gone, register has to succeed on the
        // Flatpak one alone and must not create the missing file.
        fs::remove(fixture.RegistryFile());
        ToolRun run = fixture.Run({"register", fixture.driver});
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(Listed(flatpak), one);
        EXPECT_FALSE(fs::exists(fixture.RegistryFile()));
    }
}

} // namespace
} // namespace orvane::test
#endif
