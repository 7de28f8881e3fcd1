// orvanectl register and unregister on the user's path registry: what they write, what they
// refuse, and that nothing else in the file is lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/run_as_user.h"
#endif

#include "sim/lighthouse_fixture.h"
#include "tests/support/long_path.h"
#include "tests/support/orvanectl_tool_fixture.h"
#include "tools/orvanectl/driver_folder.h"
#include "tools/orvanectl/local_files.h"
#include "tools/orvanectl/orvanectl.h"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

// The same folder spelled another way the platform still takes for it.
std::string OtherSpelling(const std::string &folder) {
#if defined(_WIN32)
    std::string other = folder;
    // Changes case and separators at once: C:\Dir becomes C:/DIR/ with the slash added below. The
    // lambda takes unsigned char because std::toupper is undefined for negative values, which the
    // bytes of a UTF-8 name can be as plain char.
    std::transform(other.begin(), other.end(), other.begin(),
                   [](unsigned char c) { return c == '\\' ? '/' : static_cast<char>(std::toupper(c)); });
    return other + "/";
#else
    // Case matters in these paths, so a trailing slash is the only difference used.
    return folder + "/";
#endif
}

// `text` with @F@ and @ALT@ replaced by the folder and its other spelling, as JSON strings.
std::string WithFolder(std::string text, const std::string &folder) {
    // The value is inserted as a complete JSON string, quotes and escapes included. That is why
    // the marks stand without quotes in the test texts, and why a Windows path with backslashes
    // still gives valid JSON.
    for (auto [mark, value] : {std::pair<std::string, std::string>{"@F@", folder}, {"@ALT@", OtherSpelling(folder)}}) {
        std::string quoted = ctl::Json(value).dump();
        // Searches from the start after each replacement until the mark is gone. This ends only
        // because the inserted path does not contain the mark itself.
        for (size_t at; (at = text.find(mark)) != std::string::npos;) {
            text.replace(at, mark.size(), quoted);
        }
    }
    return text;
}

// Only the registry is left in its folder: no temporary file stays behind.
void ExpectOnlyTheRegistry(const ToolFixture &fixture) {
    // Cuts at the last separator of either kind and compares the whole listing, so any additional
    // entry fails, whatever its name.
    std::string file = fixture.RegistryFile();
    EXPECT_EQ(FolderEntries(file.substr(0, file.find_last_of("\\/"))), std::vector<std::string>{"openvrpaths.vrpath"});
}

// One run of register or unregister on a given file. Both texts may use @F@ and @ALT@, which are
// filled in when the test runs because the folder differs for each fixture.
struct EditCase {
    const char *name;
    const char *command;
    std::string before;
    std::string after; // the JSON expected; empty: the file must stay byte for byte
    // The exit code expected. 0 doesn't imply that the file was written: ListedAlready and
    // NotListed end with 0 and an untouched file.
    int code;
};

// A stable name in CTest's list, not the parameter's bytes.
void PrintTo(const EditCase &c, std::ostream *out) {
    *out << c.name;
}

// The plain TESTs below with this name form a suite of their own, on gtest's default fixture. The
// parameterised ones run as Cases/RegistryEditTest, which matters for a test filter.
class RegistryEditTest : public ::testing::TestWithParam<EditCase> {};

// Writes the starting text, runs the command once on the fixture's driver folder and then judges
// the file in one of two ways: byte for byte when it must stay, or as JSON plus file style when it
// is edited.
TEST_P(RegistryEditTest, WritesOrLeavesTheFile) {
    const EditCase &c = GetParam();
    ToolFixture fixture;
    std::string before = WithFolder(c.before, fixture.driver);
    WriteText(fixture.RegistryFile(), before);
    ToolRun run = fixture.Run({c.command, fixture.driver});
    EXPECT_EQ(run.code, c.code) << run.out << run.err;
    std::string written = ReadText(fixture.RegistryFile());
    if (c.after.empty()) {
        EXPECT_EQ(written, before);
    } else {
        ctl::Json expected = ParsedJson(WithFolder(c.after, fixture.driver));
        // Stops at a null expectation, which would otherwise compare equal to a result that is
        // null too.
        ASSERT_FALSE(expected.is_null());
        EXPECT_EQ(ParsedJson(written), expected) << written; // keys in their order
        // The style of the file is kept: its byte order mark and line endings.
        bool bom = before.rfind("\xEF\xBB\xBF", 0) == 0;
        // Compared in both directions: a byte order mark must not be dropped, and none may be
        // added to a file that had none.
        EXPECT_EQ(written.rfind("\xEF\xBB\xBF", 0) == 0, bom);
        bool crlf = before.find("\r\n") != std::string::npos;
        // Counts all line feeds and, below, those preceded by a carriage return. If the old file
        // used CRLF the two counts must agree, so a single bare line feed fails; otherwise there
        // must be no pair at all.
        size_t lineFeeds = std::count(written.begin(), written.end(), '\n');
        size_t pairs = 0;
        for (size_t at = 0; (at = written.find("\r\n", at)) != std::string::npos; at += 2) {
            ++pairs;
        }
        EXPECT_EQ(pairs, crlf ? lineFeeds : 0) << written;
    }
    // Success is silent on the error stream, even when there was nothing to change, and a refusal
    // has to say something there.
    if (c.code == 0) {
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_NE(run.err, "");
    }
    ExpectOnlyTheRegistry(fixture);
}

