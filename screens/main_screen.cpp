#include "screens/main_screen.h"

#include "config/launcher_settings.h"
#include "config/localisation.h"
#include "core/game_paths.h"
#include "core/running_engine.h"
#include "core/tasks.h"
#include "engine/game_launch.h"
#include "engine/version_check.h"
#include "graphics/ui/graphics_panel.h"
#include "mods/installed_mods.h"
#include "mods/mod_jobs.h"
#include "mods/ui/conflict_dialog.h"
#include "mods/ui/mods_manager_screen.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/quit.h"
#include "platform/session.h"
#include "platform/ui_probe.h"
#include "platform/web.h"
#include "profiles/profile_jobs.h"
#include "profiles/ui/profile_bar.h"
#include "screens/engine_version_line.h"
#include "screens/header_lines.h"
#include "screens/saved_games.h"
#include "ui/navigation.h"
#include "ui/on_screen_keyboard.h"
#include "ui/scale.h"
#include "ui/style.h"
#include "ui/window.h"
#include "ui/scale.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

MainScreenState main_screen;

namespace {

constexpr const char* kProgramVersion = "1.1.6";
constexpr const char* kHeader = "VELMORA TEAM";
const ImVec4 kHeaderColour(0.8f, 0.8f, 0.8f, 1.0f);
const ImVec4 kGreetingColour(0.5f, 0.5f, 0.5f, 1.0f);
constexpr ImU32 kWhite = IM_COL32(255, 255, 255, 255);

// Texts come from language files and file names: never a format string.
void PlainText(const std::string& text) { ImGui::TextUnformatted(text.c_str(), text.c_str() + text.size()); }

void ColouredText(const ImVec4& colour, const std::string& text) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    PlainText(text);
    ImGui::PopStyleColor();
}

std::string T(const char* key) { return ToUtf8(LookupText(key)); }

bool ActionButton(const char* key, const char* probe) {
    const std::string caption = T(key);
    const bool pressed = ImGui::Button(caption.c_str(), ImVec2(-1, Px(40)));
    if (ProbeActive()) ProbeControl(probe, caption, caption);
    return pressed;
}

// A button that opens a panel on the right: pressed with the keyboard or a
// controller, the focus follows into the panel.
bool PanelButton(const char* key, const char* probe) {
    const bool pressed = ActionButton(key, probe);
    if (pressed && ActivatedByNavigation()) RequestNavFocus(NavColumn::Right, true);
    return pressed;
}

// The extra text goes on the engine's command line and into one line of
// launcher.ini: Enter inserts no line break (the field stays a field, as the
// engine gets no second line), and a pasted break becomes a space.
int OneLineFilter(ImGuiInputTextCallbackData* data) {
    if (data->EventChar != '\n' && data->EventChar != '\r') return 0;
    const ImGuiIO& io = ImGui::GetIO();
    const bool enter = ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_Enter]) || ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_KeyPadEnter]);
    if (enter) return 1;
    data->EventChar = ' ';
    return 0;
}

void CommandLineField(IniFile& store) {
    // ImGui edits in place; 256 bytes hold the 255 characters the field allows.
    std::vector<char> buffer(launcher_settings.custom_user_key.size() + 256, '\0');
    std::copy(launcher_settings.custom_user_key.begin(), launcher_settings.custom_user_key.end(), buffer.begin());
    const bool edited = ImGui::InputTextMultiline(T("ui_launcher_user_key").c_str(), buffer.data(), 256,
                                                  ImVec2(-1, Px(20)),
                                                  ImGuiInputTextFlags_CallbackCharFilter | ImGuiInputTextFlags_CtrlEnterForNewLine,
                                                  OneLineFilter);
    NavTextField();  // Enter ends the editing (Ctrl+Enter would be a line break, filtered)
    AskForKeyboardWhenFocused();
    if (ProbeActive()) ProbeItem("user_key_field", launcher_settings.custom_user_key);
    if (edited) SetCustomUserKey(store, std::string(buffer.data()));
}

// A launch switch with its probe name (the check box's own rectangle and
// state, for the end-to-end tests).
void Switch(const char* key, const char* probe, bool* value) {
    ImGui::Checkbox(T(key).c_str(), value);
    if (ProbeActive()) ProbeItem(probe, *value ? "on" : "off");
}

