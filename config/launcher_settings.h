#pragma once
// The launcher's own options in launcher.ini (section "launcher_options"),
// re-read on every frame so that hand edits take effect while it runs.
#include "config/ini_file.h"

#include <optional>
#include <string>

struct LauncherSettings {
    std::string vk_link;
    std::string discord_link;
    std::string appro_link;
    std::string boosty_link;
    std::string github_link;
    std::string mods_ini_link;
    std::string mods_images_link;
    bool quick_start = false;
    bool disable_check_version = false;
    bool enable_mod_manager = true;
    bool enable_download_manager = true;
    std::string language = "rus";  // read from the file once per process
    std::string custom_user_key;   // read from the file once per process
    // Keys of our own, read like the links:
    std::string engine_runner;        // runner for Windows engine executables (empty: detected)
    std::string engine_version_link;  // address of the engine's version header
    std::string engine_prefix;        // WINEPREFIX (empty: app_data_root + "wineprefix")
    std::string engine_game_id;       // GAMEID for umu-run
    std::string engine_proton;        // PROTONPATH for umu-run (empty: not passed)
    // The catalogue publisher's minisign public key (the base64 line); when
    // set, a catalogue is used only with a good signature beside it.
    std::string catalogue_public_key;
    // How many connections one large download may use at once (1 to 8).
    int download_connections = 4;
};

// The built-in defaults (one table).
LauncherSettings DefaultLauncherSettings();

extern LauncherSettings launcher_settings;

// GetGameRoot() + "\\launcher.ini".
std::string LauncherIniPath();

// Creates a missing file, loads it and updates launcher_settings. Returns the
// frame's store, or nothing when the file could not be read (the "Error" box
// has then been shown and the main screen draws nothing in this frame).
std::optional<IniFile> ReadLauncherSettings();

// The player's `ui_scale` in launcher_options: a factor on the window's
// scale, read once at start-up before the window opens (the file is not
// created here). 1 when missing or not a number; kept within 0.5..3.
float ReadUiScaleSetting();
// The same from a value as written in the file.
float UiScaleFromText(const std::string& value);

// `download_connections` as written in the file: a whole number kept within
// 1..8; 4 when missing or not a number.
int DownloadConnectionsFromText(const std::string& value);

// Sets key in "launcher_options" of the frame's store and saves it whole. The
// value is kept to one line (a line break becomes a space).
void SaveLauncherSetting(IniFile& store, const std::string& key, const std::string& value);

// Makes the language current, records it in launcher.ini through the frame's
// store and loads its file.
void ChangeLanguage(IniFile& store, const std::string& name);

// The stored extra command-line text made fit for the engine's command line:
// one line, without the lone opening quote a line break used to leave.
std::string SaneCustomUserKey(const std::string& stored);
