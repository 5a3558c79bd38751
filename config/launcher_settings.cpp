#include "config/launcher_settings.h"

#include "config/localisation.h"
#include "config/text_util.h"
#include "platform/file_identity.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/session.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <charconv>

LauncherSettings launcher_settings = DefaultLauncherSettings();

namespace {

constexpr const char kSection[] = "launcher_options";

// When a key is taken from the file: on every frame (hand edits show up while
// the launcher runs), or once per process (the player changes these from the
// launcher itself, so the in-memory value is the reference afterwards).
enum class ReadWhen { EveryFrame, Once };

// One row per key of launcher.ini. Exactly one of `text`/`flag` is set.
struct KeySpec {
    const char* key;
    std::string LauncherSettings::*text;
    bool LauncherSettings::*flag;
    const char* text_default;
    bool flag_default;
    ReadWhen when;
};

constexpr auto Text(const char* key, std::string LauncherSettings::*field, const char* def,
                    ReadWhen when = ReadWhen::EveryFrame) {
    return KeySpec{key, field, nullptr, def, false, when};
}
constexpr auto Flag(const char* key, bool LauncherSettings::*field, bool def) {
    return KeySpec{key, nullptr, field, nullptr, def, ReadWhen::EveryFrame};
}

// The built-in defaults, in reading order.
constexpr std::array kKeys = {
    Text("vk_link", &LauncherSettings::vk_link, "https://vk.com/velmorateam"),
    Text("discord_link", &LauncherSettings::discord_link, "https://discord.gg/velmorateam"),
    Text("appro_link", &LauncherSettings::appro_link, "https://forum.modostroy-zone.ru/members/velmorateam/topics/"),
    Text("boosty_link", &LauncherSettings::boosty_link, "https://boosty.to/velmorateam"),
    Text("github_link", &LauncherSettings::github_link, "https://github.com/velmorateam"),
    Text("mods_ini_link", &LauncherSettings::mods_ini_link,
         "https://raw.githubusercontent.com/velmorateam/velmora-addons/main/mods_descr.ini"),
    Text("mods_images_link", &LauncherSettings::mods_images_link,
         "https://raw.githubusercontent.com/velmorateam/velmora-addons/main/previews/"),
    Flag("quick_start", &LauncherSettings::quick_start, false),
    Flag("disable_check_version", &LauncherSettings::disable_check_version, false),
    Flag("enable_mod_manager", &LauncherSettings::enable_mod_manager, true),
    Flag("enable_download_manager", &LauncherSettings::enable_download_manager, true),
    Text("engine_runner", &LauncherSettings::engine_runner, ""),
    Text("engine_version_link", &LauncherSettings::engine_version_link,
         "https://raw.githubusercontent.com/velmorateam/halcyon-engine/main/src/build_version.h"),
    Text("engine_prefix", &LauncherSettings::engine_prefix, ""),
    Text("engine_game_id", &LauncherSettings::engine_game_id, "umu-default"),
    Text("engine_proton", &LauncherSettings::engine_proton, ""),
    Text("catalogue_public_key", &LauncherSettings::catalogue_public_key, ""),
    Text("language", &LauncherSettings::language, "rus", ReadWhen::Once),
    Text("custom_user_key", &LauncherSettings::custom_user_key, "", ReadWhen::Once),
};

// Whether `language` and `custom_user_key` have been taken from the file.
bool once_keys_read = false;

void ReadKey(const IniFile& store, const KeySpec& spec, LauncherSettings& into) {
    if (spec.text)
        into.*spec.text = store.GetString(kSection, spec.key, spec.text_default);
    else
        into.*spec.flag = store.GetBool(kSection, spec.key, spec.flag_default);
}

}  // namespace

LauncherSettings DefaultLauncherSettings() {
    LauncherSettings s;
    for (const KeySpec& spec : kKeys) {
        if (spec.text)
            s.*spec.text = spec.text_default;
        else
            s.*spec.flag = spec.flag_default;
    }
    return s;
}

std::string LauncherIniPath() { return GetGameRoot() + "\\launcher.ini"; }

namespace {

// launcher.ini as last read: read and parsed again only when it changed on
// disk, its keys applied on every frame all the same.
struct SettingsFile {
    ReadMemo memo;
    IniFile store;
};
SettingsFile settings_file;

void ApplyKeys(const IniFile& store) {
    for (const KeySpec& spec : kKeys)
        if (spec.when == ReadWhen::EveryFrame) ReadKey(store, spec, launcher_settings);
    launcher_settings.download_connections = DownloadConnectionsFromText(store.GetString(kSection, "download_connections", ""));
    if (once_keys_read) return;
    once_keys_read = true;
    for (const KeySpec& spec : kKeys)
        if (spec.when == ReadWhen::Once) ReadKey(store, spec, launcher_settings);
    launcher_settings.custom_user_key = SaneCustomUserKey(launcher_settings.custom_user_key);
    // The chosen language's texts go over the Russian ones that
    // EnsureTextTable loaded first; keys it lacks keep their Russian text.
    UseLanguage(launcher_settings.language);
}

}  // namespace

