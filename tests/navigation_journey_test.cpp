// The launcher driven by a controller alone, and by a keyboard alone: the
// inputs are set as ImGui's SDL back end sets them (io.NavInputs for the pad,
// io.KeysDown at SDL's scancodes for the keyboard) and every item is found by
// moving until it has the focus, never by clicking.
#include "config/engine_files.h"
#include "config/launcher_settings.h"
#include "config/localisation.h"
#include "core/game_paths.h"
#include "core/tasks.h"
#include "engine/game_launch.h"
#include "engine/saves.h"
#include "graphics/graphics_catalogue.h"
#include "graphics/ui/graphics_panel.h"
#include "mods/catalogue.h"
#include "mods/download_manager.h"
#include "mods/installed_mods.h"
#include "mods/mod_conflicts.h"
#include "mods/mod_jobs.h"
#include "mods/ui/catalogue_view.h"
#include "mods/ui/close_dialog.h"
#include "mods/ui/conflict_dialog.h"
#include "mods/ui/mods_manager_screen.h"
#include "platform/message_box.h"
#include "platform/quit.h"
#include "platform/resources.h"
#include "screens/main_screen.h"
#include "screens/saved_games.h"
#include "support/game_folder.h"
#include "support/http_server.h"
#include "support/ui_harness.h"
#include "support/zip_writer.h"
#include "ui/navigation.h"
#include "ui/on_screen_keyboard.h"
#include "ui/window.h"

#include <SDL_scancode.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>

namespace fs = std::filesystem;

namespace {

std::string T(const char* key) { return ToUtf8(LookupText(key)); }

enum class Input { Up, Down, Left, Right, Accept, Back, LeftColumn, RightColumn, EndEditing };
enum class Device { Controller, Keyboard };

// What each input is on each device.
struct Held {
    int nav_input = -1;  // io.NavInputs index (controller)
    int key = -1;        // io.KeysDown index (keyboard, SDL scancode)
    bool shift = false;
};

Held HeldFor(Device device, Input input) {
    if (device == Device::Controller) {
        switch (input) {
            case Input::Up: return {ImGuiNavInput_DpadUp};
            case Input::Down: return {ImGuiNavInput_DpadDown};
            case Input::Left: return {ImGuiNavInput_DpadLeft};
            case Input::Right: return {ImGuiNavInput_DpadRight};
            case Input::Accept: return {ImGuiNavInput_Activate};
            case Input::Back: return {ImGuiNavInput_Cancel};
            case Input::EndEditing: return {ImGuiNavInput_Cancel};
            case Input::LeftColumn: return {ImGuiNavInput_FocusPrev};
            case Input::RightColumn: return {ImGuiNavInput_FocusNext};
        }
    }
    switch (input) {
        case Input::Up: return {-1, SDL_SCANCODE_UP};
        case Input::Down: return {-1, SDL_SCANCODE_DOWN};
        case Input::Left: return {-1, SDL_SCANCODE_LEFT};
        case Input::Right: return {-1, SDL_SCANCODE_RIGHT};
        case Input::Accept: return {-1, SDL_SCANCODE_RETURN};
        case Input::Back: return {-1, SDL_SCANCODE_ESCAPE};
        case Input::EndEditing: return {-1, SDL_SCANCODE_RETURN};
        case Input::LeftColumn: return {-1, SDL_SCANCODE_TAB, true};
        case Input::RightColumn: return {-1, SDL_SCANCODE_TAB};
    }
    return {};
}

// The key map ImGui's SDL back end sets at its start.
void MapKeysAsSdl(ImGuiIO& io) {
    const std::pair<ImGuiKey, SDL_Scancode> keys[] = {
        {ImGuiKey_Tab, SDL_SCANCODE_TAB},          {ImGuiKey_LeftArrow, SDL_SCANCODE_LEFT},
        {ImGuiKey_RightArrow, SDL_SCANCODE_RIGHT}, {ImGuiKey_UpArrow, SDL_SCANCODE_UP},
        {ImGuiKey_DownArrow, SDL_SCANCODE_DOWN},   {ImGuiKey_PageUp, SDL_SCANCODE_PAGEUP},
        {ImGuiKey_PageDown, SDL_SCANCODE_PAGEDOWN}, {ImGuiKey_Home, SDL_SCANCODE_HOME},
        {ImGuiKey_End, SDL_SCANCODE_END},          {ImGuiKey_Insert, SDL_SCANCODE_INSERT},
        {ImGuiKey_Delete, SDL_SCANCODE_DELETE},    {ImGuiKey_Backspace, SDL_SCANCODE_BACKSPACE},
        {ImGuiKey_Space, SDL_SCANCODE_SPACE},      {ImGuiKey_Enter, SDL_SCANCODE_RETURN},
        {ImGuiKey_Escape, SDL_SCANCODE_ESCAPE},    {ImGuiKey_KeyPadEnter, SDL_SCANCODE_KP_ENTER},
        {ImGuiKey_A, SDL_SCANCODE_A},              {ImGuiKey_C, SDL_SCANCODE_C},
        {ImGuiKey_V, SDL_SCANCODE_V},              {ImGuiKey_X, SDL_SCANCODE_X},
        {ImGuiKey_Y, SDL_SCANCODE_Y},              {ImGuiKey_Z, SDL_SCANCODE_Z},
    };
    for (const auto& [key, code] : keys) io.KeyMap[key] = code;
}

class NavigationJourney : public ::testing::TestWithParam<Device> {
protected:
    void SetUp() override {
        app_data_root = "appdata\\";
        mod_dir = "appdata\\mods\\";
        server.Serve("/mods_descr.ini", "[navmod]\nname = Night Lamps\nauthor = Tester\nversion = 1.0\n"
                                        "download_link = " + server.Url("/NightLamps.zip") + "\n");
        server.Serve("/NightLamps.zip", ZipBytes({{"NightLamps/shared/lamp.ltx", "new"}, {"NightLamps/own.ltx", "own"}}));
        game.Write("launcher.ini", "[launcher_options]\nengine_version_link = http://127.0.0.1:1/h\nmods_ini_link = " +
                                       server.Url("/mods_descr.ini") + "\nmods_images_link = " + server.Url("/p/") + "\n");
        game.Write("appdata/user.ltx", std::string(GetResource(Resource::DefaultUserLtx)));
        game.Write("appdata/savedgames/first.sav", "save");
        game.Write("appdata/mods/base/shared/lamp.ltx", "old");  // enabled, shares a file with the download
        game.Write("available_addons/spare/a.txt", "a");        // disabled: may be uninstalled
        game.Write("available_addons/spare/shared/lamp.ltx", "spare");
        game.InstallStubEngine();
        // As in Steam's Game Mode: a text field taking the focus asks for the
        // on-screen keyboard.
        SetOnScreenKeyboard({true, [this](const std::string& address) {
                                 keyboard_requests.push_back(address);
                                 return true;
                             }});
        SetMessageSink([this](const std::string& caption, const std::string& text) {
            messages.push_back(caption + "|" + text);
        });
        ImGuiIO& io = ImGui::GetIO();
        MapKeysAsSdl(io);
        if (GetParam() == Device::Controller) io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
        EnableNavigation();
        Frame();
        Frame();
    }
    void TearDown() override {
        EndBackgroundWork();
        SetMessageSink({});
    }

