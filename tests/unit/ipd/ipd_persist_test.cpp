// Persisting the IPD through the lighthouse console stand-in: the change test, the download,
// the patch, the upload, the temporary files and the tool's process.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "ipd/ipd_persist.h"
#include "ipd/lighthouse_config.h"
#include "platform/user_paths.h"
#include "platform/utf8_path.h"
#include "tests/daemon/daemon_test_support.h"
#include "tests/support/ipd_test_support.h"
#include "tests/support/long_path.h"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

// Runs the persist path against a simulated console tool and checks it from three sides: the log
// lines of the host, the command lines the tool received and the text it was given to upload.
// SetUp prepares a state with a real IPD change and a temporary directory of its own, so a bare
// Persist(state) goes all the way to the upload. The tests then alter one thing, such as the
// state, the tool's mode, its limits or the environment, before they call Persist or RunTool.
// Tests that run several cases clear the log before each one, so that a count belongs to that case
// alone.
class IpdPersistTest : public IpdTestBase {
protected:
    void SetUp() override {
        // The base part comes first, since the path below is built on its root.
        IpdTestBase::SetUp();
        // A temporary directory of the test's own, with a blank in its name.
        tempDir = root + platform::kPathSeparator + "tmp dir";
        sim::UsePrivateTempDirectory(tempDir);
        // The change is 0.7 mm, well above the differences of 0.05 mm and 0.08 mm that the first
        // test expects to be skipped.
        state.ipdMeters = 0.0642f;
        state.initialIpdMeters = 0.0635f;
        state.trackingSerial = kSerial;
    }
    // Splits at LF only, so the CR that ends each command stays in the returned string and the
    // expected lines carry it too. A final LF adds no empty last element.
    std::vector<std::string> CommandLines() const {
        std::vector<std::string> lines;
        std::istringstream in(runtime->Commands());
        std::string line;
        while (std::getline(in, line)) {
            lines.push_back(line);
        }
        return lines;
    }
    // This overload of is_empty throws when the path does not exist, so the check also demands
    // that the directory itself is still there; only what was put in it must be gone.
    bool TempDirEmpty() const { return fs::is_empty(tempDir); }
    std::string Slash() const { return std::string(1, platform::kPathSeparator); }

    ipd::IpdState state;
    std::string tempDir;
};

// A run is skipped when the two values differ by too little or when the startup value is zero.
// From 0.0 to 0.064 is a large difference, yet it is skipped, because there is no startup value to
// compare with. The log rounds to four decimals, so a skipped change of 0.05 mm still shows as
// 0.0635 against 0.0636.
TEST_F(IpdPersistTest, NothingHappensWithoutAChange) {
    struct Case {
        float initial;
        float current;
        const char *line;
    };
    const std::vector<Case> cases = {
        {0.0635f, 0.0635f, "IPD Persist: No change during session (startup=0.0635 current=0.0635), skipping\n"},
        {0.0635f, 0.06355f, "IPD Persist: No change during session (startup=0.0635 current=0.0636), skipping\n"},
        {0.0635f, 0.06342f, "IPD Persist: No change during session (startup=0.0635 current=0.0634), skipping\n"},
        {0.0f, 0.0f, "IPD Persist: No change during session (startup=0.0000 current=0.0000), skipping\n"},
        {0.0f, 0.064f, "IPD Persist: No change during session (startup=0.0000 current=0.0640), skipping\n"},
    };
    for (const Case &c : cases) {
        host.ClearLog();
        state.initialIpdMeters = c.initial;
        state.ipdMeters = c.current;
        Persist(state);
        EXPECT_EQ(host.LogLines(), std::vector<std::string>{c.line});
    }
    // Resetting the state also drops the serial. The two values are then set 0.5 mm apart, so that
    // the change test passes and the serial alone stops the run.
    state = {};
    state.ipdMeters = 0.064f;
    state.initialIpdMeters = 0.0635f;
    host.ClearLog();
    Persist(state);
    EXPECT_EQ(host.LogLines(),
              std::vector<std::string>{"IPD Persist: WARNING -- tracking serial not available, cannot persist\n"});
    // The serial becomes a line of the tool's input, so a CR LF inside it would start a second
    // command, here an upload. Such a serial is refused with the same warning as a missing one.
    state.trackingSerial = "LHR-1\r\nuploadconfig x";
    host.ClearLog();
    Persist(state);
    EXPECT_EQ(host.LogLines(),
              std::vector<std::string>{"IPD Persist: WARNING -- tracking serial not available, cannot persist\n"});
    EXPECT_EQ(runtime->Commands(), "") << "no tool was run";
}

