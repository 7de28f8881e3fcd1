// SteamVR's JSON files as nlohmann/json reads them; included by orvanectl's sources only.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace orvane::ctl {

using Json = nlohmann::ordered_json; // keeps the keys in the order of the file

// SteamVR's files nest a few levels; the parser's values are freed, compared and written out
// recursively, so a deeper text is refused before it is parsed.
inline constexpr int kMaxJsonDepth = 64;

// The deepest nesting of lists and objects in `text`, counted up to `limit` + 1; strings, with
// their escapes, are skipped.
inline int JsonNestingDepth(const std::string &text, int limit) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = ++depth > deepest ? depth : deepest;
            if (deepest > limit) {
                return deepest;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// How a file was written, so that a rewrite keeps it.
struct JsonTextStyle {
    bool bom = false;
    bool crlf = false;
    bool finalNewline = false;
};

// Parses `text`, which may start with a UTF-8 byte order mark and use CRLF line endings. False
// with the parser's message (its line and column) when it is not JSON.
inline bool ParseJsonText(const std::string &text, Json &value, std::string &problem, JsonTextStyle *style = nullptr) {
    static const char kBom[] = "\xEF\xBB\xBF";
    bool bom = text.rfind(kBom, 0) == 0;
    if (style != nullptr) {
        style->bom = bom;
        style->crlf = text.find("\r\n") != std::string::npos;
        style->finalNewline = !text.empty() && text.back() == '\n';
    }
    if (JsonNestingDepth(text, kMaxJsonDepth) > kMaxJsonDepth) {
        problem = "nested more than " + std::to_string(kMaxJsonDepth) + " levels deep";
        return false;
    }
    try {
        value = Json::parse(text.begin() + (bom ? 3 : 0), text.end());
        return true;
    } catch (const Json::exception &error) {
        problem = error.what();
        // "[json.exception.parse_error.101] parse error at line 2, ..." without the prefix
        size_t close = problem.find("] ");
        if (problem.rfind("[json.exception.", 0) == 0 && close != std::string::npos) {
            problem.erase(0, close + 2);
        }
        return false;
    }
}

// The text of `value` in the given style, tab-indented; false when a string in it is not UTF-8.
inline bool JsonTextOf(const Json &value, const JsonTextStyle &style, std::string &text) {
    std::string body;
    try {
        body = value.dump(1, '\t');
    } catch (const Json::exception &) {
        return false;
    }
    text.clear();
    if (style.bom) {
        text = "\xEF\xBB\xBF";
    }
    for (char c : body) {
        if (c == '\n' && style.crlf) {
            text += '\r';
        }
        text += c;
    }
    if (style.finalNewline) {
        text += style.crlf ? "\r\n" : "\n";
    }
    return true;
}

} // namespace orvane::ctl
