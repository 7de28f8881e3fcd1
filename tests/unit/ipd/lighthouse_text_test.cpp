// The lighthouse text scanners: path registry, config.json eye blocks and the default_mm patch.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ipd/lighthouse_text.h"
#include "sim/lighthouse_fixture.h"
#include "tests/support/process_locale.h"

namespace orvane::ipd {
namespace {

// Feeds short texts to the lighthouse text scanners and compares what they find, mostly through
// tables of named cases. The scanners look for a quoted key as plain text and read on from there
// rather than parse JSON, so some expected results differ from those of a JSON parser. Failure
// cases matter as much as good ones: a cut, overlong or malformed value must be reported and not
// read in part. Helpers build the matrix texts, and sample configurations from the simulator stand
// for whole files.
struct ArrayCase {
    const char *name;
    std::string text;
    char separator;
    std::string expected;
};

TEST(FirstArrayString, Table) {
    const std::vector<ArrayCase> cases = {
        {"doubled backslashes, first element only", R"({"config" : [ "D:\\Steam\\config", "E:\\other" ]})", '\\',
         R"(D:\Steam\config)"},
        {"forward slashes become the separator", R"({"config":["C:/Program Files/Steam/config"]})", '\\',
         R"(C:\Program Files\Steam\config)"},
        {"forward slashes kept on Linux", R"({"config":["/home/u/.steam/config"]})", '/', "/home/u/.steam/config"},
        {"a lone backslash is copied", R"({"config":["a\b"]})", '\\', R"(a\b)"},
        {"an escaped quote still ends the value", R"({"config":["a\"b"]})", '\\', R"(a\)"},
        {"the key inside another value matches", R"({"note":"the "config" key", "runtime":["R"]})", '/', "R"},
        {"a non-array value takes the next array", R"({"config":"x", "runtime":["R"]})", '/', "R"},
        {"no key", R"({"runtime":["R"]})", '/', ""},
        {"the key unquoted does not count", R"({config:["R"]})", '/', ""},
        {"no bracket after the key", R"({"config":"R"})", '/', ""},
        {"a missing closing quote", R"({"config":["R)", '/', ""},
        {"no quote at all after the bracket", R"({"config":[ 1, 2 ])", '/', ""},
        {"an empty string", R"({"config":[""]})", '/', ""},
    };
    for (const ArrayCase &c : cases) {
        EXPECT_EQ(FirstArrayString(c.text, "config", c.separator), c.expected) << c.name;
    }
}

TEST(FirstArrayString, ReadsNoFurtherThanItsBuffer) {
    const std::string text = R"({"config":["abc"]})";
    // Cut before the closing quote: the bytes after the view are never looked at.
    EXPECT_EQ(FirstArrayString(std::string_view(text.data(), text.size() - 3), "config", '/'), "");
}

TEST(IsSafeSerial, Table) {
    struct Case {
        std::string serial;
        bool safe;
    };
    // Single dots pass but two in a row do not, and slashes of both kinds, blanks, control
    // characters and bytes outside ASCII are refused. The entry with a NUL gives its length of 3,
    // since the string would otherwise end after the a.
    const std::vector<Case> cases = {
        {"LHR-ABC123", true}, {"lhr-0f00d", true}, {"A.B.C", true}, {"", true},
        {"LHR-1\n", false},   {"LHR\r1", false},   {"a/b", false},  {"a\\b", false},
        {"..", false},        {"a..b", false},     {"a b", false},  {"a\tb", false},
        {"\x7f", false},      {"\xc3\xa9", false}, {"x;rm", true},  {std::string("a\0b", 3), false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(IsSafeSerial(c.serial), c.safe) << "serial of " << c.serial.size() << " bytes: " << c.serial;
    }
}

// The caller passes only the rows; the key and the outer brackets are added here, with a blank
// before the closing one.
std::string Matrix(const std::string &rows) {
    return "\"eye_to_head\" : [ " + rows + " ]";
}

// "8.7155" followed by digits up to `length` characters.
std::string LongMantissa(size_t length) {
    std::string text = "8.7155";
    // Resizing pads with sevens, but would cut the text if length were below 6.
    text.resize(length, '7');
    return text;
}

TEST(ParseEyeMatrix, ReadsThreeNumbersOfEachRow) {
    float m[9] = {};
    ASSERT_TRUE(ParseEyeMatrix(Matrix("[1, 2, 3, 4], [5,6,7,8],\n[ 9 , 10 , 11 , 12 ]"), 0, m));
    // Each row has four columns and only the first three are kept, so 4, 8 and 12 are missing and
    // the nine results lie row by row.
    const float expected[9] = {1, 2, 3, 5, 6, 7, 9, 10, 11};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(m[i], expected[i]) << i;
    }
    ASSERT_TRUE(ParseEyeMatrix(Matrix("[1.0e-3, -2E+1, .5], [-0, 1e2, 3], [1, 2, 3]"), 0, m));
    EXPECT_FLOAT_EQ(m[0], 0.001f);
    EXPECT_FLOAT_EQ(m[1], -20.0f);
    EXPECT_FLOAT_EQ(m[2], 0.5f);
    // Index 4 is the middle of the second row, where 1e2 stands.
    EXPECT_FLOAT_EQ(m[4], 100.0f);
    // As long as the bound allows, exponent included.
    const std::string longest = LongMantissa(60) + "e-2";
    ASSERT_EQ(longest.size(), kMaxNumberLength);
    ASSERT_TRUE(ParseEyeMatrix(Matrix("[0.9962, 0, " + longest + "], [0, 1, 0], [-0.0872, 0, 0.9962]"), 0, m));
    EXPECT_FLOAT_EQ(m[2], 0.0871557777f);
}