// One persist runs the tool twice, once to download and once to upload, and each run selects the
// headset by its serial first and ends with exit. The value goes from metres to millimetres with
// one decimal: 0.0642 becomes 64.2 in the log and in the file.
TEST_F(IpdPersistTest, DownloadsPatchesAndUploads) {
    Persist(state);
    // These two file names are fixed by the code under test; renaming them there means changing
    // them here and in the link test below.
    const std::string download = tempDir + Slash() + "orvane_ipd_dl.json";
    const std::string upload = tempDir + Slash() + "orvane_ipd_ul.json";
    const std::vector<std::string> expectedLog = {
        "IPD Persist: Found lighthouse_console at " + runtime->ToolPath() + "\n",
        "IPD Persist: Downloading config for LHR-ABC123\n",
        "IPD Persist: Uploading modified config (64.2mm)\n",
        "IPD Persist: Successfully wrote 64.2mm to headset config\n",
    };
    EXPECT_EQ(host.LogLines(), expectedLog);
    // Paths go unquoted, blanks and all, each line ended by CR LF.
    const std::vector<std::string> expectedCommands = {
        "serial LHR-ABC123\r", "downloadconfig " + download + "\r", "exit\r",
        "serial LHR-ABC123\r", "uploadconfig " + upload + "\r",     "exit\r",
    };
    EXPECT_EQ(CommandLines(), expectedCommands);
    std::string expected = sim::SampleHeadsetConfig("64.2");
#if defined(_WIN32)
    // Text mode on both sides: the upload file holds CR LF line ends.
    std::string crlf;
    for (char c : expected) {
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    expected = crlf;
#endif
    EXPECT_EQ(runtime->Uploaded(), expected) << "identical but for the number; the second default_mm untouched";
    EXPECT_TRUE(TempDirEmpty()) << "no temporary file is left behind";
}

// A user whose profile and Steam library are named outside the system's ANSI code page (1252
// under Wine), or lie deeper than MAX_PATH: LOCALAPPDATA, the temporary folder and the runtime
// with its lighthouse console all lie under such a folder.
TEST_F(IpdPersistTest, ProfilesAsWindowsUsersHaveThemWorkEndToEnd) {
    // The loop adds 59 characters a round to the first 11, so five rounds give 306, past the 260
    // of MAX_PATH. The length comes from nested folders because a single name of that size would
    // exceed what common file systems allow.
    std::string deep = "orvane_deep";
    while (deep.size() < 300) {
        deep += Slash() + "Steam Library Folder 0123456789 abcdefghijklmnopqrstuvwxyz";
    }
    const std::string names[] = {
        "orvane_\xD0\x94\xD0\xBC\xD0\xB8\xD1\x82\xD1\x80\xD0\xB8\xD0\xB9_\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0",
        deep,
    };
    for (const std::string &name : names) {
        SCOPED_TRACE(name.substr(0, 40));
        host.ClearLog();
        const std::string profile = root + Slash() + name;
        // This replaces the fixture made for the test, so from here on the tool path, the commands
        // and the upload are those under the new profile. Ready is asserted before Export, so a
        // fixture that could not be built ends the test with its error.
        runtime = std::make_unique<sim::LighthouseFixture>(profile, kSerial);
        ASSERT_TRUE(runtime->Ready()) << runtime->Error();
        runtime->Export();
        const std::string temp = profile + Slash() + "Temp \xD0\x94";
        sim::UsePrivateTempDirectory(temp);
        host.SetHmdStringProperty(vr::Prop_SerialNumber_String, kSerial);

        // The log carries the paths as UTF-8, whole.
        EXPECT_TRUE(ipd::EnsureLighthouseConfig(provider.ipd, provider.host, nullptr));
        EXPECT_EQ(Count("IPD: Lighthouse config loaded successfully from " + runtime->ConfigPath() + "\n"), 1u);
        // The load above has written its own lines; clearing them leaves only those of the persist
        // to be counted.
        host.ClearLog();
        Persist(state);
        EXPECT_EQ(Count("IPD Persist: Found lighthouse_console at " + runtime->ToolPath() + "\n"), 1u);
        // Both conditions are needed to accept a failed start. If a path of ordinary length fails
        // to start, the else branch runs and the test fails; if a long path does start, full
        // success is demanded of it as well.
        if (platform::TooLongToStartFrom(runtime->ToolPath()) &&
            Count("IPD Persist: Failed to start lighthouse_console (err=") == 1) {
            // No short form of its path the system starts it from (none under Wine): said, the
            // path whole.
            EXPECT_EQ(Count("IPD Persist: " + runtime->ToolPath() +
                            " is too long a path to start a program from (260 characters or more)\n"),
                      1u);
            EXPECT_EQ(runtime->Uploaded(), "");
        } else {
            EXPECT_EQ(Count("IPD Persist: Successfully wrote 64.2mm to headset config\n"), 1u);
            EXPECT_NE(runtime->Uploaded().find("\"default_mm\" : 64.2,"), std::string::npos) << runtime->Uploaded();
        }
#if defined(_WIN32)
        // The tool reads its input in a code page we cannot know, and may not take a path of
        // MAX_PATH characters: the paths it gets are ASCII and shorter.
        for (const std::string &line : CommandLines()) {
            EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) {
                // Where char is signed, a byte of 0x80 or more is negative and would pass the
                // comparison without the cast.
                return static_cast<unsigned char>(c) < 0x80;
            })) << line;
            // The bound adds the 16 characters of the command word, its blank and the CR to 260,
            // which leaves at most 259 for the path of a download.
            EXPECT_LT(line.size(), 260u + std::string("downloadconfig \r").size()) << line;
        }