void LanguageSelector(IniFile& store) {
    const std::vector<std::string> languages = DiscoverLanguages();
    if (main_screen.language_position < 0) {
        main_screen.language_position = InitialLanguagePosition(languages, CurrentLanguage);
    }
    const int position = main_screen.language_position;
    const bool shown = position >= 0 && position < static_cast<int>(languages.size());
    const std::string preview = shown ? ToUtf8(LookupText(languages[position])) : std::string();
    ImGui::SetNextItemWidth(Px(20));
    // An id of its own: the caption changes with the language it chooses,
    // and the keyboard's or controller's focus must stay on it.
    const bool open = ImGui::BeginCombo((T("ui_launcher_app_language") + "###language").c_str(), preview.c_str());
    const ImVec2 combo_min = ImGui::GetItemRectMin();  // the 20-pixel frame (at scale 1), not its label
    if (ProbeActive()) ProbeRect("language_combo", combo_min, ImVec2(combo_min.x + Px(20), ImGui::GetItemRectMax().y), preview);
    const int step = open ? 0 : NavStep();
    if (step != 0) {
        const int next = SteppedChoice(position, static_cast<int>(languages.size()), step);
        if (next != position && next >= 0) {
            main_screen.language_position = next;
            ChangeLanguage(store, languages[next]);
        }
    }
    if (open) {
        for (size_t i = 0; i < languages.size(); ++i) {
            ImGui::PushID(static_cast<int>(i));
            const std::string name = ToUtf8(LookupText(languages[i]));
            const bool chosen = ImGui::Selectable(name.c_str(), static_cast<int>(i) == position);
            if (ProbeActive()) ProbeItem("language:" + languages[i], name);
            if (chosen) {
                main_screen.language_position = static_cast<int>(i);
                ChangeLanguage(store, languages[i]);
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
}

void LeftColumn(IniFile& store) {
    // Each column is a navigation space of its own (LB/RB go across): a move
    // down never lands in the other column.
    ImGui::BeginChild("LeftPanel", ImVec2(Px(350), 0), true);
    BeginNavColumn(NavColumn::Left);
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    ImGui::GetWindowDrawList()->AddRectFilled(pos, ImVec2(pos.x + size.x, pos.y + size.y), IM_COL32(20, 20, 20, 204));

    // The three header lines sit tight: each is pulled up by what its glyphs
    // leave blank, measured from the fonts, so no face makes them overlap.
    const std::string program_line = ToUtf8(LookupText("ui_launcher_version_text") + kProgramVersion);
    ImGui::PushFont(LargeFont);
    ColouredText(kHeaderColour, kHeader);
    ImGui::PopFont();
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - HeaderLineNudge(LargeFont, kHeader, SmallFont, program_line));

    ImGui::PushFont(SmallFont);
    ColouredText(kHeaderColour, program_line);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() -
                         HeaderLineNudge(SmallFont, program_line, SmallFont, ComposeEngineVersionLine().text));
    DrawEngineVersionLine();
    ImGui::PopFont();

    if (EngineRunning()) {
        // The engine started from here still runs: a second start is refused.
        ImGui::BeginDisabled();
        ActionButton("ui_launcher_engine_running", "start_game_running");
        ImGui::EndDisabled();
    } else if (ActionButton("ui_launcher_start_game", "start_game")) {
        StartGame();
    }
    if (PanelButton("ui_launcher_load_game", "load_game")) {
        main_screen.active_panel = ActivePanel::SavedGames;
        // The preview slot is shared with the catalogue's pictures: a save
        // still picked shows its own picture again.
        if (!selected_save.empty()) PickSave(selected_save);
    }
    if (PanelButton("ui_launcher_graphic_opt", "graphic_opt")) {
        main_screen.active_panel = ActivePanel::GraphicsOptions;
        GraphicsPanel::RequestReload();
    }
    if (launcher_settings.enable_mod_manager && PanelButton("ui_launcher_mods_manager", "mods_manager")) {
        main_screen.active_panel = ActivePanel::ModsManager;
    }
    if (main_screen.removing_shaders_cache) {
        ImGui::BeginDisabled();
        ActionButton("ui_launcher_delete_shaders_cache", "delete_shaders_cache_running");
        ImGui::EndDisabled();
    } else if (ShadersCacheExists() && GameRunning()) {
        // The engine is using the cache: refused, and the line says why.
        ImGui::BeginDisabled();
        ActionButton("ui_launcher_delete_shaders_cache", "delete_shaders_cache_refused");
        ImGui::EndDisabled();
        ImGui::PushFont(SmallFont);
        ImGui::TextColored(kRefusedColour, "%s", T("ui_launcher_game_running_refused").c_str());
        if (ProbeActive()) ProbeItem("delete_shaders_cache_reason", T("ui_launcher_game_running_refused"));
        ImGui::PopFont();
    } else if (ShadersCacheExists() && ActionButton("ui_launcher_delete_shaders_cache", "delete_shaders_cache")) {
        StartShadersCacheRemoval();
    }

    ImGui::PushFont(SmallFont);
    Switch("ui_launcher_lua_dbg", "switch:lua_dbg", &game_launch.switches.lua_dbg);
    Switch("ui_launcher_jpg_screenshots", "switch:jpg_screenshots", &game_launch.switches.jpg_screenshots);
    Switch("ui_launcher_no_prefetch", "switch:no_prefetch", &game_launch.switches.no_prefetch);
    Switch("ui_launcher_enter_keys", "switch:enter_keys", &main_screen.enter_keys);
    if (main_screen.enter_keys) CommandLineField(store);
    LanguageSelector(store);
    ImGui::PopFont();

    const std::string quit_caption = T("ui_launcher_quit");
    const bool quit = ImGui::Button(quit_caption.c_str(), FitCaption(quit_caption.c_str(), Px(ImVec2(100, 30))));
    if (ProbeActive()) ProbeControl("quit", quit_caption);
    DrawActiveProfileLine();
    if (quit) PostQuit();
    EndNavColumn(NavColumn::Left);
    ImGui::EndChild();
}

void Greeting() {
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const std::string text = T("ui_launcher_right_panel_empty_text");
    ImGui::PushFont(LargeFont);
    const ImVec2 size = ImGui::CalcTextSize(text.c_str(), text.c_str() + text.size(), false);
    ImGui::SetCursorPos(ImVec2((avail.x - size.x) * 0.5f,
                               (avail.y - size.y) * 0.5f - ImGui::GetStyle().WindowPadding.y));
    ColouredText(kGreetingColour, text);
    if (ProbeActive()) ProbeItem("greeting", text);
    ImGui::PopFont();
}

void LinkRow() {
    const ImVec2 size = ImGui::GetWindowSize();
    int index = 0;
    // Mouse only: ImGui prefers the panel's own items to those of the lists
    // inside it, so the corner row would catch every move down in the right
    // panel; and a web page opened from a controller covers the launcher.
    ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
    for (const LinkButton& link : LinkRowLayout(size.x, size.y)) {
        ImGui::SetCursorPos(link.position);
        // ImageButton takes its id from the texture; an icon that failed to
        // load would make every such button the same item.
        ImGui::PushID(++index);
        if (ImGui::ImageButton(link.icon, Px(ImVec2(24, 24)), ImVec2(0, 0), ImVec2(1, 1), 0, ImVec4(0, 0, 0, 0),
                               ImVec4(1, 1, 1, 1))) {
            OpenWebPage(*link.address);
        }
        ImGui::PopID();
    }
    ImGui::PopItemFlag();
}

// What A, B and the shoulders do, while the player holds a controller.
void ButtonHints() {
    if (!ControllerInUse()) return;
    const std::string hints = T("ui_launcher_nav_select") + "    " + T("ui_launcher_nav_back") + "    " +
                              T("ui_launcher_nav_switch");
    ImGui::SetCursorPos(ImVec2(Px(10.0f), ImGui::GetWindowSize().y - Px(36.0f)));
    ImGui::PushFont(SmallFont);
    ColouredText(kHeaderColour, hints);
    if (ProbeActive()) ProbeItem("nav_hints", hints);
    ImGui::PopFont();
}

void RightColumn() {
    ImGui::BeginChild("RightPanel", ImVec2(0, 0), true);
    BeginNavColumn(NavColumn::Right);
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    ImGui::GetWindowDrawList()->AddRectFilled(pos, ImVec2(pos.x + size.x, pos.y + size.y), IM_COL32(20, 20, 20, 51));
    switch (main_screen.active_panel) {
        case ActivePanel::GraphicsOptions:
            selected_save.clear();
            GraphicsPanel::Draw();
            break;
        case ActivePanel::SavedGames:
            DrawSavedGames();
            DrawSaveSelection();
            break;
        case ActivePanel::ModsManager:
            DrawModsManager();
            break;
        case ActivePanel::None:
            Greeting();
            break;
    }
    LinkRow();
    ButtonHints();
    EndNavColumn(NavColumn::Right);
    ImGui::EndChild();
}

}  // namespace