TEST(LighthouseText, NumbersKeepTheirPointUnderTheHostsLocale) {
    // German writes a decimal comma. Conversions that follow the process locale would stop reading
    // 0.9962 at its point and would write 64,2 into the JSON.
    test::ProcessLocale locale;
    ASSERT_TRUE(locale.Switch(test::kGermanLocale));
    float m[9] = {};
    ASSERT_TRUE(ParseEyeMatrix(Matrix("[0.9962, 0, 0.0872], [0, 1, 0], [-0.0872, 0, 1.5e-1]"), 0, m));
    EXPECT_FLOAT_EQ(m[0], 0.9962f);
    EXPECT_FLOAT_EQ(m[2], 0.0872f);
    EXPECT_FLOAT_EQ(m[8], 0.15f);
    std::string out;
    // The product of the two floats need not be exactly 64.2; writing one decimal settles it.
    ASSERT_EQ(PatchDefaultMm("{\"default_mm\" : 63.5,", 0.0642f * 1000.0f, out), DefaultMmPatch::ok);
    EXPECT_EQ(out, "{\"default_mm\" : 64.2,");
}

TEST(ParseEyeMatrix, Failures) {
    struct Case {
        const char *name;
        std::string text;
    };
    // A row of two numbers must not borrow its third from the next row. A number that touches the
    // end of the text is refused because more digits might have followed. 1e39 is beyond the
    // largest float, about 3.4e38. The 1 with 80 zeros is refused for its length alone, though its
    // value would be harmless.
    const std::vector<Case> cases = {
        {"a row with two numbers", Matrix("[1, 2], [4, 5, 6], [7, 8, 9]")},
        {"two rows only", Matrix("[1, 2, 3], [4, 5, 6]")},
        {"no bracket at all", "\"eye_to_head\" : 1, 2, 3"},
        {"brackets without an end", "\"eye_to_head\" : [[[[[[[["},
        {"a row cut after a number", "\"eye_to_head\" : [[1, 2, 3], [4, 5, 6], [7, 8"},
        {"the last number running into the end of the text", "\"eye_to_head\" : [[1, 2, 3], [4, 5, 6], [7, 8, 9"},
        {"a word for a number", Matrix("[1, x, 3], [4, 5, 6], [7, 8, 9]")},
        {"a number that overflows a float", Matrix("[1e39, 0, 0], [0, 1, 0], [0, 0, 1]")},
        {"infinity", Matrix("[inf, 0, 0], [0, 1, 0], [0, 0, 1]")},
        {"not a number", Matrix("[nan, 0, 0], [0, 1, 0], [0, 0, 1]")},
        {"a number longer than the bound", Matrix("[1." + std::string(80, '0') + ", 0, 0], [0, 1, 0], [0, 0, 1]")},
        // The first 63 characters alone would read as 8.7, a yaw of 83 degrees.
        {"a number cut by the bound inside its exponent",
         Matrix("[0.9962, 0, " + LongMantissa(63) + "e-2], [0, 1, 0], [-0.0872, 0, 0.9962]")},
        {"a number cut by the bound inside its mantissa",
         Matrix("[0.9962, 0, 0.0" + std::string(70, '8') + "], [0, 1, 0], [-0.0872, 0, 0.9962]")},
        {"empty", ""},
    };
    for (const Case &c : cases) {
        float m[9] = {};
        // Only the return value is checked, so a caller should not rely on what the array holds
        // after a failure.
        EXPECT_FALSE(ParseEyeMatrix(c.text, 0, m)) << c.name;
    }
    float m[9] = {};
    // The text has 25 characters, so position 40 lies outside it; the answer must be false and not
    // an exception or a read beyond the end.
    EXPECT_FALSE(ParseEyeMatrix("[[1,2,3],[4,5,6],[7,8,9]]", 40, m)) << "position past the end";
}