#endif
        // The TempDirEmpty helper looks at the directory from SetUp, so the folder made for this
        // profile is listed directly.
        EXPECT_EQ(FolderEntries(temp), std::vector<std::string>{}) << "no temporary file is left behind";
    }
}

// The change test goes by the size of the difference and not by its sign: 64.2 down to 62.1 is
// written like a rise.
TEST_F(IpdPersistTest, ALoweredIpdIsWrittenBackToo) {
    state.initialIpdMeters = 0.0642f;
    state.ipdMeters = 0.0621f;
    Persist(state);
    EXPECT_EQ(host.CountLogLines("IPD Persist: Successfully wrote 62.1mm to headset config\n"), 1u);
    EXPECT_NE(runtime->Uploaded().find("\"default_mm\" : 62.1,"), std::string::npos) << runtime->Uploaded();
}

TEST_F(IpdPersistTest, ConfigurationTextsThatCannotBePatched) {
    struct Case {
        std::string text;
        std::string line;
    };
    // The last text has the key followed by 2 MiB of blanks. It is turned away for its size before
    // the key is looked for, or the log would complain of the missing colon instead.
    const std::vector<Case> cases = {
        {"{\"device\" : { \"model\" : 1 }}", "IPD Persist: default_mm not found in config, skipping\n"},
        {"{\"default_mm\" 63.5}", "IPD Persist: malformed config -- no colon after default_mm\n"},
        {"{\"default_mm\" :\n 63.5}", "IPD Persist: malformed config -- no numeric value for default_mm\n"},
        {"\"default_mm\"" + std::string(2 * 1024 * 1024, ' '), "IPD Persist: Failed to open downloaded config\n"},
    };
    for (const Case &c : cases) {
        host.ClearLog();
        // An upload left by an earlier run would make the check for an empty upload meaningless.
        // Removing a file that is not there is no error, so the first round needs no special case.
        fs::remove(fs::path(runtime->ToolPath()).parent_path() / sim::kLighthouseSimUploadedFile);
        runtime->SetDownloadText(c.text);
        Persist(state);
        EXPECT_EQ(host.CountLogLines(c.line), 1u) << c.line;
        EXPECT_EQ(host.CountLogLines("Uploading"), 0u) << c.line;
        EXPECT_EQ(runtime->Uploaded(), "") << c.line;
        EXPECT_TRUE(TempDirEmpty()) << c.line;
    }
    host.ClearLog();
    runtime->SetDownloadText("{\"default_mm\":   -1}");
    Persist(state);
    // The 21 characters compared are the brace, the key in quotes, the colon, three blanks and
    // 64.2, which shows that the blanks survive and that the minus sign goes with the number.
    EXPECT_EQ(runtime->Uploaded().substr(0, 21), "{\"default_mm\":   64.2") << "-1 replaced";
}

