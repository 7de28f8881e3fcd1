/*
 * Turns settings text into a two-level map of typed values. Reading a file loads it whole and
 * passes it to a hand-written parser that walks the text once with a single position, from
 * document to section to value. Unquoted numbers go through the same type guess that serves plain
 * key=value text, while quoted values stay strings. The parse stops at the first error and reports
 * the offset it had reached.
 */
#include "tools/devhost/vrsettings_file.h"

#include <fstream>
#include <sstream>

#include "platform/locale_free_text.h"

namespace orvane::devhost {

namespace {

class Parser {
public:
    // The parser keeps a reference, so the text must outlive it.
    explicit Parser(const std::string &text) : text_(text) {}

    bool ParseDocument(SettingsMap &out, std::string &error) {
        SkipSpace();
        if (!Expect('{')) {
            return Fail(error, "expected '{' at the start");
        }
        SkipSpace();
        if (Peek() == '}') {
            ++pos_;
            return true;
        }
        while (true) {
            std::string section;
            SkipSpace();
            if (!ParseString(section)) {
                return Fail(error, "expected a section name");
            }
            SkipSpace();
            if (!Expect(':')) {
                return Fail(error, "expected ':' after a section name");
            }
            SkipSpace();
            // Indexing the output creates the section or reuses one that is already there, so
            // later files add to earlier ones. Entries read before an error stay in the map.
            if (!ParseSection(out[section], error)) {
                return false;
            }
            SkipSpace();
            if (Peek() == ',') {
                // Going round again demands another name, so a trailing comma before the closing
                // brace is an error.
                ++pos_;
                continue;
            }
            if (Expect('}')) {
                break;
            }
            return Fail(error, "expected ',' or '}' after a section");
        }
        SkipSpace();
        if (pos_ != text_.size()) {
            return Fail(error, "unexpected text after the document");
        }
        return true;
    }

private:
    bool ParseSection(std::map<std::string, SettingValue> &section, std::string &error) {
        if (!Expect('{')) {
            return Fail(error, "expected '{' to open a section");
        }
        SkipSpace();
        if (Peek() == '}') {
            ++pos_;
            return true;
        }
        while (true) {
            std::string key;
            SkipSpace();
            if (!ParseString(key)) {
                return Fail(error, "expected a key");
            }
            SkipSpace();
            if (!Expect(':')) {
                return Fail(error, "expected ':' after a key");
            }
            SkipSpace();
            SettingValue value;
            if (!ParseValue(value)) {
                return Fail(error, "unsupported value for key \"" + key + "\"");
            }
            // A repeated key overwrites the earlier value, both within a file and across merged
            // files.
            section[key] = value;
            SkipSpace();
            if (Peek() == ',') {
                ++pos_;
                continue;
            }
            if (Expect('}')) {
                return true;
            }
            return Fail(error, "expected ',' or '}' in a section");
        }
    }

    // Accepts a quoted string, true, false or a number. Null, arrays and nested objects match none
    // of these and make the caller report the key.
    bool ParseValue(SettingValue &value) {
        char c = Peek();
        if (c == '"') {
            std::string s;
            if (!ParseString(s)) {
                return false;
            }
            value = s;
            return true;
        }
        if (text_.compare(pos_, 4, "true") == 0) {
            pos_ += 4;
            value = true;
            return true;
        }
        if (text_.compare(pos_, 5, "false") == 0) {
            pos_ += 5;
            value = false;
            return true;
        }
        size_t start = pos_;
        // This gathers characters that may occur in a number without checking their order; the
        // conversion below judges the result.
        while (pos_ < text_.size() &&
               (platform::IsAsciiDigit(text_[pos_]) || text_[pos_] == '-' || text_[pos_] == '+' || text_[pos_] == '.' ||
                text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
        }
        if (start == pos_) {
            return false;
        }
        value = ParseSettingValue(text_.substr(start, pos_ - start));
        // The type guess falls back to text when the characters are not a number, as with 1-2, and
        // unquoted text is not accepted here.
        return !std::holds_alternative<std::string>(value);
    }

    bool ParseString(std::string &out) {
        if (!Expect('"')) {
            return false;
        }
        out.clear();
        while (pos_ < text_.size()) {
            char c = text_[pos_++];
            if (c == '"') {
                return true;
            }
            if (c == '\\') {
                if (pos_ >= text_.size()) {
                    return false;
                }
                char e = text_[pos_++];
                switch (e) {
                case 'n':
                    out += '\n';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 'u':
                    // Settings keys and values of this driver are ASCII; keep the escape readable.
                    out += "\\u";
                    break;
                default:
                    // Any other escaped character stands for itself, which covers the quote, the
                    // backslash and the slash.
                    out += e;
                    break;
                }
                continue;
            }
            out += c;
        }
        // The text ended before the closing quote.
        return false;
    }

    void SkipSpace() {
        while (pos_ < text_.size() && platform::IsAsciiSpace(text_[pos_])) {
            ++pos_;
        }
    }
    // The end of the text reads as a NUL, which matches no character the parser expects, so
    // callers need no bounds check of their own.
    char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    bool Expect(char c) {
        if (Peek() != c) {
            return false;
        }
        ++pos_;
        return true;
    }
    bool Fail(std::string &error, const std::string &what) {
        error = what + " (offset " + std::to_string(pos_) + ")";
        return false;
    }

    const std::string &text_;
    size_t pos_ = 0;
};

} // namespace

bool ParseVrSettings(const std::string &text, SettingsMap &out, std::string &error) {
    Parser parser(text);
    return parser.ParseDocument(out, error);
}

bool ReadVrSettingsFile(const std::string &path, SettingsMap &out, std::string &error) {
    // Binary mode keeps line endings untouched, so the offsets in error messages count the file's
    // own bytes.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open " + path;
        return false;
    }
    std::stringstream buffer;
    buffer << file.rdbuf();
    if (!ParseVrSettings(buffer.str(), out, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

SettingValue ParseSettingValue(const std::string &text) {
    if (text == "true") {
        return true;
    }
    if (text == "false") {
        return false;
    }
    // Numbers as the C locale reads them, and only when the whole text is the number.
    const char *start = text.c_str();
    while (platform::IsAsciiSpace(*start)) {
        ++start;
    }
    const std::string_view number(start);
    long long integer = 0;
    // Integers are tried before floats, since a float would accept them too. "90" becomes an
    // int32, "90.5" is not fully read as an integer and becomes a float, and "3000000000" is above
    // INT32_MAX and also becomes a float.
    if (!number.empty() && platform::ReadInteger(number, integer) == number.size() && integer >= INT32_MIN &&
        integer <= INT32_MAX) {
        return static_cast<int32_t>(integer);
    }
    float real = 0.0f;
    if (!number.empty() && platform::ReadFloat(number, real) == number.size()) {
        return real;
    }
    // Anything else, such as "90mm" or an empty text, is returned unchanged, including leading
    // spaces that were skipped for the number test.
    return text;
}

} // namespace orvane::devhost