TEST(ParseEyeMatrix, NeverReadsPastTheBuffer) {
    // The digits after the view would make the third number valid if they were read.
    const std::string text = Matrix("[1, 2, 3], [4, 5, 6], [7, 8, 9") + "123456]]";
    float m[9] = {};
    // The eight bytes left out are 123456]]. The view then ends with the blank and bracket added
    // by Matrix, which finish the 9.
    ASSERT_TRUE(ParseEyeMatrix(std::string_view(text.data(), text.size() - 8), 0, m));
    EXPECT_EQ(m[8], 9.0f);
}

TEST(ScanEyeRotations, EyeOrderByYaw) {
    EyeRotations eyes;
    // The sign of the third number in the first row decides which block is the left eye: positive
    // means left. With 5 degrees the first block has it and the order stays; with -5 the blocks
    // trade places, so left[2] is positive in both cases.
    ASSERT_EQ(ScanEyeRotations(sim::SampleLighthouseConfig(5.0f), eyes), EyeScanResult::ok);
    EXPECT_FALSE(eyes.swapped);
    EXPECT_GT(eyes.left[2], 0.0f);
    EXPECT_LT(eyes.right[2], 0.0f);

    ASSERT_EQ(ScanEyeRotations(sim::SampleLighthouseConfig(-5.0f), eyes), EyeScanResult::ok);
    EXPECT_TRUE(eyes.swapped);
    EXPECT_GT(eyes.left[2], 0.0f) << "the second block became the left eye";

    // No canting at all counts as swapped.
    ASSERT_EQ(ScanEyeRotations(sim::SampleLighthouseConfig(0.0f), eyes), EyeScanResult::ok);
    EXPECT_TRUE(eyes.swapped);
}

TEST(ScanEyeRotations, Failures) {
    const std::string eye = "\"eye_to_head\" : [[1,0,0,0],[0,1,0,0],[0,0,1,0]]";
    const std::string bad = "\"eye_to_head\" : [[1,0],[0,1,0,0],[0,0,1,0]]";
    struct Case {
        std::string text;
        EyeScanResult result;
    };
    // Blocks before the tracking_to_eye_transform key do not count, as the second and third cases
    // show. The first eye is judged before the second is looked at, and each has its own results
    // for missing and malformed. The last case passes without a closing bracket, so the end of the
    // list is not checked.
    const std::vector<Case> cases = {
        {"", EyeScanResult::noTrackingToEye},
        {eye + eye, EyeScanResult::noTrackingToEye},
        {eye + "\"tracking_to_eye_transform\" : []", EyeScanResult::noFirstEye},
        {"\"tracking_to_eye_transform\" : [" + bad + "," + eye, EyeScanResult::badFirstEye},
        {"\"tracking_to_eye_transform\" : [" + eye + "]", EyeScanResult::noSecondEye},
        {"\"tracking_to_eye_transform\" : [" + eye + "," + bad, EyeScanResult::badSecondEye},
        {"\"tracking_to_eye_transform\" : [" + eye + "," + eye, EyeScanResult::ok},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        EyeRotations eyes;
        EXPECT_EQ(ScanEyeRotations(cases[i].text, eyes), cases[i].result) << "case " << i;
    }
}