TEST_F(IpdPersistTest, ToolFailures) {
    struct Case {
        const char *mode;
        const char *line;
    };
    // A run that fails and a run that ends well without leaving a file are told apart in the log.
    // Both stop before the upload, so the headset keeps its configuration.
    const std::vector<Case> cases = {
        {"fail", "IPD Persist: downloadconfig failed\n"},
        {"nodownload", "IPD Persist: downloadconfig completed but file not created\n"},
    };
    for (const Case &c : cases) {
        host.ClearLog();
        runtime->SetMode(c.mode);
        Persist(state);
        EXPECT_EQ(host.CountLogLines(c.line), 1u) << c.mode;
        EXPECT_EQ(host.CountLogLines("Uploading"), 0u) << c.mode;
        EXPECT_TRUE(TempDirEmpty()) << c.mode;
    }
    host.ClearLog();
    // With the program file gone, the log holds two lines: one from the search with the path it
    // tried, one from the persist giving up.
    fs::remove(runtime->ToolPath());
    Persist(state);
    const std::vector<std::string> expected = {
        "IPD Persist: lighthouse_console.exe not found at " + runtime->ToolPath() + "\n",
        "IPD Persist: lighthouse_console.exe not found, cannot persist\n",
    };
    EXPECT_EQ(host.LogLines(), expected);
    host.ClearLog();
    // The registry now has no runtime entry. The tool is still missing, but the message is about
    // the registry, since the tool's path is derived from it.
    runtime->WriteRegistry("{\"config\" : [ \"x\" ]}");
    Persist(state);
    EXPECT_EQ(host.CountLogLines("IPD Persist: Could not extract runtime path from openvrpaths.vrpath\n"), 1u);
}

TEST_F(IpdPersistTest, AHangingToolIsTerminatedAfterItsPollBudget) {
    runtime->SetMode("hang");
    limits.exitPolls = 300;
    const auto start = std::chrono::steady_clock::now();
    // RunTool returns true although the tool had to be terminated, so true does not prove that the
    // tool did its work. That is why a download is also checked for its file.
    EXPECT_TRUE(RunTool(limits)) << "the result is that of the writes and the first read";
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(host.CountLogLines("IPD Persist: WARNING -- lighthouse_console did not exit, terminating\n"), 1u);
    // Each poll pauses at least 1 ms. That the budget is all it waits shows in its return: the
    // tool hangs until released, so a wait past the budget would never end.
    EXPECT_GE(elapsed, std::chrono::milliseconds(300));
}