const EditCase kEditCases[] = {
    {"OtherDriversListed", "register", R"({"config":["/c"],"external_drivers":["/other/a"],"version":1})",
     R"({"config":["/c"],"external_drivers":["/other/a",@F@],"version":1})", 0},
    {"ListNull", "register", R"({"external_drivers":null,"version":1})", R"({"external_drivers":[@F@],"version":1})",
     0},
    {"ListMissing", "register", R"({"config":["/c"]})", R"({"config":["/c"],"external_drivers":[@F@]})", 0},
    {"UnknownKeys", "register",
     R"({"zeta":{"nested":[1,2.5,true,null,"\u00e9",{"k":"v"}]},"external_drivers":[7,"/o"],"alpha":"x\\y"})",
     R"({"zeta":{"nested":[1,2.5,true,null,"é",{"k":"v"}]},"external_drivers":[7,"/o",@F@],"alpha":"x\\y"})", 0},
    {"Crlf", "register", "{\r\n\t\"external_drivers\" : [ \"/o\" ],\r\n\t\"version\" : 1\r\n}\r\n",
     R"({"external_drivers":["/o",@F@],"version":1})", 0},
    {"ByteOrderMark", "register", "\xEF\xBB\xBF{\"external_drivers\":[],\"version\":1}\n",
     R"({"external_drivers":[@F@],"version":1})", 0},
    {"ListedAlready", "register", R"({"external_drivers":["/o",@ALT@]})", "", 0},
    {"InvalidJson", "register", R"({"external_drivers": ["/o")", "", 1},
    {"EmptyFile", "register", "", "", 1},
    {"NotAnObject", "register", R"(["/o"])", "", 1},
    {"ListNotAList", "register", R"({"external_drivers":"/o"})", "", 1},
    {"RemovedAmongOthers", "unregister", R"({"external_drivers":["/a",@F@,"/b"],"v":1})",
     R"({"external_drivers":["/a","/b"],"v":1})", 0},
    {"RemovedInAnySpellingAndEveryTime", "unregister", "\xEF\xBB\xBF{\r\n\"external_drivers\":[@ALT@,\"/a\",@F@]}",
     R"({"external_drivers":["/a"]})", 0},
    {"NotListed", "unregister", R"({"external_drivers":["/a"]})", "", 0},
    {"NothingListed", "unregister", R"({"external_drivers":null})", "", 0},
    {"InvalidJsonOnRemove", "unregister", R"({"external_drivers":[@F@)", "", 1},
};

// The name becomes part of the test's name, so it has to be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RegistryEditTest, ::testing::ValuesIn(kEditCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Three situations, each in its own block with its own fixture, so that nothing written in one is
// there for the next.
TEST(RegistryRefusalTest, NoRegistryFolderWithoutManifestAndDirectoryInPlace) {
    {
        // SteamVR has not run yet: register refuses and creates nothing; unregister has nothing to do.
        ToolFixture fixture;
        ToolRun run = fixture.Run({"register", fixture.driver});
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(run.err.find("start SteamVR once"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(fixture.RegistryFile()));
        EXPECT_EQ(fixture.Run({"unregister", fixture.driver}).code, 0);
        // Looks at the folder and not just the file: unregister must not create the place where a
        // registry would be either.
        EXPECT_FALSE(fs::exists(fs::path(fixture.RegistryFile()).parent_path()));
    }
    {
        ToolFixture fixture;
        const std::string before = R"({"external_drivers":[]})";
        WriteText(fixture.RegistryFile(), before);
        std::string empty = Join(fixture.root, "empty");
        fs::create_directories(empty);
        // A folder without a manifest and a folder that doesn't exist are refused alike, and the
        // message names the manifest that was looked for.
        for (const std::string &folder : {empty, Join(fixture.root, "absent")}) {
            ToolRun run = fixture.Run({"register", folder});
            EXPECT_EQ(run.code, 1) << folder;
            EXPECT_NE(run.err.find("driver.vrdrivermanifest"), std::string::npos) << run.err;
        }
        EXPECT_EQ(ReadText(fixture.RegistryFile()), before);
        // A folder that is gone can still be taken out.
        WriteText(fixture.RegistryFile(), WithFolder(R"({"external_drivers":[@F@]})", Join(fixture.root, "absent")));
        // Unlike register, unregister works without a manifest. Otherwise an entry whose folder
        // has been deleted could not be removed with the tool.
        EXPECT_EQ(fixture.Run({"unregister", Join(fixture.root, "absent")}).code, 0);
        EXPECT_EQ(ParsedJson(ReadText(fixture.RegistryFile())), ParsedJson(R"({"external_drivers":[]})"));
    }
    {
        ToolFixture fixture;
        // Puts a directory where the file should be, so the path exists but can't be read as a
        // file. This must not be taken for a missing registry, for which unregister ends with 0 in
        // the first block.
        fs::create_directories(fixture.RegistryFile());
        for (const char *command : {"register", "unregister"}) {
            ToolRun run = fixture.Run({command, fixture.driver});
            EXPECT_EQ(run.code, 1) << command;
            EXPECT_NE(run.err.find("cannot read"), std::string::npos) << run.err;
        }
        EXPECT_TRUE(fs::is_directory(fixture.RegistryFile()));
    }
}

// A registry the user may not write is refused with code 1, keeps its bytes and gets no temporary
// file beside it. How write access is withheld differs by platform, hence the two bodies.
TEST(RegistryRefusalTest, ReadOnlyRegistryIsLeftAsItIs) {
    ToolFixture fixture;
    const std::string before = R"({"external_drivers":["/o"]})";
    WriteText(fixture.RegistryFile(), before);
    std::string folder = fs::path(fixture.RegistryFile()).parent_path().string();
#if defined(_WIN32)
    std::wstring wide = fs::path(fixture.RegistryFile()).wstring();
    ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY));
    ToolRun run = fixture.Run({"register", fixture.driver});
    // Cleared right after the run, before any check, because Windows doesn't delete a file that
    // still has the read-only attribute.
    SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(run.code, 1) << run.out;
    EXPECT_NE(run.err.find("read-only"), std::string::npos) << run.err;
    EXPECT_EQ(ReadText(fixture.RegistryFile()), before);
    ExpectOnlyTheRegistry(fixture);
