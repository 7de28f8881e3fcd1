// Reads settings files in the host's .vrsettings JSON form: { "section": { "key": value, ... }, ... }.
#pragma once

#include <map>
#include <string>
#include <variant>

namespace orvane::devhost {

using SettingValue = std::variant<bool, int32_t, float, std::string>;
// section -> key -> value
using SettingsMap = std::map<std::string, std::map<std::string, SettingValue>>;

// Merges the file's sections into `out`. False with a reason when the file cannot be read or parsed.
bool ReadVrSettingsFile(const std::string &path, SettingsMap &out, std::string &error);
bool ParseVrSettings(const std::string &text, SettingsMap &out, std::string &error);

// "key=value": the value's type is guessed the way a user would mean it (true/false, integer, number, text).
SettingValue ParseSettingValue(const std::string &text);

} // namespace orvane::devhost