TEST_F(IpdPersistTest, TheToolHasTenThousandPollsToEnd) {
    // Counted through the pause between polls, which does not sleep here.
    constexpr int kBudget = 10000;
    struct Case {
        bool endsAtTheLastPoll;
        size_t warnings;
    };
    // In the first case the tool never ends and the warning appears after the last poll. In the
    // second it ends during pause 10000, and no warning may follow, so the process must be looked
    // at once more after the final pause.
    for (const Case c : {Case{false, 1u}, Case{true, 0u}}) {
        SCOPED_TRACE(c.endsAtTheLastPoll);
        host.ClearLog();
        runtime->SetMode("hang nodownload");
        // A local object hides the fixture's limits, so that exitPolls keeps its default, which is
        // the value under test.
        ipd::ConsoleLimits limits;
        limits.firstReadTimeoutMs = kEventWaitMs;
        int pauses = 0;
        limits.pollPause = [&] {
            // The increment stands first so that it happens in both cases; behind the flag, the
            // count would stay at zero in the case that never releases the tool.
            if (++pauses == kBudget && c.endsAtTheLastPoll) {
                runtime->Release();
                // Release only lets the tool go. Waiting here until the process has ended keeps
                // the next poll from racing with its exit.
                EXPECT_TRUE(ProcessEnded(runtime->ToolPid(), kEventWait));
            }
        };
        EXPECT_TRUE(RunTool(limits));
        EXPECT_EQ(pauses, kBudget);
        EXPECT_EQ(host.CountLogLines("IPD Persist: WARNING -- lighthouse_console did not exit, terminating\n"),
                  c.warnings);
    }
}

TEST_F(IpdPersistTest, AChattyToolIsDrainedAndEndsWithinTheBudget) {
    runtime->SetMode("chatty");
    // Undrained, the tool would block on its full output pipe and never end by itself.
    Persist(state);
    EXPECT_EQ(host.CountLogLines("did not exit"), 0u);
    EXPECT_EQ(host.CountLogLines("IPD Persist: Successfully wrote 64.2mm to headset config\n"), 1u);
}

#if !defined(_WIN32)
TEST_F(IpdPersistTest, WithoutARuntimeDirectoryAPrivateDirectoryIsMadeAndRemoved) {
    const std::string base = root + "/tmpbase";
    fs::create_directories(base);
    // With no runtime directory named, the base for the private directory comes from TMPDIR, which
    // the test points at an empty folder it can inspect.
    sim::UnsetProcessEnvironment("XDG_RUNTIME_DIR");
    sim::SetProcessEnvironment("TMPDIR", base);
    Persist(state);
    EXPECT_EQ(host.CountLogLines("IPD Persist: Successfully wrote 64.2mm to headset config\n"), 1u);
    const std::vector<std::string> lines = CommandLines();
    // Two runs of three commands make six lines. The assert ends the test on any other count,
    // before lines[1] could be read out of range.
    ASSERT_EQ(lines.size(), 6u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the rest of the directory's name is left open.
    EXPECT_EQ(lines[1].rfind("downloadconfig " + base + "/orvane-ipd-", 0), 0u) << lines[1];
    EXPECT_TRUE(fs::is_empty(base)) << "the private directory is removed again";
}

TEST_F(IpdPersistTest, ASharedRuntimeDirectoryIsNotUsed) {
    // Full permissions let other users write to the runtime directory, so the temporary files must
    // go to a private directory under TMPDIR instead.
    fs::permissions(tempDir, fs::perms::all, fs::perm_options::replace);
    const std::string base = root + "/tmpbase";
    fs::create_directories(base);
    sim::SetProcessEnvironment("TMPDIR", base);
    Persist(state);
    // An empty directory alone would also result from using it and tidying up; the path in the
    // download command below shows that it was passed over.
    EXPECT_TRUE(TempDirEmpty());
    const std::vector<std::string> lines = CommandLines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1].rfind("downloadconfig " + base + "/orvane-ipd-", 0), 0u) << lines[1];
}