#else
    // Root writes whatever the mode bits say: as root the command runs as another user who
    // owns the file, so that only the bits decide. Read-only file; then a file that cannot be
    // replaced because its folder is read-only.
    struct Mode {
        mode_t file;
        mode_t folder;
    };
    // The first pair needs a check by the command itself: a rename over a 0444 file only takes
    // write access to the folder, which 0755 gives the owner, so the system would let it through.
    // With the second pair the file is writable, but no new file can be made or renamed in its
    // folder.
    for (Mode mode : {Mode{0444, 0755}, Mode{0644, 0555}}) {
        SCOPED_TRACE(mode.folder);
        int code = -1;
        if (geteuid() == 0) {
            // Both the folder and the file change owner, since the bits tried here are the
            // owner's.
            ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
            ASSERT_EQ(chown(fixture.RegistryFile().c_str(), kNobody, kNobody), 0);
            chmod(fixture.RegistryFile().c_str(), mode.file);
            chmod(folder.c_str(), mode.folder);
            // Only the exit code comes back from the run as the other user; its output is thrown
            // away. The file's content is checked afterwards by this process.
            code = RunAs(
                kNobody,
                [&] {
                    FILE *null = std::fopen("/dev/null", "w");
                    return ctl::RunToolCommand({"register", fixture.driver}, fixture.environment, null, null);
                },
                [] {});
        } else {
            chmod(fixture.RegistryFile().c_str(), mode.file);
            chmod(folder.c_str(), mode.folder);
            code = fixture.Run({"register", fixture.driver}).code;
        }
        // Access is given back before the checks, so that the next round can set its own modes and
        // an ordinary user can remove the files again.
        chmod(folder.c_str(), 0755);
        chmod(fixture.RegistryFile().c_str(), 0644);
        EXPECT_EQ(code, 1);
        EXPECT_EQ(ReadText(fixture.RegistryFile()), before);
        ExpectOnlyTheRegistry(fixture);
    }
#endif
}

// An edit that simply renamed a new file onto the registry path would replace the link with a
// regular file and leave the real registry unchanged. Both the link and its target are therefore
// checked.
TEST(RegistryEditTest, RegistryThatIsALinkIsEditedAtItsTarget) {
    ToolFixture fixture;
    // A registry kept elsewhere and linked into place: the link stays, its target is edited.
    std::string real = Join(fixture.root, "dotfiles.vrpath");
    WriteText(real, R"({"external_drivers":[]})");
    fs::create_directories(fs::path(fixture.RegistryFile()).parent_path());
#if defined(_WIN32)
    // The flag lets an ordinary user create the link when Windows is in developer mode. Where that
    // isn't allowed the test is skipped, as the edit itself has not been tried.
    if (!CreateSymbolicLinkW(platform::Utf8Path(fixture.RegistryFile()).c_str(), platform::Utf8Path(real).c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        GTEST_SKIP() << "no symbolic links here (error " << GetLastError() << ")";
    }
    if (GetFileAttributesW(platform::Utf8Path(fixture.RegistryFile()).c_str()) == INVALID_FILE_ATTRIBUTES) {
        // Wine says it made the link but makes nothing.
        GTEST_SKIP() << "a symbolic link cannot be followed here (error " << GetLastError() << ")";
    }
#else
    fs::create_symlink(real, fixture.RegistryFile());
#endif
#if !defined(_WIN32)
    // An uncommon mode, so that a replacement left with the usual 0644, or with the 0600 of a
    // temporary file, is noticed below.
    chmod(real.c_str(), 0640);
#endif
    ToolRun run = fixture.Run({"register", fixture.driver});
    ASSERT_EQ(run.code, 0) << run.err;
#if defined(_WIN32)
    // GetFileAttributesW reports on the link itself, not its target, so this bit tells whether the
    // link is still there.
    EXPECT_NE(GetFileAttributesW(platform::Utf8Path(fixture.RegistryFile()).c_str()) & FILE_ATTRIBUTE_REPARSE_POINT,
              0u);
#else
    EXPECT_TRUE(fs::is_symlink(fixture.RegistryFile()));
#endif
    EXPECT_EQ(ParsedJson(ReadText(real)), ParsedJson(WithFolder(R"({"external_drivers":[@F@]})", fixture.driver)));
#if !defined(_WIN32)
    struct stat info {};
    ASSERT_EQ(stat(real.c_str(), &info), 0);
    // The mask keeps the permission bits and drops the file type, which st_mode holds as well.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
#endif
}

#if !defined(_WIN32)
// The byte 0xff can't occur in UTF-8, so this name has no form that JSON text could carry.
// Refusing it is better than writing an entry that names some other folder.
TEST(RegistryEditPosixTest, FolderNameThatIsNotUtf8IsRefused) {
    // Linux names are bytes; the registry is JSON text.
    ToolFixture fixture;
    std::string folder = Join(fixture.root, "driver\xff");
    // The folder gets a proper manifest and a library, which leaves its name as the one reason for
    // a refusal.
    WriteText(Join(folder, "driver.vrdrivermanifest"), R"({"name":"OrvaneProximity"})");
    WriteText(Join(folder, ctl::kLibraryRelativePath), "library");
    const std::string before = R"({"external_drivers":["/o"]})";
    WriteText(fixture.RegistryFile(), before);
    ToolRun run = fixture.Run({"register", folder});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("UTF-8"), std::string::npos) << run.err;
    EXPECT_EQ(ReadText(fixture.RegistryFile()), before);
}
#endif