    // One frame with `held` down, as the back end leaves io before NewFrame:
    // the pad's inputs set afresh, keys as their events left them.
    void Frame(const Held* held = nullptr) {
        ImGuiIO& io = ImGui::GetIO();
        std::memset(io.NavInputs, 0, sizeof io.NavInputs);
        if (held && held->nav_input >= 0) io.NavInputs[held->nav_input] = 1.0f;
        if (held && held->key >= 0) io.KeysDown[held->key] = true;
        io.KeyShift = held && held->shift;
        Tasks::DrainFrameTasks();
        ui.Frame([] {
            DrawMainScreen();
            DrawCloseDialog();
        });
    }

    // Down for two frames, up for two: ImGui sees the press and the release,
    // and the move a press asked for has landed.
    void Press(Input input) {
        const Held held = HeldFor(GetParam(), input);
        Frame(&held);
        Frame(&held);
        ImGuiIO& io = ImGui::GetIO();
        if (held.key >= 0) io.KeysDown[held.key] = false;
        Frame();
        Frame();
    }

    void Frames(int count) {
        for (int i = 0; i < count; ++i) Frame();
    }

    static ImGuiID Focus() { return GImGui->NavId; }

    // Moves in one direction until `target` has the focus.
    void MoveTo(ImGuiID target, Input direction, int most = 40) {
        ASSERT_NE(target, 0u);
        for (int i = 0; i < most && Focus() != target; ++i) ASSERT_NO_FATAL_FAILURE(Press(direction));
        ASSERT_EQ(Focus(), target);
    }