std::optional<IniFile> ReadLauncherSettings() {
    const std::string path = LauncherIniPath();
    const FileIdentity before = IdentityOf(path);
    if (!settings_file.memo.Unchanged({before})) {
        IniFile store;
        if (NothingAt(path)) store.Save(path);  // creates an empty file
        if (!store.Load(path)) {
            settings_file.memo.Forget();
            ShowError("Error", "Failed to create launcher config file!");
            return std::nullopt;
        }
        settings_file.store = std::move(store);
        // The identity from before the read: a change during it shows as a
        // change at the next frame. A file just created is read again then.
        if (before.exists) {
            settings_file.memo.Remember({before});
        } else {
            settings_file.memo.Forget();
        }
    }
    const IniFile& store = settings_file.store;
    if (!before.exists || !store.HasSection(kSection)) return store;
    ApplyKeys(store);
    return store;
}

float UiScaleFromText(const std::string& value) {
    if (value.empty()) return 1.0f;
    // "1.5", also "1,5" as a Russian keyboard types it; nothing else may follow.
    std::string text = value;
    std::replace(text.begin(), text.end(), ',', '.');
    double parsed = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(parsed) || parsed <= 0.0) return 1.0f;
    return static_cast<float>(std::clamp(parsed, 0.5, 3.0));
}

int DownloadConnectionsFromText(const std::string& value) {
    const LauncherSettings defaults;
    int parsed = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (value.empty() || error != std::errc() || end != value.data() + value.size()) return defaults.download_connections;
    return std::clamp(parsed, 1, 8);
}

float ReadUiScaleSetting() {
    const std::string path = LauncherIniPath();
    if (NothingAt(path)) return 1.0f;
    IniFile store;
    if (!store.Load(path)) return 1.0f;
    return UiScaleFromText(store.GetString(kSection, "ui_scale", ""));
}

namespace {
// The INI reader trims values and strips one pair of surrounding quotes. Extra
// command-line text such as " -nointro" must begin with its own space, which a
// plain "key =  -nointro" line would lose at the next start (the engine would
// then get "bin/Halcyon.exe-nointro"); quoting such a value keeps it whole.
// Every value of the file is written so, not only the one being saved: the
// others come from a load that took their quotes off.
std::string StoredForm(const std::string& value) {
    const bool edge_space = !value.empty() && (IsClassicSpace(value.front()) || IsClassicSpace(value.back()));
    const bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
    return edge_space || quoted ? "\"" + value + "\"" : value;
}
}  // namespace

std::string SaneCustomUserKey(const std::string& stored) {
    std::string text = OneLine(stored);
    // Older versions wrote a typed line break raw, which left the quoted
    // form of " -nointro" cut in two: '" -nointro' on one line, '"' on the
    // next. A lone opening quote would group the engine's program name with
    // the switches; it is the quote that is wrong, not the text.
    if (!text.empty() && text.front() == '"' && text.find('"', 1) == std::string::npos) text.erase(0, 1);
    return text;
}

void SaveLauncherSetting(IniFile& store, const std::string& key, const std::string& raw_value) {
    // One line: a break in the text would end the line in launcher.ini and
    // make the rest a setting of its own at the next start.
    const std::string value = OneLine(raw_value);
    store.SetValue(kSection, key, value);
    // The store keeps values as they read back; the file gets their stored form.
    IniFile written = store;
    for (const auto& [name, stored] : store.GetSection(kSection)) written.SetValue(kSection, name, StoredForm(stored));
    written.Save(LauncherIniPath());  // a failure is reported there, once
    // The once-read keys are never taken from the file again, so the memory
    // copy must follow what the player just wrote.
    for (const KeySpec& spec : kKeys)
        if (spec.when == ReadWhen::Once && spec.text && key == spec.key) launcher_settings.*spec.text = value;
}

namespace {

// A session starts with the defaults and nothing read yet.
const Session::Part part("config/launcher_settings", Session::Stage::State, [] {
    launcher_settings = DefaultLauncherSettings();
    once_keys_read = false;
    settings_file = SettingsFile{};
});

}  // namespace

void ChangeLanguage(IniFile& store, const std::string& name) {
    SaveLauncherSetting(store, "language", name);
    launcher_settings.language = name;
    UseLanguage(name);
}