// A relative entry would mean something different to each program that reads the registry, so the
// folder has to be made absolute against the current directory before it is written.
TEST(RegistryEditTest, RelativeFolderIsRegisteredAbsolute) {
    ToolFixture fixture;
    WriteText(fixture.RegistryFile(), R"({"external_drivers":[]})");
    std::error_code error;
    fs::path previous = fs::current_path();
    fs::current_path(fixture.root);
    ToolRun run = fixture.Run({"register", "OrvaneProximity"});
    // The current directory belongs to the whole process, so it is put back before the first check
    // that could end the test. The overload with an error code doesn't throw if that fails.
    fs::current_path(previous, error);
    EXPECT_EQ(run.code, 0) << run.err;
    ctl::Json written = ParsedJson(ReadText(fixture.RegistryFile()));
    ASSERT_TRUE(written.is_object());
    ASSERT_EQ(written["external_drivers"].size(), 1u);
    // Compared as paths rather than text, because the current directory may come back spelled
    // differently from the fixture's root.
    EXPECT_TRUE(ctl::SamePath(written["external_drivers"][0].get<std::string>(), fixture.driver)) << written.dump();
    EXPECT_TRUE(fs::path(written["external_drivers"][0].get<std::string>()).is_absolute());
}

// Goes through ctl::Run, the entry point for all commands, to show that these three are handled
// there and that their --help and argument count are checked on the way.
TEST(ToolCommandLineTest, OrvanectlRunsTheLocalCommandsItself) {
    ToolFixture fixture;
    for (const char *command : {"register", "unregister", "doctor"}) {
        SCOPED_TRACE(command);
        std::string outPath = fixture.root + ".out";
        FILE *out = std::fopen(outPath.c_str(), "wb");
        FILE *err = std::fopen((fixture.root + ".err").c_str(), "wb");
        ASSERT_TRUE(out != nullptr && err != nullptr);
        // Both runs write to the same two files. Help goes first, so the output must begin with
        // its usage line whatever the second run adds.
        int help = ctl::Run({command, "--help"}, fixture.environment.endpointName.c_str(), {}, out, err);
        // These commands take at most one folder, so the second argument makes this a wrong
        // command line and not a failed registration.
        int wrong = ctl::Run({command, "a", "b"}, fixture.environment.endpointName.c_str(), {}, out, err);
        // The streams are buffered, so they have to be closed before the output is read back.
        std::fclose(out);
        std::fclose(err);
        EXPECT_EQ(help, 0);
        EXPECT_EQ(wrong, ctl::kExitUsage);
        EXPECT_EQ(ReadText(outPath).rfind(std::string("usage: orvanectl ") + command + " [DRIVER_DIR]", 0), 0u);
        std::remove(outPath.c_str());
        std::remove((fixture.root + ".err").c_str());
    }
}

// The test creates none of these folders, so the comparison has to give its answer for paths that
// may not exist.
TEST(SamePathTest, ComparesAsThePlatformDoes) {
    struct Case {
        const char *a;
        const char *b;
        bool same;
    };
#if defined(_WIN32)
    // Letter case is ignored beyond ASCII too, as the accented pair shows. Going up from the root
    // of a network share stays at that root, so \\server\share\..\Orvane is still
    // \\server\share\Orvane. "C:" means the current directory on that drive, which is not the same
    // as "C:\".
    const Case cases[] = {
        {"C:\\Orvane\\OrvaneProximity", "c:/orvane/orvaneproximity/", true},
        {"C:\\Orvane\\OrvaneProximity", "C:\\Orvane\\\\OrvaneProximity\\\\", true},
        {"C:\\Program Files\\\xC3\x89t\xC3\xA9", "c:\\program files\\\xC3\xA9T\xC3\x89", true},
        {"C:\\Orvane\\OrvaneProximity", "C:\\Orvane\\.\\x\\..\\OrvaneProximity", true},
        {"C:\\Orvane\\OrvaneProximity", "C:\\Orvane\\OrvaneProximity2", false},
        {"\\\\server\\share\\Orvane", "\\\\server\\share\\..\\Orvane", true},
        {"C:\\", "C:", false},
    };
#else
    // Repeated and trailing slashes and "." steps don't count, and "x/.." cancels out. A ".." at
    // the end is applied as well, which turns the sixth path into /opt and makes it different.
    // Case is kept.
    const Case cases[] = {
        {"/opt/OrvaneProximity", "/opt/OrvaneProximity/", true},
        {"/opt/OrvaneProximity", "/opt/OrvaneProximity//", true},
        {"/opt/OrvaneProximity", "/opt/orvaneproximity", false},
        {"/opt/OrvaneProximity", "/opt//OrvaneProximity", true},
        {"/opt/OrvaneProximity", "/opt/./x/../OrvaneProximity", true},
        {"/opt/OrvaneProximity", "/opt/OrvaneProximity/..", false},
        {"/", "/", true},
    };
#endif
    for (const Case &c : cases) {
        EXPECT_EQ(ctl::SamePath(c.a, c.b), c.same) << c.a << " | " << c.b;
    }
}

// A place for the driver folder and one for the executable, both relative to the fixture's root,
// and whether the search should get from the second to the first.
struct LayoutCase {
    const char *name;
    const char *driver;     // where the driver folder lies, under the test's folder
    const char *executable; // where orvanectl lies
    const char *manifestName;
    bool found;
};

void PrintTo(const LayoutCase &c, std::ostream *out) {
    *out << c.name;
}

class DefaultFolderTest : public ::testing::TestWithParam<LayoutCase> {};