TEST_F(IpdPersistTest, APlantedLinkIsNeitherReadNorWrittenThrough) {
    // The tool "downloads" nothing; a link left in the directory points elsewhere.
    const std::string victim = root + "/victim.json";
    {
        std::ofstream out(victim);
        out << "{\"default_mm\" : 60.0}";
    }
    runtime->SetMode("nodownload");
    fs::create_symlink(victim, tempDir + "/orvane_ipd_ul.json");
    Persist(state);
    EXPECT_EQ(host.CountLogLines("IPD Persist: downloadconfig completed but file not created\n"), 1u)
        << "leftovers are deleted first";
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"default_mm\" : 60.0}");
}

TEST_F(IpdPersistTest, TheToolInheritsOnlyItsStandardDescriptors) {
    // A descriptor the host left inheritable must not reach the tool either.
    int leaked = open("/dev/null", O_RDONLY);
    // Descriptors 0 to 2 belong to the standard streams, so a value of 3 or more is one the tool
    // must not see; a failed open gives -1 and stops here too.
    ASSERT_GE(leaked, 3);
    runtime->SetMode("fdlist");
    EXPECT_TRUE(RunTool(limits));
    close(leaked);
    EXPECT_EQ(runtime->Descriptors(), "0\n1\n2\n");
}

TEST_F(IpdPersistTest, AToolThatOutlivesItsKillIsLeftBehind) {
    runtime->SetMode("hang nodownload undying");
    // With no polls allowed, the run goes straight to the kill.
    limits.exitPolls = 0;
    // The wait after the kill runs on a clock of the test's own: 50 ms a reading.
    std::atomic<long long> clock{0};
    // fetch_add returns the value before the addition, so the readings are 0, 50, 100 and so on,
    // and two seconds pass without real waiting.
    limits.killWaitClock = [&] { return clock.fetch_add(50); };
    // The run has its own thread so that an endless wait shows as a timeout. Release and the wait
    // come before any assert or skip, since the future of std::async blocks in its destructor and
    // an early return would hang there.
    auto run = std::async(std::launch::async, [&] { return RunTool(limits); });
    const bool returned = run.wait_for(kEventWait) == std::future_status::ready;
    runtime->Release();
    run.wait();
    if (!runtime->HeldAtExit()) {
        GTEST_SKIP() << "tracing is not allowed here";
    }
    ASSERT_TRUE(returned) << "the wait after the kill has no bound";
    EXPECT_EQ(host.LogLines(),
              (std::vector<std::string>{
                  "IPD Persist: WARNING -- lighthouse_console did not exit, terminating\n",
                  "IPD Persist: WARNING -- lighthouse_console still running after termination, left behind\n",
              }));
    EXPECT_TRUE(ProcessEnded(runtime->ToolPid(), kEventWait)) << "it goes once the system lets it";
    // Given up once two seconds had passed on that clock, and not before.
    EXPECT_GE(clock.load(), 2000 + 50);
    // If the wait ends at the reading of 2000, the clock stands at 2050; if it takes one reading
    // more, at 2100. Both are accepted.
    EXPECT_LE(clock.load(), 2000 + 2 * 50);
}

TEST_F(IpdPersistTest, AToolThatClosesItsInputRaisesNoSigpipe) {
    // The tool ends at once; the writes fail with EPIPE and the test process lives on.
    runtime->SetMode("fail");
    // A megabyte is far more than a pipe holds by default, so the write cannot finish into the
    // buffer before the tool is gone. Without protection, SIGPIPE would end the whole test process
    // here.
    const std::string big(1 << 20, 'x');
    EXPECT_FALSE(ipd::RunLighthouseConsole(runtime->ToolPath(), big, big));
}
#endif

} // namespace
} // namespace orvane::test