    // Frames until `done` holds (background work answers through the queue).
    void FramesUntil(const std::function<bool()>& done, const char* what) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < deadline) Frame();
        ASSERT_TRUE(done()) << what;
    }

    void EngineRan(const std::string& line) {
        FramesUntil([] { return !EngineRunning(); }, "the engine's run ends");
        EXPECT_EQ(game.LastEngineLogLine(), line);
    }

    static std::string Main() { return kLauncherWindowName; }
    static std::string Left() { return HeadlessUi::ChildWindowName(Main(), "LeftPanel"); }
    static std::string Right() { return HeadlessUi::ChildWindowName(Main(), "RightPanel"); }
    static ImGuiID LeftItem(const char* key) { return HeadlessUi::ItemId(Left(), T(key)); }
    static ImGuiID SaveButton(int row, const std::string& name) {
        ImGuiWindow* list = ImGui::FindWindowByName(HeadlessUi::ChildWindowName(Right(), T("ui_launcher_load_game")).c_str());
        if (!list) return 0;
        return ImHashStr(name.c_str(), 0, ImHashData(&row, sizeof row, list->ID));
    }
    static std::string GraphicsRegion() { return HeadlessUi::ChildWindowName(Right(), T("ui_launcher_options")); }
    static ImGuiID Setting(const char* name) {
        const GraphicsSetting* s = FindGraphicsSetting(name);
        return HeadlessUi::ItemId(GraphicsRegion(), T(std::string(s->label).c_str()) + "##" + name);
    }
    static std::string ModsList() { return HeadlessUi::ChildWindowName(Right(), T("ui_launcher_mods_manager")); }
    static std::string CatalogueList() { return HeadlessUi::ChildWindowName(Right(), "##mods_list"); }
    static std::string Details() { return HeadlessUi::ChildWindowName(Right(), "##mod_details"); }

    static size_t InstalledRow(const std::string& name) {
        for (size_t i = 0; i < installed_mods.size(); ++i)
            if (installed_mods[i].name == name) return i;
        ADD_FAILURE() << "no installed mod " << name;
        return 0;
    }

    bool Installed(const std::string& name, bool enabled) const {
        for (const InstalledMod& m : installed_mods)
            if (m.name == name) return m.enabled == enabled;
        return false;
    }

    LocalHttpServer server;
    TempGameFolder game;
    HeadlessUi ui;
    std::vector<std::string> messages;
    std::vector<std::string> keyboard_requests;  // what the on-screen keyboard was asked for
};