// Only a manifest is written into the driver folder, no library, so the search has to decide by
// the manifest. The executable's folder is created empty: it is just the starting point of the
// search.
TEST_P(DefaultFolderTest, IsFoundFromWhereOrvanectlLies) {
    const LayoutCase &c = GetParam();
    ToolFixture fixture;
    std::string driver = Join(fixture.root, c.driver);
    WriteText(Join(driver, "driver.vrdrivermanifest"), std::string("{\"name\":\"") + c.manifestName + "\"}");
    std::string executable = Join(fixture.root, c.executable);
    fs::create_directories(executable);
    std::string found = ctl::FindInstalledDriverFolder(executable);
    if (c.found) {
        EXPECT_TRUE(ctl::SamePath(found, ctl::AbsolutePath(driver))) << found;
    } else {
        // Not finding a driver is reported as an empty string, which the caller must check before
        // using it as a path.
        EXPECT_EQ(found, "");
    }
}

// The found cases reach the driver as a neighbour of bin, through ../lib/orvane-proximity, in the
// starting folder itself and two levels above bin/win64. AnotherDriversFolder has the right place
// and folder name but a foreign name in its manifest, so a match by folder name alone would fail
// it.
const LayoutCase kLayouts[] = {
    {"InstallerArchiveAndCmakeInstall", "prefix/OrvaneProximity", "prefix/bin", "OrvaneProximity", true},
    {"DebianPackageCopiedToUsrBin", "usr/lib/orvane-proximity/OrvaneProximity", "usr/bin", "OrvaneProximity", true},
    {"InTheDriverFolder", "OrvaneProximity", "OrvaneProximity", "OrvaneProximity", true},
    {"BesideTheLibrary", "OrvaneProximity", "OrvaneProximity/bin/win64", "OrvaneProximity", true},
    {"AnotherDriversFolder", "prefix/OrvaneProximity", "prefix/bin", "lighthouse", false},
    {"NoneNear", "far/away/OrvaneProximity", "prefix/bin", "OrvaneProximity", false},
};

INSTANTIATE_TEST_SUITE_P(Layouts, DefaultFolderTest, ::testing::ValuesIn(kLayouts),
                         [](const auto &info) { return std::string(info.param.name); });

// Links the search above to the commands: without a folder argument they use what is found from
// executableFolder, and if nothing is found register asks for DRIVER_DIR.
TEST(DefaultFolderTest, RegisterWithoutAFolderTakesTheInstalledOne) {
    ToolFixture fixture;
    WriteText(fixture.RegistryFile(), R"({"external_drivers":[]})");
    ToolRun lost = fixture.Run({"register"});
    EXPECT_EQ(lost.code, 1);
    EXPECT_NE(lost.err.find("give DRIVER_DIR"), std::string::npos) << lost.err;

    // <prefix>/bin/orvanectl beside <prefix>/OrvaneProximity, here with the test's folder as prefix.
    fixture.environment.executableFolder = Join(fixture.root, "bin");
    fs::create_directories(fixture.environment.executableFolder);
    ToolRun run = fixture.Run({"register"});
    EXPECT_EQ(run.code, 0) << run.err;
    ctl::Json written = ParsedJson(ReadText(fixture.RegistryFile()));
    ASSERT_EQ(written["external_drivers"].size(), 1u) << written.dump();
    EXPECT_TRUE(ctl::SamePath(written["external_drivers"][0].get<std::string>(), ctl::AbsolutePath(fixture.driver)));
    // unregister without an argument finds the same folder by the same search, so it undoes what
    // the plain register did.
    EXPECT_EQ(fixture.Run({"unregister"}).code, 0);
    EXPECT_EQ(ParsedJson(ReadText(fixture.RegistryFile())), ParsedJson(R"({"external_drivers":[]})"));
}

// The copies are told apart from other drivers by reading the manifest in each listed folder.
// "/gone" has none to read, so nothing shows it to be a copy and it has to stay.
TEST(RegistryEditTest, RegisterReplacesOtherCopiesOfTheDriverAndSaysWhich) {
    // Every upgrade of an archive unpacked beside the last one registers a new folder.
    ToolFixture fixture;
    std::string old = Join(fixture.root, "old/OrvaneProximity");
    std::string older = Join(fixture.root, "older/OrvaneProximity");
    std::string lighthouse = Join(fixture.root, "lighthouse");
    WriteText(Join(old, "driver.vrdrivermanifest"), R"({"name":"OrvaneProximity"})");
    WriteText(Join(older, "driver.vrdrivermanifest"), R"({"name":"OrvaneProximity"})");
    WriteText(Join(lighthouse, "driver.vrdrivermanifest"), R"({"name":"lighthouse"})");
    // Four entries go in and three come out: the new folder takes the second position, where `old`
    // was, "/gone" stays third, and `older` is dropped instead of being replaced a second time.
    WriteText(fixture.RegistryFile(), ctl::Json({{"external_drivers", {lighthouse, old, "/gone", older}}}).dump());
    ToolRun run = fixture.Run({"register", fixture.driver});
    EXPECT_EQ(run.code, 0) << run.err;
    // The replaced folders are reported as normal output, as the next checks show. The error
    // stream stays empty because replacing them is no failure.
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find(old), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(older), std::string::npos) << run.out;
    // In the place of the first copy; another driver's folder and a folder that is gone stay.
    EXPECT_EQ(ParsedJson(ReadText(fixture.RegistryFile())),
              ctl::Json({{"external_drivers", {lighthouse, fixture.driver, "/gone"}}}));
    // A second folder is a wrong command line, the exit status 3 of the help text, and not the 1
    // of a refused edit.
    EXPECT_EQ(fixture.Run({"register", fixture.driver, "extra"}).code, 3);
}