std::vector<LinkButton> LinkRowLayout(float width, float height) {
    const std::pair<const std::string*, ImTextureID> links[] = {
        {&launcher_settings.github_link, github_icon},   {&launcher_settings.boosty_link, boosty_icon},
        {&launcher_settings.appro_link, appro_icon},     {&launcher_settings.discord_link, discord_icon},
        {&launcher_settings.vk_link, vk_icon},
    };
    std::vector<LinkButton> row;
    float x = width - Px(24) - Px(10);
    for (const auto& [address, icon] : links) {
        if (address->empty()) continue;  // an unset link leaves no gap
        row.push_back({address, icon, ImVec2(x, height - Px(40))});
        x -= Px(39);
    }
    return row;
}

std::string ShadersCachePath() { return app_data_root + "shaders_cache"; }

bool ShadersCacheExists() {
    std::error_code ec;
    return fs::is_directory(ToFsPath(ShadersCachePath()), ec);
}

bool StartShadersCacheRemoval() {
    if (main_screen.removing_shaders_cache || GameRunning()) return false;
    main_screen.removing_shaders_cache = Tasks::Run(
        [path = ToFsPath(ShadersCachePath())]() -> std::string {
            try {
                fs::remove_all(path);
                return {};
            } catch (const fs::filesystem_error& e) {
                return e.what();
            }
        },
        [](std::string error) {
            main_screen.removing_shaders_cache = false;
            // A file in use stops the removal; the launcher carries on with
            // what is left, and the button stays while the folder does.
            if (!error.empty()) ShowError("ERROR!", error);
        });
    return main_screen.removing_shaders_cache;
}