TEST_P(NavigationJourney, PlaysLoadsSetsUpDownloadsEnablesAndQuits) {
    // Start-up: the start button holds the focus, not shown until a press.
    ASSERT_EQ(Focus(), LeftItem("ui_launcher_start_game"));
    ASSERT_TRUE(GImGui->NavDisableHighlight);
    Press(Input::Accept);
    EXPECT_FALSE(GImGui->NavDisableHighlight) << "the first press shows the focus";
    EXPECT_EQ(game.LastEngineLogLine(), "") << "and does nothing else";
    EXPECT_EQ(ControllerInUse(), GetParam() == Device::Controller);

    // A new game.
    Press(Input::Accept);
    EngineRan("bin/Halcyon.exe");

    // A saved game: the panel opens with the focus on its first save, a pick
    // hands it to the load button.
    MoveTo(LeftItem("ui_launcher_load_game"), Input::Down);
    Press(Input::Accept);
    // The stub engine wrote a save of its own beside ours.
    const std::vector<SavedGame>& saves = ListedSaves();
    ASSERT_EQ(saves.size(), 2u);
    ASSERT_EQ(Focus(), SaveButton(0, saves[0].name));
    const int ours = saves[0].name == "first" ? 0 : 1;
    MoveTo(SaveButton(ours, "first"), Input::Down);
    Press(Input::Accept);
    EXPECT_EQ(selected_save, "first");
    ASSERT_EQ(Focus(), HeadlessUi::ItemId(Right(), T("ui_launcher_load_save")));
    Press(Input::Accept);
    EngineRan("bin/Halcyon.exe -start server(first/single/alife/load) client(localhost)");

    // A graphics setting: B back to the left column, into the panel, a
    // slider moved one step to the right.
    Press(Input::Back);
    ASSERT_EQ(Focus(), LeftItem("ui_launcher_load_game"));
    EXPECT_EQ(main_screen.active_panel, ActivePanel::SavedGames) << "the right panel keeps what it shows";
    MoveTo(LeftItem("ui_launcher_graphic_opt"), Input::Down);
    Press(Input::Accept);
    EXPECT_EQ(main_screen.active_panel, ActivePanel::GraphicsOptions);
    ASSERT_EQ(Focus(), Setting("renderer")) << "the first setting";
    MoveTo(Setting("rs_vis_distance"), Input::Down);
    const std::string before = FindUserValue(game.Read("appdata/user.ltx"), "rs_vis_distance");
    Press(Input::Right);
    EXPECT_EQ(Focus(), Setting("rs_vis_distance")) << "right changes the slider, the focus stays";
    const float expected = SteppedSliderValue(std::stof(before), 0.4f, 1.5f, SliderStepSize(0.4f, 1.5f, false), +1);
    EXPECT_NEAR(std::stof(FindUserValue(game.Read("appdata/user.ltx"), "rs_vis_distance")), expected, 1e-4f);
    // A drop-down the same way: right goes to the next choice, written at once.
    MoveTo(Setting("renderer"), Input::Up);
    const int choice = graphics_panel.settings.renderer_position;
    const std::string renderer = FindUserValue(game.Read("appdata/user.ltx"), "renderer");
    Press(Input::Right);
    EXPECT_EQ(Focus(), Setting("renderer"));
    EXPECT_EQ(graphics_panel.settings.renderer_position, choice + 1);
    EXPECT_NE(FindUserValue(game.Read("appdata/user.ltx"), "renderer"), renderer);
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 0) << "changed without opening";

    // The catalogue, filtered by text from the on-screen keyboard.
    Press(Input::LeftColumn);
    ASSERT_EQ(Focus(), LeftItem("ui_launcher_graphic_opt"));
    MoveTo(LeftItem("ui_launcher_mods_manager"), Input::Down);
    Press(Input::Accept);
    ASSERT_EQ(Focus(), HeadlessUi::ItemId(Right(), T("ui_launcher_download_mods")));
    Press(Input::Accept);
    FramesUntil([] { return !DownloadManager::CatalogueListPending() && DownloadManager::catalogue.size() == 1; },
                "the catalogue arrives");
    MoveTo(HeadlessUi::ItemId(Right(), "##catalogue_filter"), Input::Down);
    EXPECT_TRUE(keyboard_requests.empty()) << "asked before the field took the focus";
    Press(Input::Accept);
    ASSERT_TRUE(ImGui::GetIO().WantTextInput) << "editing";
    EXPECT_EQ(keyboard_requests, std::vector<std::string>{"steam://open/keyboard"});
    ImGui::GetIO().AddInputCharactersUTF8("Lamp");
    Frame();
    Press(Input::EndEditing);
    EXPECT_EQ(GImGui->ActiveId, 0u);
    EXPECT_EQ(CatalogueFilter(), "Lamp");
    EXPECT_EQ(Focus(), HeadlessUi::ItemId(Right(), "##catalogue_filter"));

    // The download: the row, then its download button.
    MoveTo(HeadlessUi::ItemId(CatalogueList(), "##rownavmod"), Input::Down);
    Press(Input::Accept);
    ASSERT_EQ(Focus(), HeadlessUi::ItemId(Details(), T("ui_launcher_download")));
    Press(Input::Accept);
    FramesUntil([this] { return Installed("NightLamps", false); }, "the mod is downloaded and installed");

    // Back to the installed mods, the box ticked: the conflict dialog opens on
    // its safe choice, the player goes for "enable anyway".
    MoveTo(HeadlessUi::ItemId(Right(), T("ui_launcher_back")), Input::Up);
    Press(Input::Accept);
    ASSERT_FALSE(catalogue_view.shown);
    MoveTo(HeadlessUi::ItemId(ModsList(), ModCheckboxLabel(InstalledRow("NightLamps"))), Input::Down);
    Press(Input::Accept);
    FramesUntil([] { return conflict_pending; }, "the conflict check answers");
    const std::string dialog = T("ui_launcher_mods_conflict");
    FramesUntil([&] { return Focus() == HeadlessUi::ItemId(dialog, T("ui_launcher_mods_manager_cancel")); },
                "the dialog opens with the focus on cancel");
    MoveTo(HeadlessUi::ItemId(dialog, T("ui_launcher_mods_manager_force")), Input::Left);
    Press(Input::Accept);
    FramesUntil([this] { return !conflict_pending && mod_jobs.busy_mod.empty() && Installed("NightLamps", true); },
                "the mod is enabled");
    EXPECT_EQ(game.Read("appdata/mods/NightLamps/own.ltx"), "own");

    // Quit from the left column.
    Press(Input::LeftColumn);
    MoveTo(LeftItem("ui_launcher_quit"), Input::Down);
    EXPECT_FALSE(QuitPosted());
    Press(Input::Accept);
    EXPECT_TRUE(QuitPosted());
    EXPECT_TRUE(messages.empty()) << messages.front();
}