// Each spelling is listed first, and the command is then given the plain one. register must see
// that the folder is there already, and unregister must find the entry to remove.
TEST(RegistryEditTest, FolderInAnotherSpellingOrThroughALinkIsTheSameFolder) {
    ToolFixture fixture;
    std::vector<std::string> spellings = {Join(Join(fixture.root, "."), "OrvaneProximity"),
                                          fixture.root + std::string(2, ctl::kSeparator) + "OrvaneProximity"};
#if !defined(_WIN32)
    // The link has a different name from the folder, so no comparison of the texts can match them:
    // the paths have to be resolved on disk.
    std::string link = Join(fixture.root, "linked");
    fs::create_directory_symlink(fixture.driver, link);
    spellings.push_back(link);
#endif
    for (const std::string &spelling : spellings) {
        SCOPED_TRACE(spelling);
        const std::string before = ctl::Json({{"external_drivers", {"/a", spelling}}}).dump();
        // Written anew for each spelling, because unregister at the end of the previous round
        // removed the entry.
        WriteText(fixture.RegistryFile(), before);
        ToolRun add = fixture.Run({"register", fixture.driver});
        EXPECT_EQ(add.code, 0) << add.err;
        // Compared as bytes, so even rewriting the entry in the plain spelling would count as a
        // change.
        EXPECT_EQ(ReadText(fixture.RegistryFile()), before) << "a second entry for one folder";
        ToolRun remove = fixture.Run({"unregister", fixture.driver});
        EXPECT_EQ(remove.code, 0) << remove.err;
        EXPECT_EQ(ParsedJson(ReadText(fixture.RegistryFile())), ctl::Json({{"external_drivers", {"/a"}}}));
    }
    // An entry that names nothing from here (relative, written by hand) is taken out as given.
    std::string gone = std::string("relative") + ctl::kSeparator + "OrvaneProximity";
    WriteText(fixture.RegistryFile(), ctl::Json({{"external_drivers", {gone}}}).dump());
    EXPECT_EQ(fixture.Run({"unregister", gone}).code, 0);
    // The key stays with an empty list when its last entry goes.
    EXPECT_EQ(ParsedJson(ReadText(fixture.RegistryFile())), ctl::Json({{"external_drivers", ctl::Json::array()}}));
}

// The text is valid JSON, so it is refused for its depth alone. The depth has to be known before a
// recursive parser sees the text, since a stack overflow can't be caught and reported.
TEST(RegistryRefusalTest, RegistryNestedTooDeepIsRefusedByEveryCommand) {
    // About 120 KB, under the size cap, deep enough to overflow a recursive parser or printer.
    ToolFixture fixture;
    const std::string before =
        "{\"external_drivers\":[],\"x\":" + std::string(60000, '[') + std::string(60000, ']') + "}";
    WriteText(fixture.RegistryFile(), before);
    for (const char *command : {"register", "unregister", "doctor"}) {
        SCOPED_TRACE(command);
        ToolRun run = fixture.Run({command, fixture.driver});
        EXPECT_EQ(run.code, 1);
        // The two outputs are searched together, so it doesn't matter on which of them a command
        // reports the problem.
        EXPECT_NE((run.out + run.err).find("nested more than"), std::string::npos) << run.out << run.err;
    }
    EXPECT_EQ(ReadText(fixture.RegistryFile()), before);
    // Brackets inside strings are text, not nesting.
    WriteText(fixture.RegistryFile(), "{\"external_drivers\":[],\"x\":\"" + std::string(100, '[') + "\\\"\"}");
    // After the 100 brackets the string holds an escaped quote and then ends. A scan that took the
    // escaped quote for the end would read the real closing quote as the start of a new string and
    // lose its place.
    EXPECT_EQ(fixture.Run({"register", fixture.driver}).code, 0);
}

// Each folder fails on exactly one point: the first has manifest and library but another driver's
// name, the second has the right name but no library. The message must name that point.
TEST(RegistryRefusalTest, FolderThatIsNotOursOrLacksTheLibraryIsRefused) {
    ToolFixture fixture;
    const std::string before = R"({"external_drivers":[]})";
    WriteText(fixture.RegistryFile(), before);
    std::string lighthouse = Join(fixture.root, "lighthouse");
    WriteText(Join(lighthouse, "driver.vrdrivermanifest"), R"({"name":"lighthouse"})");
    WriteText(Join(lighthouse, ctl::kLibraryRelativePath), "library");
    std::string bare = Join(fixture.root, "bare/OrvaneProximity");
    WriteText(Join(bare, "driver.vrdrivermanifest"), R"({"name":"OrvaneProximity"})");
    for (auto [folder, says] : {std::pair<std::string, std::string>{lighthouse, "another driver (\"lighthouse\")"},
                                {bare, ctl::kLibraryRelativePath}}) {
        ToolRun run = fixture.Run({"register", folder});
        EXPECT_EQ(run.code, 1) << folder;
        EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
    }
    EXPECT_EQ(ReadText(fixture.RegistryFile()), before);
}

