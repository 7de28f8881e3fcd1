// Discovery, config loading, ApplyIpd, the slider and the frame loop's IPD inputs, on a provider
// wired to the fake host.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "driver/command_dispatcher.h"
#include "ipd/ipd_control.h"
#include "ipd/ipd_persist.h"
#include "ipd/lighthouse_config.h"
#include "platform/user_paths.h"
#include "tests/support/ipd_test_support.h"

namespace orvane::test {
namespace {

// Row-major like the cached rotations. With no turn in either eye, a composed matrix differs from
// identity only in its x translation, so the tests can read the eye offset straight from m[0][3].
const float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

class IpdControlTest : public IpdTestBase {
protected:
    // Setting lhConfigLoaded lets Apply go ahead without discovery, so a test needs neither a
    // serial nor a config file. The flag has to go with real rotations, since the transforms are
    // composed from them.
    void CacheRotations() {
        std::memcpy(provider.ipd.leftEyeRotation, kIdentity, sizeof(kIdentity));
        std::memcpy(provider.ipd.rightEyeRotation, kIdentity, sizeof(kIdentity));
        provider.ipd.lhConfigLoaded = true;
    }
    // Takes millimetres, as the pipe command and the setting do, while IpdState holds metres:
    // Apply(64.0f) ends as ipdMeters 0.064.
    bool Apply(float millimetres) {
        return ipd::ApplyIpd(provider.ipd, provider.host, provider.proximity.sensor.get(), millimetres);
    }
    // Runs discovery by itself, so a test can check its log lines and the stored serial without an
    // IPD being applied.
    bool Ensure() { return ipd::EnsureLighthouseConfig(provider.ipd, provider.host, nullptr); }
    // Goes through the real dispatcher. The reply is turned into a string up to its first NUL, so
    // this relies on RunCommand terminating it.
    std::string Command(const std::string &text) {
        char reply[kReplyBufferSize];
        RunCommand(provider, text.c_str(), text.size(), reply, sizeof(reply));
        return reply;
    }
    // Sums the three kinds of host write an applied IPD makes, so zero means none of them
    // happened. Setting reads and component creation are not counted.
    size_t HostTraffic() const {
        return host.eyeToHead.size() + host.propertyWrites.size() + host.settingWrites.size();
    }
    std::string Sep() const { return std::string(1, platform::kPathSeparator); }
};

// Both ends of 48 to 75 mm are accepted. NaN needs its own case because every ordered comparison
// with it is false, and -63.5 shows that the sign is not dropped.
TEST_F(IpdControlTest, ApplyIpdRangeEdges) {
    CacheRotations();
    provider.ipd.ipdMeters = 0.0635f;
    for (float refused : {47.9f, 75.1f, std::numeric_limits<float>::quiet_NaN(), -63.5f}) {
        EXPECT_FALSE(Apply(refused)) << refused;
    }
    // A refusal comes before any host write and before the state changes, so the earlier 63.5 mm
    // stays in force.
    EXPECT_EQ(HostTraffic(), 0u);
    EXPECT_FLOAT_EQ(provider.ipd.ipdMeters, 0.0635f);
    EXPECT_TRUE(Apply(48.0f));
    EXPECT_FLOAT_EQ(provider.ipd.ipdMeters, 0.048f);
    EXPECT_TRUE(Apply(75.0f));
    EXPECT_FLOAT_EQ(provider.ipd.ipdMeters, 0.075f);
}

// A change too small to matter still counts as success: 63.55 against 63.5 is 0.05 mm, under the
// 0.1 mm step, so Apply answers true and sends nothing.
TEST_F(IpdControlTest, AnUnchangedIpdMakesNoHostCall) {
    CacheRotations();
    provider.ipd.ipdMeters = 0.0635f;
    EXPECT_TRUE(Apply(63.5f));
    EXPECT_TRUE(Apply(63.55f)) << "under 0.1 mm";
    EXPECT_EQ(HostTraffic(), 0u);
    // As a float, 63.55 lies just below that value (about 63.549999), so one decimal prints 63.5
    // and not 63.6.
    EXPECT_EQ(Command("ipd 63.55"), "OK ipd=63.5mm") << "the requested value is echoed";
    EXPECT_EQ(HostTraffic(), 0u);
}

TEST_F(IpdControlTest, ApplyingSendsTransformsPropertyAndSetting) {
    CacheRotations();
    provider.ipd.ipdMeters = 0.0635f;
    provider.ipd.initialIpdMeters = 0.0635f;
    ASSERT_TRUE(Apply(64.0f));
    ASSERT_EQ(host.eyeToHead.size(), 1u);
    EXPECT_EQ(host.eyeToHead[0].device, 0u);
    // Each eye moves half the IPD from the centre, left towards negative x: 64 mm gives -0.032 and
    // +0.032 m.
    EXPECT_FLOAT_EQ(host.eyeToHead[0].left.m[0][3], -0.032f);
    EXPECT_FLOAT_EQ(host.eyeToHead[0].right.m[0][3], 0.032f);
    ASSERT_EQ(host.propertyWrites.size(), 1u);
    EXPECT_EQ(host.propertyWrites[0].prop, vr::Prop_UserIpdMeters_Float);
    EXPECT_EQ(host.propertyWrites[0].tag, vr::k_unFloatPropertyTag);
    EXPECT_FLOAT_EQ(host.propertyWrites[0].FloatValue(), 0.064f);
    ASSERT_EQ(host.settingWrites.size(), 1u);
    EXPECT_EQ(host.settingWrites[0].section, "driver_OrvaneProximity");
    EXPECT_EQ(host.settingWrites[0].key, "ipd_mm");
    // The setting is in millimetres, while the property above carries the same IPD in metres
    // (0.064).
    EXPECT_EQ(std::get<float>(host.settingWrites[0].value), 64.0f);
    EXPECT_FLOAT_EQ(provider.ipd.ipdMeters, 0.064f);
    // The value just written is remembered here, so the frame loop does not take the driver's own
    // write for a move of the slider.
    EXPECT_EQ(provider.ipd.lastSliderIpdMm, 64.0f);
    // The initial IPD was already known, so applying another one must not replace it.
    EXPECT_FLOAT_EQ(provider.ipd.initialIpdMeters, 0.0635f);
}

// No IPD is set beforehand, so the first one applied (62 mm) also becomes the initial one. The
// second (66 mm) changes only the current value.
TEST_F(IpdControlTest, TheFirstApplySetsTheInitialIpdWhenInitFoundNone) {
    CacheRotations();
    ASSERT_TRUE(Apply(62.0f));
    EXPECT_FLOAT_EQ(provider.ipd.ipdMeters, 0.062f);
    EXPECT_FLOAT_EQ(provider.ipd.initialIpdMeters, 0.062f);
    ASSERT_TRUE(Apply(66.0f));
    EXPECT_FLOAT_EQ(provider.ipd.initialIpdMeters, 0.062f);
}

// With no rotations cached, Apply has to run discovery first. That stops at the serial, and the
// failure must leave the host and the current IPD untouched.
TEST_F(IpdControlTest, WithoutConfigurationOrSerialNothingChanges) {
    host.SetHmdPropertyError(vr::Prop_SerialNumber_String, vr::TrackedProp_UnknownProperty);
    provider.ipd.ipdMeters = 0.0635f;
    EXPECT_FALSE(Apply(64.0f));
    EXPECT_EQ(HostTraffic(), 0u);
    EXPECT_FLOAT_EQ(provider.ipd.ipdMeters, 0.0635f);
    EXPECT_EQ(Count("IPD: Prop_SerialNumber_String not available (err=" +
                    std::to_string(vr::TrackedProp_UnknownProperty) + ")\n"),
              1u);
    EXPECT_EQ(Count("IPD: No tracking serial available from any source\n"), 1u);
    // 63 is within range, so the error is about the missing configuration and not about the
    // number.
    EXPECT_EQ(Command("ipd 63"), "ERR lh_config not loaded");
}

TEST_F(IpdControlTest, DiscoveryLoadsTheConfigOfTheRuntimeSerial) {
    host.SetHmdStringProperty(vr::Prop_SerialNumber_String, kSerial);
    ASSERT_TRUE(Apply(64.0f));
    EXPECT_TRUE(provider.ipd.lhConfigLoaded);
    EXPECT_EQ(provider.ipd.trackingSerial, "LHR-ABC123");
    const std::string path = runtime->ConfigPath();
    // The directory name is the serial in lower case, while trackingSerial keeps the case the
    // runtime reported.
    EXPECT_NE(path.find(Sep() + "lighthouse" + Sep() + "lhr-abc123" + Sep() + "config.json"), std::string::npos);
    EXPECT_EQ(Count("IPD: Got serial from SteamVR property: LHR-ABC123\n"), 1u);
    EXPECT_EQ(Count("IPD: Attempting config load from: " + path + "\n"), 1u);
    EXPECT_EQ(Count("IPD: Lighthouse config loaded successfully from " + path + "\n"), 1u);
    EXPECT_EQ(Count("IPD: Cached rotations L pitch=-0.00 yaw=5.00 roll=-0.00  R pitch=-0.00 yaw=-5.00 roll=-0.00\n"),
              1u);
    ASSERT_EQ(host.eyeToHead.size(), 1u);
    // The sample turns the left eye by 5 degrees of yaw, and sin(5°) is about 0.0872, which lands
    // in row 0, column 2 of the matrix.
    EXPECT_NEAR(host.eyeToHead[0].left.m[0][2], 0.0872f, 1e-4f);
    EXPECT_EQ(host.eyeToHead[0].left.m[1][3], 0.0f);
    EXPECT_EQ(host.eyeToHead[0].left.m[2][3], 0.0f) << "the file's translations are not used";
}

// The serial is available throughout, so each case fails at the registry step. A key without a
// string value reads as no key, and a registry above the size cap reads as one that cannot be
// opened.
TEST_F(IpdControlTest, DiscoveryFailuresLogTheirLine) {
    host.SetHmdStringProperty(vr::Prop_SerialNumber_String, kSerial);
    const std::string registry = runtime->ConfigHome() + Sep() + "openvr" + Sep() + "openvrpaths.vrpath";
    struct Case {
        const char *name;
        std::string registryText; // empty: the registry is removed
        std::string line;
    };
    const std::vector<Case> cases = {
        {"no config key", "{\"runtime\" : [ \"x\" ]}", "IPD: No 'config' key in openvrpaths.vrpath\n"},
        {"config without a string", "{\"config\" : [ 1, 2 ", "IPD: No 'config' key in openvrpaths.vrpath\n"},
        {"a huge registry", "{\"config\" : [ \"x\" ]}" + std::string(200 * 1024, ' '),
         "IPD: Failed to open " + registry + "\n"},
        {"no registry", "", "IPD: Failed to open " + registry + "\n"},
    };
    for (const Case &c : cases) {
        host.ClearLog();
        if (c.registryText.empty()) {
            std::filesystem::remove(registry);
        } else {
            runtime->WriteRegistry(c.registryText);
        }
        EXPECT_FALSE(Ensure()) << c.name;
        EXPECT_EQ(Count(c.line), 1u) << c.name;
        EXPECT_EQ(provider.ipd.trackingSerial, "LHR-ABC123") << "stored before the failing step: " << c.name;
    }
    // With the platform's own variable and HOME both gone, there is no base directory to look in.
    // The log line names LOCALAPPDATA on every platform.
    sim::UnsetProcessEnvironment(platform::kPathSeparator == '/' ? "XDG_CONFIG_HOME" : "LOCALAPPDATA");
    sim::UnsetProcessEnvironment("HOME");
    host.ClearLog();
    EXPECT_FALSE(Ensure());
    EXPECT_EQ(Count("IPD: Failed to get LOCALAPPDATA\n"), 1u);
}

TEST_F(IpdControlTest, PathRegistryNamedByTheOverrideIsTheOneRead) {
    // VR_PATHREG_OVERRIDE, which the runtime honours, names the registry itself.
    host.SetHmdStringProperty(vr::Prop_SerialNumber_String, kSerial);
    const std::string usual = runtime->ConfigHome() + Sep() + "openvr" + Sep() + "openvrpaths.vrpath";
    const std::string moved = root + Sep() + "moved.vrpath";
    // Nothing is left at the usual place, so the load below can succeed only through the override.
    std::filesystem::rename(usual, moved);
    sim::SetProcessEnvironment("VR_PATHREG_OVERRIDE", moved);
    EXPECT_TRUE(Ensure());
    EXPECT_EQ(Count("IPD: Lighthouse config loaded successfully from " + runtime->ConfigPath() + "\n"), 1u);
    // The search for the console tool goes through the same registry, so it must follow the
    // override too.
    EXPECT_EQ(ipd::FindLighthouseConsole(), runtime->ToolPath());
    // Named but missing: that file is reported, not the usual one.
    std::filesystem::rename(moved, usual);
    host.ClearLog();
    // The usual registry is back and valid, so falling back to it would succeed. The earlier load
    // also left lhConfigLoaded set, which shows that discovery runs again in full whatever that
    // flag says.
    EXPECT_FALSE(Ensure());
    EXPECT_EQ(Count("IPD: Failed to open " + moved + "\n"), 1u);
}

TEST_F(IpdControlTest, AMissingConfigFileStillStoresTheSerial) {
    host.SetHmdStringProperty(vr::Prop_SerialNumber_String, "LHR-0BEEF");
    EXPECT_FALSE(Ensure());
    EXPECT_EQ(provider.ipd.trackingSerial, "LHR-0BEEF");
    // Cuts the sample's path just before its serial directory, to build the path expected for a
    // serial that has no file.
    const std::string dir = runtime->ConfigPath().substr(0, runtime->ConfigPath().find(Sep() + "lhr-abc123"));
    const std::string path = dir + Sep() + "lhr-0beef" + Sep() + "config.json";
    EXPECT_EQ(Count("IPD: Attempting config load from: " + path + "\n"), 1u);
    EXPECT_EQ(Count("IPD: Failed to open config file: " + path + "\n"), 1u);
    EXPECT_EQ(Count("IPD: Failed to load lighthouse config from " + path + "\n"), 1u);
}

// The serial becomes a directory name, so separators, a double dot, spaces and control characters
// are refused before a path is built or the serial stored.
TEST_F(IpdControlTest, SerialsThatCouldChangeAPathAreRefused) {
    for (const char *serial : {"LHR-1\n", "..", "a..b", "a/b", "a\\b", "LHR 1"}) {
        host.ClearLog();
        host.SetHmdStringProperty(vr::Prop_SerialNumber_String, serial);
        EXPECT_FALSE(Ensure()) << serial;
        // err=0 because the property read itself succeeded; it is the content that was turned
        // down.
        EXPECT_EQ(Count("IPD: Prop_SerialNumber_String not available (err=0)\n"), 1u) << serial;
        EXPECT_EQ(Count("IPD: Attempting config load"), 0u) << serial;
        EXPECT_EQ(provider.ipd.trackingSerial, "") << serial;
    }
    // A property of another type counts as wrong data type.
    host.SetHmdFloatProperty(vr::Prop_SerialNumber_String, 1.0f);
    host.ClearLog();
    EXPECT_FALSE(Ensure());
    EXPECT_EQ(Count("IPD: Prop_SerialNumber_String not available (err=1)\n"), 1u);
}

TEST_F(IpdControlTest, LoadingKeepsTheEarlierRotationsOnFailure) {
    ASSERT_TRUE(ipd::LoadLighthouseConfig(provider.ipd, runtime->ConfigPath()));
    EXPECT_EQ(Count("IPD: Read config file (" + std::to_string(sim::SampleLighthouseConfig().size()) +
                    " bytes): " + runtime->ConfigPath() + "\n"),
              1u);
    // A copy of the good rotation, 5 degrees of yaw, which every failed load below is compared
    // with.
    float left[9];
    std::memcpy(left, provider.ipd.leftEyeRotation, sizeof(left));

    // A well-formed first eye with rows of four numbers, so the cases using it get past eye 0 and
    // fail at eye 1.
    const std::string eye = "\"eye_to_head\" : [[1,0,0,0],[0,1,0,0],[0,0,1,0]]";
    struct Case {
        std::string text;
        std::string line;
    };
    // The binary text is given an explicit length because it starts with a NUL, which would
    // otherwise end it at once. 1e39 is a valid number but above the largest float (about 3.4e38),
    // so the matrix is refused. The last case is over the size cap and fails before any parsing.
    const std::vector<Case> cases = {
        {"{}", "IPD: No tracking_to_eye_transform in config file\n"},
        {std::string("\0\x01\x02\xff tracking", 12), "IPD: No tracking_to_eye_transform in config file\n"},
        {"\"tracking_to_eye_transform\"", "IPD: No eye_to_head[0] in config file\n"},
        {"\"tracking_to_eye_transform\" : [" + eye + "]", "IPD: No eye_to_head[1] in config file\n"},
        {"\"tracking_to_eye_transform\" : [\"eye_to_head\" : [[1,0],[0,1,0],[0,0,1]]",
         "IPD: Failed to parse eye_to_head[0] matrix\n"},
        {"\"tracking_to_eye_transform\" : [" + eye + ", \"eye_to_head\" : [[[[[[",
         "IPD: Failed to parse eye_to_head[1] matrix\n"},
        {"\"tracking_to_eye_transform\" : [" + eye + ", \"eye_to_head\" : [[1e39,0,0],[0,1,0],[0,0,1]]",
         "IPD: Failed to parse eye_to_head[1] matrix\n"},
        {"\"tracking_to_eye_transform\"" + std::string(2 * 1024 * 1024, ' '),
         "IPD: Failed to open config file: " + runtime->ConfigPath() + "\n"},
    };
    for (const Case &c : cases) {
        host.ClearLog();
        runtime->WriteEyeConfig(c.text);
        EXPECT_FALSE(ipd::LoadLighthouseConfig(provider.ipd, runtime->ConfigPath())) << c.line;
        EXPECT_EQ(Count(c.line), 1u) << c.line;
        EXPECT_TRUE(provider.ipd.lhConfigLoaded);
        // Some cases hold a good identity matrix for eye 0 and fail at eye 1. Had eye 0 been
        // stored as soon as it was parsed, the left rotation would now be identity, so both eyes
        // must parse before either is cached.
        EXPECT_EQ(std::memcmp(left, provider.ipd.leftEyeRotation, sizeof(left)), 0) << c.line;
    }
}

// A yaw of -5 degrees puts a negative value, about -0.087, in the left eye's row 0, column 2. The
// loader takes that as exchanged eyes and swaps them, so element 2 of the left rotation ends up
// positive.
TEST_F(IpdControlTest, SwappedEyesAreCorrectedWithAWarning) {
    runtime->WriteEyeConfig(sim::SampleLighthouseConfig(-5.0f));
    ASSERT_TRUE(ipd::LoadLighthouseConfig(provider.ipd, runtime->ConfigPath()));
    EXPECT_EQ(Count("IPD: WARNING eye order swapped in config, correcting\n"), 1u);
    EXPECT_GT(provider.ipd.leftEyeRotation[2], 0.0f);
}

TEST_F(IpdControlTest, ComposeEyeToHead) {
    CacheRotations();
    vr::HmdMatrix34_t left{};
    vr::HmdMatrix34_t right{};
    ipd::ComposeEyeToHead(provider.ipd, 0.0635f, left, right);
    EXPECT_FLOAT_EQ(left.m[0][3], -0.03175f);
    EXPECT_FLOAT_EQ(right.m[0][3], 0.03175f);
    for (int row = 1; row < 3; ++row) {
        EXPECT_EQ(left.m[row][3], 0.0f);
        EXPECT_EQ(right.m[row][3], 0.0f);
    }
    // Element 4 of the cached rotation, which shows that the rotation is carried into the matrix
    // along with the offset.
    EXPECT_EQ(left.m[1][1], 1.0f);
}

// The order matters: the first commands run with no configuration and no IPD, so they show that
// the argument and the range are checked before the configuration.
TEST_F(IpdControlTest, PipeCommands) {
    EXPECT_EQ(Command("ipd?"), "OK ipd=unknown");
    EXPECT_EQ(Command("ipd "), "ERR ipd requires numeric argument (e.g. ipd 63.5)");
    EXPECT_EQ(Command("ipd abc"), "ERR ipd requires numeric argument (e.g. ipd 63.5)");
    EXPECT_EQ(Command("ipd 47.9"), "ERR ipd out of range (48-75mm)");
    // "nan" parses as a number, so it is the range check that has to stop it.
    EXPECT_EQ(Command("ipd nan"), "ERR ipd out of range (48-75mm)");
    EXPECT_EQ(Command("load_lh_config "), "ERR failed to read config: file not found or parse error");
    EXPECT_EQ(Count("IPD: Loading lighthouse config from explicit path: \n"), 1u);
    EXPECT_EQ(Command("load_lh_config " + runtime->ConfigPath()), "OK lh_config=loaded");
    EXPECT_TRUE(host.eyeToHead.empty()) << "a load alone sends nothing";
    EXPECT_TRUE(provider.ipd.trackingSerial.empty()) << "an explicit path records no serial";
    // Only the reply is rounded; the state keeps the full 63.54 mm.
    EXPECT_EQ(Command("ipd 63.54"), "OK ipd=63.5mm");
    EXPECT_FLOAT_EQ(provider.ipd.ipdMeters, 0.06354f);
    // Text after the number is ignored, so a unit does no harm.
    EXPECT_EQ(Command("ipd 64mm"), "OK ipd=64.0mm");
    EXPECT_EQ(Command("ipd?"), "OK ipd=64.0mm");
    // The model is checked before the argument, so even an empty or out-of-range value gets this
    // answer.
    provider.proximity.firstModel = true;
    for (const char *text : {"ipd 64", "ipd ", "ipd 10", "ipd?"}) {
        EXPECT_EQ(Command(text), "ERR ipd not supported on Orvane 1") << text;
    }
}

TEST_F(IpdControlTest, SliderIsSetUpOnceTheHmdExists) {
    // The first two frames have no HMD to set properties on. Setup must leave ipdSliderCreated
    // false then, so that a later frame tries again.
    host.SetHmdAppearsAtFrame(3);
    for (int frame = 0; frame < 2; ++frame) {
        host.BeginFrame();
        ipd::SetupIpdSlider(provider.ipd, provider.host, false);
    }
    EXPECT_FALSE(provider.ipd.ipdSliderCreated);
    EXPECT_TRUE(host.propertyWrites.empty());
    // Frame 3 does the work and the next two must add nothing: three property writes in all, not
    // nine.
    for (int frame = 0; frame < 3; ++frame) {
        host.BeginFrame();
        ipd::SetupIpdSlider(provider.ipd, provider.host, false);
    }
    ASSERT_EQ(host.propertyWrites.size(), 3u);
    EXPECT_EQ(host.propertyWrites[0].prop, vr::Prop_IpdUIRangeMinMeters_Float);
    EXPECT_FLOAT_EQ(host.propertyWrites[0].FloatValue(), 0.048f);
    EXPECT_EQ(host.propertyWrites[1].prop, vr::Prop_IpdUIRangeMaxMeters_Float);
    EXPECT_FLOAT_EQ(host.propertyWrites[1].FloatValue(), 0.075f);
    EXPECT_EQ(host.propertyWrites[2].prop, vr::Prop_DriverDisplaysIPDChanges_Bool);
    EXPECT_FALSE(host.propertyWrites[2].BoolValue());
    ASSERT_EQ(host.components.size(), 3u);
    const char *paths[] = {"/input/ipd/value", "/input/ipd_adjust/value", "/input/eye_distance/value"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(host.components[i].path, paths[i]);
        EXPECT_TRUE(host.components[i].scalar);
        EXPECT_EQ(host.components[i].scalarType, vr::VRScalarType_Absolute);
        EXPECT_EQ(host.components[i].scalarUnits, vr::VRScalarUnits_NormalizedOneSided);
        EXPECT_EQ(Count(std::string("IPD Slider: CreateScalarComponent(") + paths[i] +
                        ") err=0 handle=" + std::to_string(host.components[i].handle) + "\n"),
                  1u);
    }
    EXPECT_EQ(Count("IPD Slider: SetFloatProperty(IpdUIRangeMin=0.048) err=0\n"), 1u);
    EXPECT_EQ(Count("IPD Slider: SetBoolProperty(DriverDisplaysIPDChanges=false) err=0\n"), 1u);

    // A fresh state while the HMD exists, so only the first-model argument can be what holds setup
    // back.
    ipd::IpdState firstModel;
    ipd::SetupIpdSlider(firstModel, provider.host, true);
    EXPECT_FALSE(firstModel.ipdSliderCreated);
}

// --- The frame loop's IPD inputs ---------------------------------------------------------

TEST_F(IpdControlTest, FrameLoopAppliesIpdEventsInRange) {
    CacheRotations();
    host.QueueIpdEvent(0.0635f);
    host.QueueIpdEvent(0.0479f);
    // An event of another kind in the middle of the queue must be passed over without ending the
    // loop, or the 66 mm event behind it would be missed.
    host.QueueEvent(vr::VREvent_t{});
    host.QueueIpdEvent(0.066f);
    provider.RunFrame();
    EXPECT_EQ(Count("IPD Event: VREvent_IpdChanged ipd=0.0635m (63.5mm)\n"), 1u);
    // An event out of range is still logged; the check comes when it is applied.
    EXPECT_EQ(Count("IPD Event: VREvent_IpdChanged ipd=0.0479m (47.9mm)\n"), 1u);
    EXPECT_EQ(Count("IPD Event: VREvent_IpdChanged ipd=0.0660m (66.0mm)\n"), 1u);
    ASSERT_EQ(host.eyeToHead.size(), 2u) << "all queued events in one frame; 47.9 mm not applied";
    EXPECT_FLOAT_EQ(host.eyeToHead[0].right.m[0][3], 0.03175f);
    EXPECT_FLOAT_EQ(host.eyeToHead[1].right.m[0][3], 0.033f);
}

// The loop compares the setting with lastSliderIpdMm, the last value seen or written, and acts
// only on a real difference.
TEST_F(IpdControlTest, FrameLoopFollowsTheSettingBeyondItsTolerance) {
    CacheRotations();
    host.SetSetting("ipd_mm", 63.5f);
    provider.RunFrame();
    EXPECT_EQ(Count("IPD: Settings slider changed to 63.5mm\n"), 1u);
    ASSERT_EQ(host.eyeToHead.size(), 1u);
    provider.RunFrame();
    host.SetSetting("ipd_mm", 63.505f);
    provider.RunFrame();
    EXPECT_EQ(host.eyeToHead.size(), 1u) << "0.005 mm is no change";
    host.SetSetting("ipd_mm", 64.0f);
    provider.RunFrame();
    EXPECT_EQ(host.eyeToHead.size(), 2u);
    EXPECT_EQ(Count("IPD: Settings slider changed to 64.0mm\n"), 1u);
    provider.RunFrame();
    EXPECT_EQ(Count("IPD: Settings slider changed"), 2u) << "the driver's own write is not a change";
    // Neither an out-of-range value nor a failed read counts as a change, so the number of log
    // lines stays at two.
    host.SetSetting("ipd_mm", 80.0f);
    provider.RunFrame();
    host.SetSettingError("ipd_mm", vr::VRSettingsError_ReadFailed);
    provider.RunFrame();
    EXPECT_EQ(Count("IPD: Settings slider changed"), 2u);
}

// lastSliderIpdMm takes the new value even though applying it fails. Otherwise each frame would
// run discovery again and repeat its log lines.
TEST_F(IpdControlTest, FrameLoopDropsASettingThatFailsToApply) {
    host.SetHmdPropertyError(vr::Prop_SerialNumber_String, vr::TrackedProp_UnknownProperty);
    host.SetSetting("ipd_mm", 64.0f);
    provider.RunFrame();
    provider.RunFrame();
    EXPECT_EQ(Count("IPD: No tracking serial available from any source\n"), 1u) << "the same value is not retried";
    EXPECT_EQ(provider.ipd.lastSliderIpdMm, 64.0f);
}

TEST_F(IpdControlTest, FirstModelGetsNoSliderAndAppliesNothing) {
    CacheRotations();
    provider.proximity.firstModel = true;
    // Both inputs hold values that would be applied on another model, so the empty transform list
    // comes from the model check alone.
    host.SetSetting("ipd_mm", 64.0f);
    host.QueueIpdEvent(0.0635f);
    provider.RunFrame();
    EXPECT_EQ(Count("IPD Event: VREvent_IpdChanged ipd=0.0635m (63.5mm)\n"), 1u);
    EXPECT_TRUE(host.eyeToHead.empty());
    EXPECT_TRUE(host.components.empty() || host.components[0].path == "/proximity");
    EXPECT_FALSE(provider.ipd.ipdSliderCreated);
    // The setting must not even be read, which is stricter than reading it and ignoring the value.
    for (const std::string &read : host.settingReads) {
        EXPECT_EQ(read.find("ipd_mm"), std::string::npos) << "ipd_mm is not read";
    }
}

} // namespace
} // namespace orvane::test
