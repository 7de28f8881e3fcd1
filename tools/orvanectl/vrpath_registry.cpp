/*
 * Reads and edits the driver list in a registry's JSON text. ParseRegistry and EditExternalDrivers
 * both go through ParseObject, so they turn down the same malformed texts for the same reasons. An
 * edit parses the whole document, changes the one list and writes everything back in the style
 * noted while parsing; its output is written only once there is a change to report.
 */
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
                                std::string &edited, std::string &problem) {
    Json value;
    JsonTextStyle style;
    if (!ParseObject(text, value, problem, &style)) {
        return EditOutcome::refused;
    }
    auto isFolder = [&](const Json &entry) { return entry.is_string() && SamePath(entry.get<std::string>(), folder); };
    auto list = value.find(kListKey);
    bool listed = list != value.end() && list->is_array();
    if (action == EditAction::add) {
        if (listed) {
            for (const Json &entry : *list) {
                if (isFolder(entry)) {
                    return EditOutcome::unchanged;
                }
            }
            list->push_back(folder);
        } else {
            // Covers a null list as well as a missing key: the assignment overwrites the null with
            // a list of one.
            value[kListKey] = Json::array({folder});
        }
    } else {
        if (!listed) {
            return EditOutcome::unchanged;
        }
        size_t before = list->size();
        Json kept = Json::array();
        for (Json &entry : *list) {
            if (!isFolder(entry)) {
                // Moving leaves hollow entries in the list until it is replaced below. The early
                // return for an unchanged size is harmless because `value` is local and is not
                // written out on that path.
                kept.push_back(std::move(entry));
            }
        }
        if (kept.size() == before) {
            return EditOutcome::unchanged;
        }
        *list = std::move(kept);
    }
    if (!JsonTextOf(value, style, edited)) {
        problem = "the folder's name is not valid UTF-8";
        return EditOutcome::refused;
    }
    return EditOutcome::changed;
}

} // namespace orvane::ctl