// The extra command-line text typed after A (or Enter) on its field, ended
// with B (or Enter); the uninstall question and the conflict dialog open on
// "cancel", and B closes each with the mod kept where it was.
TEST_P(NavigationJourney, TextFieldAndDialogsClosedByBack) {
    Press(Input::Accept);  // shows the focus
    MoveTo(LeftItem("ui_launcher_enter_keys"), Input::Down);
    Press(Input::Accept);
    ASSERT_TRUE(main_screen.enter_keys);
    const ImGuiID field = LeftItem("ui_launcher_user_key");
    MoveTo(field, Input::Down);
    EXPECT_TRUE(keyboard_requests.empty()) << "asked before the field took the focus";
    Press(Input::Accept);
    ASSERT_TRUE(ImGui::GetIO().WantTextInput) << "editing";
    EXPECT_EQ(keyboard_requests.size(), 1u);
    ImGui::GetIO().AddInputCharactersUTF8(" -nointro");
    Frame();
    Press(Input::EndEditing);
    EXPECT_EQ(GImGui->ActiveId, 0u);
    EXPECT_EQ(Focus(), field);
    EXPECT_EQ(launcher_settings.custom_user_key, " -nointro");
    EXPECT_NE(game.Read("launcher.ini").find("custom_user_key = \" -nointro\""), std::string::npos) << game.Read("launcher.ini");

    MoveTo(LeftItem("ui_launcher_mods_manager"), Input::Up);
    Press(Input::Accept);
    const size_t spare = InstalledRow("spare");
    MoveTo(HeadlessUi::ItemId(ModsList(), ModCheckboxLabel(spare)), Input::Down);
    MoveTo(HeadlessUi::ItemId(ModsList(), T("ui_launcher_mods_uninstall") + "##uninstall" + std::to_string(spare)),
           Input::Right);
    Press(Input::Accept);
    ASSERT_EQ(mods_manager.confirm_uninstall, "spare");
    const std::string question = "##uninstall_confirm";
    FramesUntil([&] { return Focus() == HeadlessUi::ItemId(question, T("ui_launcher_mods_manager_cancel")); },
                "the question opens with the focus on cancel");
    Press(Input::Back);
    EXPECT_EQ(mods_manager.confirm_uninstall, "");
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 0) << "the question closed";
    Frames(3);
    EXPECT_TRUE(fs::exists(game.path() / "available_addons/spare/a.txt"));

    // Its box ticked: B in the conflict dialog cancels the enabling.
    MoveTo(HeadlessUi::ItemId(ModsList(), ModCheckboxLabel(spare)), Input::Left);
    Press(Input::Accept);
    FramesUntil([] { return conflict_pending; }, "the conflict check answers");
    const std::string dialog = T("ui_launcher_mods_conflict");
    FramesUntil([&] { return Focus() == HeadlessUi::ItemId(dialog, T("ui_launcher_mods_manager_cancel")); },
                "the dialog opens with the focus on cancel");
    Press(Input::Back);
    EXPECT_FALSE(conflict_pending);
    EXPECT_TRUE(Installed("spare", false));
    Frames(3);
    EXPECT_TRUE(fs::exists(game.path() / "available_addons/spare/a.txt"));
    EXPECT_FALSE(fs::exists(game.path() / "appdata/mods/spare"));

    // A mouse click hides the focus (and the controller's hints).
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(5.0f, 5.0f);
    io.MouseDown[0] = true;
    Frame();
    io.MouseDown[0] = false;
    Frame();
    EXPECT_TRUE(GImGui->NavDisableHighlight);
    EXPECT_FALSE(ControllerInUse());
    EXPECT_TRUE(messages.empty()) << messages.front();
}

INSTANTIATE_TEST_SUITE_P(Devices, NavigationJourney, ::testing::Values(Device::Controller, Device::Keyboard),
                         [](const auto& info) { return info.param == Device::Controller ? "Controller" : "Keyboard"; });

}  // namespace