// Checks the override in two steps: that it is read from the environment, and that a run given the
// value edits that file and leaves the usual registry as it was.
TEST(RegistryEditTest, OverrideFromTheEnvironmentIsTheRegistry) {
    ToolFixture fixture;
    std::string file = Join(fixture.root, "elsewhere/paths.vrpath");
    WriteText(file, R"({"external_drivers":[]})");
    const std::string usual = R"({"external_drivers":["/usual"]})";
    // The usual registry exists with an entry of its own, so an edit that went to the wrong file
    // would be seen in either of them.
    WriteText(fixture.RegistryFile(), usual);
    {
        // Puts the variable back at the end of the block, so later tests in this process don't
        // inherit it. The value read meanwhile is carried on in the fixture's environment.
        sim::EnvironmentRestorer restore({"VR_PATHREG_OVERRIDE"});
#if defined(_WIN32)
        SetEnvironmentVariableW(L"VR_PATHREG_OVERRIDE", fs::path(file).wstring().c_str());
#else
        setenv("VR_PATHREG_OVERRIDE", file.c_str(), 1);
#endif
        ctl::ToolEnvironment found = ctl::DefaultToolEnvironment("x");
        EXPECT_EQ(found.registryOverride, file);
        fixture.environment.registryOverride = found.registryOverride;
    }
    EXPECT_EQ(fixture.Run({"register", fixture.driver}).code, 0);
    EXPECT_EQ(ParsedJson(ReadText(file)), ctl::Json({{"external_drivers", {fixture.driver}}}));
    EXPECT_EQ(ReadText(Join(fixture.environment.registryBase, "openvr/openvrpaths.vrpath")), usual);
}