void SetCustomUserKey(IniFile& store, const std::string& text) {
    SaveLauncherSetting(store, "custom_user_key", text);  // also the memory copy, kept to one line
}

void DrawMainScreen() {
    EnsureTextTable();
    if (!main_screen.installed_mods_listed && !mod_move_recovery_running) {
        installed_mods = ListInstalledMods();
        main_screen.installed_mods_listed = true;
    }
    if (!profile_jobs.read && !mod_move_recovery_running && main_screen.installed_mods_listed)
        ReadProfilesForScreen();
    std::optional<IniFile> store = ReadLauncherSettings();
    if (!store) return;
    if (launcher_settings.quick_start) {
        StartGameAndWait();
        PostQuit();
        return;
    }
    if (!keep_running) return;
    BeginNavigationFrame();

    // The ImGui window fills the OS window, which the shell placed at
    // window_pos; dragging an empty spot moves the OS window (the shell does it).
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f), ImGuiCond_Always);
    ImGui::SetNextWindowSize(window_size, ImGuiCond_Always);
    ImGui::SetNextWindowBgAlpha(1.0f);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove;
    ImGui::Begin(kLauncherWindowName, &keep_running, flags);
    const ImVec2 pos = ImGui::GetWindowPos();
    ImGui::GetWindowDrawList()->AddImage(background_texture, pos, ImVec2(pos.x + window_size.x, pos.y + window_size.y),
                                         ImVec2(0, 0), ImVec2(1, 1), kWhite);

    // The request runs on a worker; the line says "checking" until it answers.
    UpdateEngineVersion();

    LeftColumn(*store);
    ImGui::SameLine(0, -1);
    RightColumn();
    if (conflict_pending) DrawConflictDialog();
    if (profile_jobs.switch_pending) DrawProfileConflictDialog();
    FollowActiveProfile();
    EndNavigationFrame();
    ImGui::End();
}

namespace {
const Session::Part part("screens/main_screen", Session::Stage::State, [] { main_screen = MainScreenState(); });
}  // namespace
