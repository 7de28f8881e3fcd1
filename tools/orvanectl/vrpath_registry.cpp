#include "tools/orvanectl/vrpath_registry.h"

#include "tools/orvanectl/json_text.h"
#include "tools/orvanectl/local_files.h"

namespace orvane::ctl {

namespace {

constexpr const char *kListKey = "external_drivers";

std::string FirstString(const Json &object, const char *key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_array() || found->empty() || !found->front().is_string()) {
        return {};
    }
    return found->front().get<std::string>();
}

// A missing or null list passes, since an add can create it and a removal has nothing to do. A
// list of another type, such as a string, is refused here, so the callers may take "not an array"
// to mean "no entries".
bool ParseObject(const std::string &text, Json &value, std::string &problem, JsonTextStyle *style) {
    if (!ParseJsonText(text, value, problem, style)) {
        problem = "not JSON: " + problem;
        return false;
    }
    if (!value.is_object()) {
        problem = "not a JSON object";
        return false;
    }
    auto list = value.find(kListKey);
    if (list != value.end() && !list->is_null() && !list->is_array()) {
        problem = std::string("\"") + kListKey + "\" is not a list";
        return false;
    }
    return true;
}

} // namespace

std::string RegistryFilePath(const std::string &base) {
    return base + kSeparator + "openvr" + kSeparator + kRegistryFileName;
}

bool ParseRegistry(const std::string &text, RegistryContents &contents, std::string &problem) {
    Json value;
    if (!ParseObject(text, value, problem, nullptr)) {
        return false;
    }
    // Cleared only after the text has parsed, so a refused text leaves the caller's contents as
    // they were.
    contents = {};
    auto list = value.find(kListKey);
    if (list != value.end() && list->is_array()) {
        for (const Json &entry : *list) {
            if (entry.is_string()) {
                contents.externalDrivers.push_back(entry.get<std::string>());
            }
        }
    }
    contents.configFolder = FirstString(value, "config");
    contents.logFolder = FirstString(value, "log");
    return true;
}

EditOutcome EditExternalDrivers(const std::string &text, const std::string &folder, EditAction action,
                                const EntryTests &tests, std::string &edited, std::string &problem,
                                std::vector<std::string> &replaced) {
    replaced.clear();
    Json value;
    JsonTextStyle style;
    if (!ParseObject(text, value, problem, &style)) {
        return EditOutcome::refused;
    }
    auto list = value.find(kListKey);
    if (list == value.end() || !list->is_array()) {
        if (action == EditAction::remove) {
            return EditOutcome::unchanged;
        }
        value[kListKey] = Json::array();
        list = value.find(kListKey);
    }
    bool add = action == EditAction::add;
    bool listed = false; // the folder is in the list as it will be written
    bool changed = false;
    Json kept = Json::array();
    for (Json &entry : *list) {
        if (!entry.is_string()) {
            kept.push_back(std::move(entry));
            continue;
        }
        const std::string name = entry.get<std::string>();
        if (tests.same(name)) {
            if (add && !listed) {
                listed = true;
                kept.push_back(std::move(entry));
            } else {
                changed = true;
            }
        } else if (add && tests.otherCopy && tests.otherCopy(name)) {
            replaced.push_back(name);
            changed = true;
            if (!listed) {
                listed = true;
                kept.push_back(folder);
            }
        } else {
            kept.push_back(std::move(entry));
        }
    }
    if (add && !listed) {
        kept.push_back(folder);
        changed = true;
    }
    if (!changed) {
        return EditOutcome::unchanged;
    }
    *list = std::move(kept);
    if (!JsonTextOf(value, style, edited)) {
        problem = "the folder's name is not valid UTF-8";
        return EditOutcome::refused;
    }
    return EditOutcome::changed;
}

} // namespace orvane::ctl