TEST(RegistryEditTest, ProfilesAsWindowsUsersHaveThem) {
    // C:\Users\<Cyrillic and Japanese>: on a Western Windows (code page 1252, as under Wine) every
    // such letter read through the ANSI calls would come back as '?'. A profile deep enough that
    // its registry and driver folder lie past MAX_PATH, the folder given with ".." in it: each name
    // used whole, never cut.
    std::string deep;
    // Each round adds 58 characters and a separator, 59 in all. Five rounds give 295, still below
    // 300, so a sixth brings it to 354, well past the 260 of MAX_PATH, while each single folder
    // name stays short enough for the file system.
    while (deep.size() < 300) {
        deep += "Steam Library Folder 0123456789 abcdefghijklmnopqrstuvwxyz";
        deep += static_cast<char>(fs::path::preferred_separator);
    }
    struct Case {
        const char *name;
        std::string profile; // under the fixture's root
        std::string given;   // the driver folder as register is given it, under the profile
    };
    // The first profile is short but uses letters from two scripts, so a failure points at the
    // encoding. The second is long and has just one such letter, and its folder is given through
    // "AppData/..", a folder that exists because the registry is written below it.
    const Case cases[] = {
        {"NamedOutsideTheCodePage",
         "\xD0\x94\xD0\xBC\xD0\xB8\xD1\x82\xD1\x80\xD0\xB8\xD0\xB9_\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0",
         "OrvaneProximity"},
        {"LongerThanMaxPath", deep + "\xD0\x94", "AppData/../OrvaneProximity"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ToolFixture fixture;
        const std::string profile = Join(fixture.root, c.profile);
        const std::string local = Join(profile, "AppData");
        const std::string driver = Join(profile, "OrvaneProximity");
        WriteText(Join(driver, "driver.vrdrivermanifest"), R"({"name":"OrvaneProximity"})");
        WriteText(Join(driver, ctl::kLibraryRelativePath), "library");
        WriteText(ctl::RegistryFilePath(local), R"({"config":[],"external_drivers":[]})");
        {
            sim::EnvironmentRestorer restore({"LOCALAPPDATA", "XDG_CONFIG_HOME"});
            // The variable that leads to the registry differs by platform. Both are saved by the
            // restorer, and only the one this platform uses is set.
            sim::SetProcessEnvironment(ctl::kWindowsPaths ? "LOCALAPPDATA" : "XDG_CONFIG_HOME", local);
            fixture.environment.registryBase = ctl::DefaultToolEnvironment("x").registryBase;
        }
        // The path has to come back byte for byte. A letter lost on the way through the
        // environment already shows here, before any command runs.
        EXPECT_EQ(fixture.environment.registryBase, local);
        ToolRun added = fixture.Run({"register", Join(profile, c.given)});
        EXPECT_EQ(added.code, 0) << added.err;
        EXPECT_NE(added.out.find(driver), std::string::npos) << "printed as UTF-8: " << added.out;
        // The entry must be the plain driver path: the ".." of the second case has been resolved,
        // not copied into the registry.
        EXPECT_EQ(ParsedJson(ReadText(fixture.RegistryFile())),
                  ctl::Json({{"config", ctl::Json::array()}, {"external_drivers", {driver}}}));
        // Only the two lines about the registry are checked, not doctor's exit code, which also
        // depends on its other findings.
        ToolRun doctor = fixture.Run({"doctor", driver});
        EXPECT_NE(doctor.out.find("ok    path registry: " + fixture.RegistryFile()), std::string::npos) << doctor.out;
        EXPECT_NE(doctor.out.find("ok    registered: " + driver), std::string::npos) << doctor.out;
        EXPECT_EQ(fixture.Run({"unregister", Join(profile, c.given)}).code, 0);
        EXPECT_EQ(ParsedJson(ReadText(fixture.RegistryFile()))["external_drivers"], ctl::Json::array());
        ExpectOnlyTheRegistry(fixture);
    }
}

// ReplaceFileContents gets the text the caller read earlier and compares it with the file before
// putting the new text in place. Here that text is out of date, so the call must refuse, leaving
// the file's bytes and no temporary file.
TEST(RegistryEditTest, ChangeMadeMeanwhileIsNeverOverwritten) {
    // SteamVR wrote the file after orvanectl read it: the rename would lose its change.
    ToolFixture fixture;
    const std::string now = R"({"external_drivers":["/written/by/steamvr"]})";
    WriteText(fixture.RegistryFile(), now);
    std::string error;
    EXPECT_EQ(ctl::ReplaceFileContents(fixture.RegistryFile(), R"({"external_drivers":[]})", "{}", fixture.root, error),
              ctl::ReplaceOutcome::changed_meanwhile);
    EXPECT_EQ(ReadText(fixture.RegistryFile()), now);
    ExpectOnlyTheRegistry(fixture);
    // The same call with the text that is really in the file goes through, which shows that the
    // refusal came from the difference alone.
    EXPECT_EQ(ctl::ReplaceFileContents(fixture.RegistryFile(), now, "{}", fixture.root, error),
              ctl::ReplaceOutcome::replaced)
        << error;
    EXPECT_EQ(ReadText(fixture.RegistryFile()), "{}");
}

// The name of a temporary file carries the number of the process that made it. That lets a later
// edit tell a leftover from a file still in use.
TEST(RegistryEditTest, LeftoversOfAnEditThatDiedAreRemoved) {
    ToolFixture fixture;
    WriteText(fixture.RegistryFile(), R"({"external_drivers":[]})");
    fs::path folder = fs::path(fixture.RegistryFile()).parent_path();
#if defined(_WIN32)
    const std::string prefix = "openvrpaths.vrpath.orvanectl-";
    const std::string dead = prefix + "999999999-0.tmp";
    // This process's own number, so the owner is certain to be running while register looks at the
    // file.
    const std::string alive = prefix + std::to_string(ProcessId()) + "-7.tmp";
#else
    const std::string prefix = ".openvrpaths.vrpath.orvanectl-";
    // On Linux process numbers stay far below 999999999, so no running process can own this file.
    const std::string dead = prefix + "999999999-Ab3dE9";
    const std::string alive = prefix + std::to_string(ProcessId()) + "-Ab3dE9";
#endif
    // Begins like the registry's name but lacks the orvanectl- part, so a cleanup that matched too
    // much would delete it.
    const std::string foreign = ".openvrpaths.vrpath.bak";
    for (const std::string &name : {dead, alive, foreign}) {
        WriteText((folder / name).string(), "half");
    }
    // An ordinary register is enough to start the cleanup; there is no separate command for it.
    EXPECT_EQ(fixture.Run({"register", fixture.driver}).code, 0);
    EXPECT_FALSE(fs::exists(folder / dead));
    EXPECT_TRUE(fs::exists(folder / alive)) << "an edit still running";
    EXPECT_TRUE(fs::exists(folder / foreign)) << "not ours";
}

#if !defined(_WIN32)
// As root (sudo keeping HOME), the registry is edited only as its user could.
TEST(RegistryRefusalTest, RootEditsOnlyTheHomeOwnersFilesByTheirModeBits) {
    // Changing the owner of files to another user takes root, and an ordinary user isn't the case
    // tested here anyway.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    ToolFixture fixture;
    std::string folder = fs::path(fixture.RegistryFile()).parent_path().string();
    std::string elsewhere = Join(fixture.root, "root-owned.vrpath");
    const std::string before = R"({"external_drivers":[]})";
    struct Case {
        const char *name;
        // Brings the files into the state for the case. It runs just before the snapshot, so its
        // own changes aren't taken for the command's.
        std::function<void()> setUp;
        const char *says;
    };
    // Makes the fixture's root, which plays the home folder, the registry's folder and the file
    // belong to kNobody. The ASSERTs leave only this lambda, not the test around it.
    auto ownedByNobody = [&](mode_t mode) {
        WriteText(fixture.RegistryFile(), before);
        ASSERT_EQ(chown(fixture.root.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(chown(fixture.RegistryFile().c_str(), kNobody, kNobody), 0);
        chmod(fixture.RegistryFile().c_str(), mode);
    };
    // In the first case the home belongs to kNobody but the file to root. In the second the link
    // itself is kNobody's, so the owner of its target must decide. In the third the owner is
    // right, and root could write despite 0444, so the refusal has to come from reading the mode
    // bits.
    const Case cases[] = {
        {"HomeOfAnotherUser",
         [&] {
             WriteText(fixture.RegistryFile(), before);
             EXPECT_EQ(chown(fixture.root.c_str(), kNobody, kNobody), 0);
         },
         "belongs to user 0"},
        {"LinkToAFileOfRoot",
         [&] {
             ownedByNobody(0644);
             WriteText(elsewhere, before);
             fs::remove(fixture.RegistryFile());
             fs::create_symlink(elsewhere, fixture.RegistryFile());
             EXPECT_EQ(lchown(fixture.RegistryFile().c_str(), kNobody, kNobody), 0);
         },
         "belongs to user 0"},
        {"ReadOnlyForItsOwner", [&] { ownedByNobody(0444); }, "read-only"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp();
        // Taken before and after the run over the whole root, which also covers the file of root
        // that the link points to.
        auto files = Snapshot(fixture.root);
        ToolRun run = fixture.Run({"register", fixture.driver});
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(Snapshot(fixture.root), files);
        std::error_code error;
        // Back to the starting state for the next case. Removing a link leaves its target alone,
        // and the error code keeps a failed removal from throwing.
        fs::remove(fixture.RegistryFile(), error);
        EXPECT_EQ(chown(fixture.root.c_str(), 0, 0), 0);
        EXPECT_EQ(chown(folder.c_str(), 0, 0), 0);
    }
    // The home owner's own file, as root: edited, and left that user's.
    ownedByNobody(0600);
    ToolRun run = fixture.Run({"register", fixture.driver});
    EXPECT_EQ(run.code, 0) << run.err;
    struct stat info {};
    ASSERT_EQ(stat(fixture.RegistryFile().c_str(), &info), 0);
    // A new file made by root would belong to user 0, and the user could then no longer edit the
    // registry. Owner and mode must therefore be carried over to the replacement.
    EXPECT_EQ(info.st_uid, kNobody);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(chown(fixture.root.c_str(), 0, 0), 0);
}
#endif

} // namespace
} // namespace orvane::test