TEST(RotationAngles, YawOfACantedEye) {
    EyeRotations eyes;
    ASSERT_EQ(ScanEyeRotations(sim::SampleLighthouseConfig(5.0f), eyes), EyeScanResult::ok);
    // Angles come back in degrees. A canting of 5 gives a yaw of 5 on the left and -5 on the
    // right, with no pitch or roll.
    EyeAngles left = RotationAngles(eyes.left);
    EXPECT_NEAR(left.yaw, 5.0f, 0.01f);
    EXPECT_NEAR(left.pitch, 0.0f, 0.01f);
    EXPECT_NEAR(left.roll, 0.0f, 0.01f);
    EXPECT_NEAR(RotationAngles(eyes.right).yaw, -5.0f, 0.01f);
}

TEST(PatchDefaultMm, Table) {
    struct Case {
        const char *name;
        std::string text;
        float millimetres;
        DefaultMmPatch result;
        std::string patched;
    };
    // The number must be replaced together with its exponent: if only 6.35 were exchanged in
    // 6.35e1, the text would read 64.0e1, which is 640 mm. An e without digits is not part of the
    // number and stays behind. Blanks and tabs after the colon are skipped and kept, but a line
    // end is not skipped, so that case has no number.
    const std::vector<Case> cases = {
        {"blank, colon, blank", "{\"default_mm\" : 63.5, \"x\": 1}", 64.2f, DefaultMmPatch::ok,
         "{\"default_mm\" : 64.2, \"x\": 1}"},
        {"three blanks and -1", "{\"default_mm\":   -1}", 62.0f, DefaultMmPatch::ok, "{\"default_mm\":   62.0}"},
        {"tabs skipped", "\"default_mm\":\t\t70}", 61.0f, DefaultMmPatch::ok, "\"default_mm\":\t\t61.0}"},
        {"second occurrence untouched", "\"default_mm\": 60, \"default_mm\": 60", 65.0f, DefaultMmPatch::ok,
         "\"default_mm\": 65.0, \"default_mm\": 60"},
        {"an exponent is replaced whole", "\"default_mm\": 6.35e1,", 64.0f, DefaultMmPatch::ok,
         "\"default_mm\": 64.0,"},
        {"a bare e is not an exponent", "\"default_mm\": 63e,", 64.0f, DefaultMmPatch::ok, "\"default_mm\": 64.0e,"},
        {"number at the very end", "\"default_mm\":63", 64.0f, DefaultMmPatch::ok, "\"default_mm\":64.0"},
        {"a line end before the number", "\"default_mm\":\n63.5", 64.0f, DefaultMmPatch::noNumber, ""},
        {"a quoted number", "\"default_mm\": \"63.5\"", 64.0f, DefaultMmPatch::noNumber, ""},
        {"nothing after the colon", "\"default_mm\":", 64.0f, DefaultMmPatch::noNumber, ""},
        {"no colon", "\"default_mm\" 63.5", 64.0f, DefaultMmPatch::noColon, ""},
        {"the key without quotes", "default_mm: 63.5", 64.0f, DefaultMmPatch::noKey, ""},
        {"empty", "", 64.0f, DefaultMmPatch::noKey, ""},
    };
    for (const Case &c : cases) {
        std::string out;
        EXPECT_EQ(PatchDefaultMm(c.text, c.millimetres, out), c.result) << c.name;
        // The output is compared only on success; its content after a failure is not fixed by this
        // test.
        if (c.result == DefaultMmPatch::ok) {
            EXPECT_EQ(out, c.patched) << c.name;
        }
    }
}

TEST(PatchDefaultMm, KeepsEveryOtherByte) {
    std::string text = sim::SampleHeadsetConfig("63.5");
    // The explicit length keeps the leading NUL in the text. The patch has to work on raw bytes
    // and neither stop at a NUL nor alter line ends or bytes that are not valid UTF-8.
    text.insert(0, std::string("\0\xff\r\n", 4));
    std::string out;
    ASSERT_EQ(PatchDefaultMm(text, 0.0642f * 1000.0f, out), DefaultMmPatch::ok);
    std::string expected = text;
    // find returns the first 63.5, so the expected text differs from the input in that one place.
    expected.replace(expected.find("63.5"), 4, "64.2");
    EXPECT_EQ(out, expected);
}

} // namespace
} // namespace orvane::ipd
