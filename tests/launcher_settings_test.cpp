/*
 * Tests how launcher.ini is read into the global launcher_settings and written back.
 * ReadLauncherSettings is called repeatedly, as a frame would: it creates a missing file, takes
 * keys only from the [launcher_options] section, falls back to defaults for missing or unknown
 * values, and on failure shows a message box and returns no store. The store it returns is what
 * SaveLauncherSetting writes back whole. Language and custom_user_key are taken from the file once
 * per start, which StartAfresh resets. ui_scale is read on its own without creating the file, and
 * both it and download_connections are clamped.
 */
#include "config/launcher_settings.h"

#include "config/localisation.h"
#include "platform/message_box.h"
#include "support/game_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace {

// Collects the message boxes a frame would have shown.
class MessageCapture {
public:
    MessageCapture() {
        // The sink holds this, so it is cleared in the destructor; each box is stored as
        // "caption|text".
        SetMessageSink([this](const std::string& caption, const std::string& text) {
            shown.push_back(caption + "|" + text);
        });
    }
    ~MessageCapture() { SetMessageSink(nullptr); }
    std::vector<std::string> shown;
};

const std::string kLangFile = "st_velmora_launcher.xml";

// Builds a one-entry string table in the XML form that the text loader reads from
// LauncherFiles/text/<lang>/.
std::string LangTable(const std::string& id, const std::string& text) {
    return "<string_table><string id=\"" + id + "\"><text>" + text + "</text></string></string_table>";
}

}  // namespace

TEST(LauncherSettings, DefaultsBeforeAnyRead) {
    TempGameFolder game;
    const LauncherSettings d = DefaultLauncherSettings();
    for (const std::string* link : {&d.vk_link, &d.discord_link, &d.appro_link, &d.boosty_link, &d.github_link,
                                    &d.mods_ini_link, &d.mods_images_link, &d.engine_version_link})
        EXPECT_EQ(link->rfind("https://", 0), 0u) << *link;
    EXPECT_EQ(d.mods_images_link.back(), '/');
    EXPECT_TRUE(d.engine_runner.empty());
    EXPECT_TRUE(d.custom_user_key.empty());
    EXPECT_EQ(d.language, "rus");
    EXPECT_FALSE(d.quick_start);
    EXPECT_FALSE(d.disable_check_version);
    EXPECT_TRUE(d.enable_mod_manager);
    EXPECT_TRUE(d.enable_download_manager);
    // The global already holds the defaults before any file has been read.
    EXPECT_EQ(launcher_settings.vk_link, d.vk_link);
}

TEST(LauncherSettings, MissingFileIsCreatedEmpty) {
    TempGameFolder game;
    MessageCapture boxes;
    std::optional<IniFile> store = ReadLauncherSettings();
    ASSERT_TRUE(store);
    EXPECT_TRUE(std::filesystem::exists(game.Path("launcher.ini")));
    // The file is created empty, with no section, and no box is shown.
    EXPECT_EQ(std::filesystem::file_size(game.Path("launcher.ini")), 0u);
    EXPECT_EQ(launcher_settings.discord_link, DefaultLauncherSettings().discord_link);
    EXPECT_TRUE(boxes.shown.empty());
}

TEST(LauncherSettings, FileFollowedFrameByFrame) {
    TempGameFolder game;
    const LauncherSettings d = DefaultLauncherSettings();
    struct Step {
        const char* name;
        std::string file;
        std::string vk_link;
        bool enable_mod_manager;
        std::string engine_runner;
    };
    // The steps run in order on one file, so a step whose section is not read keeps the previous
    // step's values. For example, "[Launcher_Options]" does not match, so vk_link stays "" and
    // engine_runner stays "proton run". When the section is present, a missing or unknown value
    // ("off") falls back to the default.
    const std::vector<Step> steps = {
        {"section without keys", "[launcher_options]\n", d.vk_link, true, ""},
        {"hand edits", "[launcher_options]\nvk_link =\nenable_mod_manager = no\nengine_runner = proton run\n", "",
         false, "proton run"},
        {"section in other letter case: values stay", "[Launcher_Options]\nvk_link = x\nenable_mod_manager = 1\n",
         "", false, "proton run"},
        {"key outside the section ignored", "[other]\nenable_mod_manager = 0\n[launcher_options]\nquick_start = 0\n",
         d.vk_link, true, ""},
        {"switched off again", "[launcher_options]\nvk_link =\nenable_mod_manager = no\n", "", false, ""},
        {"unknown word and deleted line give defaults", "[launcher_options]\nenable_mod_manager = off\n", d.vk_link,
         true, ""},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        game.Write("launcher.ini", s.file);
        ASSERT_TRUE(ReadLauncherSettings());
        EXPECT_EQ(launcher_settings.vk_link, s.vk_link);
        EXPECT_EQ(launcher_settings.enable_mod_manager, s.enable_mod_manager);
        EXPECT_EQ(launcher_settings.engine_runner, s.engine_runner);
    }
}

TEST(LauncherSettings, LanguageAndUserKeyReadOnce) {
    TempGameFolder game;
    game.Write("LauncherFiles/text/rus/" + kLangFile, LangTable("ui_launcher_quit", "rus-quit"));
    game.Write("LauncherFiles/text/eng/" + kLangFile, LangTable("ui_launcher_quit", "eng-quit"));
    // No section yet: nothing is read, and the once-keys wait for it.
    game.Write("launcher.ini", "; nothing yet\n");
    // The text table is loaded before the first read, so its language is the default "rus".
    EnsureTextTable();
    ASSERT_TRUE(ReadLauncherSettings());
    EXPECT_EQ(CurrentLanguage, "rus");
    EXPECT_EQ(LookupText("ui_launcher_quit"), "rus-quit");

    game.Write("launcher.ini", "[launcher_options]\nlanguage = eng\ncustom_user_key = -nointro\n");
    ASSERT_TRUE(ReadLauncherSettings());
    EXPECT_EQ(CurrentLanguage, "eng");
    EXPECT_EQ(launcher_settings.custom_user_key, "-nointro");
    EXPECT_EQ(LookupText("ui_launcher_quit"), "eng-quit");

    game.Write("launcher.ini", "[launcher_options]\nlanguage = rus\ncustom_user_key = -other\n");
    ASSERT_TRUE(ReadLauncherSettings());
    // A language and user key changed in the file while running are ignored until the next start.
    EXPECT_EQ(CurrentLanguage, "eng");
    EXPECT_EQ(launcher_settings.language, "eng");
    EXPECT_EQ(launcher_settings.custom_user_key, "-nointro");
}

TEST(LauncherSettings, SaveRewritesWholeStoreWithoutComments) {
    TempGameFolder game;
    game.Write("launcher.ini", "; keep me?\n[launcher_options]\n# note\nvk_link = \"https://vk.example\"\n");
    std::optional<IniFile> store = ReadLauncherSettings();
    ASSERT_TRUE(store);
    SaveLauncherSetting(*store, "custom_user_key", "-dbg");
    // The save drops both comment lines and the quotes around vk_link, adds the new key after the
    // existing ones, and ends the section with a blank line.
    EXPECT_EQ(game.Read("launcher.ini"),
              "[launcher_options]\nvk_link = https://vk.example\ncustom_user_key = -dbg\n\n");
    EXPECT_EQ(launcher_settings.custom_user_key, "-dbg");

    // A fresh file gains the section with the written key.
    std::filesystem::remove(game.Path("launcher.ini"));
    store = ReadLauncherSettings();
    ASSERT_TRUE(store);
    SaveLauncherSetting(*store, "language", "eng");
    // A store read from a new, empty file still produces the section around the written key.
    EXPECT_EQ(game.Read("launcher.ini"), "[launcher_options]\nlanguage = eng\n\n");
}

TEST(LauncherSettings, ExtraTextKeepsItsLeadingSpaceAcrossStarts) {
    struct Case {
        const char* typed;
        const char* line;
    };
    // Values with leading or trailing spaces, or with quotes of their own, are written inside
    // quotes, and inner quotes are kept as they are; a plain value is written bare.
    const Case cases[] = {
        {" -nointro", "custom_user_key = \" -nointro\""},
        {"-dbg ", "custom_user_key = \"-dbg \""},
        {"\"quoted\"", "custom_user_key = \"\"quoted\"\""},
        {"-plain", "custom_user_key = -plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        TempGameFolder game;
        std::optional<IniFile> store = ReadLauncherSettings();
        ASSERT_TRUE(store);
        SaveLauncherSetting(*store, "custom_user_key", c.typed);
        EXPECT_EQ(launcher_settings.custom_user_key, c.typed);
        EXPECT_NE(game.Read("launcher.ini").find(std::string(c.line) + "\n"), std::string::npos);
        // The next start reads back exactly what was typed, also after a save
        // of another key has written the file again from what it read.
        StartAfresh("config/launcher_settings");
        store = ReadLauncherSettings();
        ASSERT_TRUE(store);
        EXPECT_EQ(launcher_settings.custom_user_key, c.typed);
        // Saving another key rewrites the file from the store just read, and the quoted value has
        // to survive that round trip.
        SaveLauncherSetting(*store, "language", "eng");
        StartAfresh("config/launcher_settings");
        ASSERT_TRUE(ReadLauncherSettings());
        EXPECT_EQ(launcher_settings.custom_user_key, c.typed);
    }
}

TEST(LauncherSettings, UnreadableFileShowsErrorEveryFrame) {
    TempGameFolder game;
    // A folder at the file's path makes it impossible to open or create.
    std::filesystem::create_directory(game.Path("launcher.ini"));
    MessageCapture boxes;
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_FALSE(ReadLauncherSettings());
        // Each failing read shows one more box, so the error is repeated on every frame rather
        // than shown once.
        EXPECT_EQ(boxes.shown.size(), static_cast<size_t>(frame + 1));
    }
    EXPECT_EQ(boxes.shown.front(), "Error|Failed to create launcher config file!");
    EXPECT_EQ(launcher_settings.vk_link, DefaultLauncherSettings().vk_link);
}

TEST(LauncherSettings, ExtraTextStaysOneLineInTheFileAndInMemory) {
    struct Case {
        const char* typed;
        const char* kept;
    };
    // Each line break, whether \n, \r\n or \r, becomes one space, so a trailing "\n" leaves a
    // trailing space and typed text can never start a new key line.
    const Case cases[] = {
        {"-nointro\nquick_start = true", "-nointro quick_start = true"},
        {" -a\r\n-b", " -a -b"},
        {"-a\r-b\n", "-a -b "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        TempGameFolder game;
        std::optional<IniFile> store = ReadLauncherSettings();
        ASSERT_TRUE(store);
        SaveLauncherSetting(*store, "custom_user_key", c.typed);
        EXPECT_EQ(launcher_settings.custom_user_key, c.kept);
        StartAfresh("config/launcher_settings");
        ASSERT_TRUE(ReadLauncherSettings());
        EXPECT_EQ(launcher_settings.custom_user_key, c.kept);
        EXPECT_FALSE(launcher_settings.quick_start) << "text after a break never becomes a setting";
    }
}

TEST(LauncherSettings, ExtraTextStoredBrokenByAnOlderVersionReadsBackWithoutItsStrayQuote) {
    TempGameFolder game;
    // The value opens a quote that its line never closes. It reads back as " -nointro", and the
    // next line, ending in a stray quote, does not switch quick_start on.
    game.Write("launcher.ini", "[launcher_options]\ncustom_user_key = \" -nointro\nquick_start = true\"\n\n");
    ASSERT_TRUE(ReadLauncherSettings());
    EXPECT_EQ(launcher_settings.custom_user_key, " -nointro");
    EXPECT_FALSE(launcher_settings.quick_start);
}

TEST(IniFileText, NoValueKeyOrSectionWritesARawLineBreak) {
    IniFile store;
    // Line breaks in the section name, the key and the value each become a space on save, so the
    // file reads back as one section holding one key.
    store.SetValue("s\nx", "k\r\ny", "v\nz = 1\r");
    TempDir dir;
    const std::string path = (dir.path() / "f.ini").string();
    ASSERT_TRUE(store.Save(path));
    IniFile back;
    ASSERT_TRUE(back.Load(path));
    EXPECT_EQ(back.SectionNames(), std::vector<std::string>{"s x"});
    EXPECT_EQ(back.GetString("s x", "k y", "missing"), "v z = 1");
    EXPECT_EQ(back.GetSection("s x").size(), 1u);
}

TEST(LauncherSettings, UiScaleReadOnceFromTheFileAndKeptSane) {
    struct Case {
        const char* file;  // launcher.ini's text; nullptr: no file
        float scale;
    };
    // Read straight from the file. A comma is taken as the decimal point, quotes are stripped, and
    // values are clamped to 0.5 to 3.0. Zero, negatives, words, trailing text and nan give 1.0
    // instead, so 0.1 becomes 0.5 but 0 becomes 1.0. A missing section or file also gives 1.0.
    const Case cases[] = {
        {nullptr, 1.0f},
        {"[launcher_options]\nvk_link = x\n", 1.0f},
        {"[launcher_options]\nui_scale = 1.5\n", 1.5f},
        {"[launcher_options]\nui_scale = 1,25\n", 1.25f},
        {"[launcher_options]\nui_scale = \"0.8\"\n", 0.8f},
        {"[launcher_options]\nui_scale = 10\n", 3.0f},
        {"[launcher_options]\nui_scale = 0.1\n", 0.5f},
        {"[launcher_options]\nui_scale = 0\n", 1.0f},
        {"[launcher_options]\nui_scale = -2\n", 1.0f},
        {"[launcher_options]\nui_scale = big\n", 1.0f},
        {"[launcher_options]\nui_scale = 1.5x\n", 1.0f},
        {"[launcher_options]\nui_scale = nan\n", 1.0f},
        {"[other]\nui_scale = 2\n", 1.0f},
    };
    for (const Case& c : cases) {
        TempGameFolder game;
        if (c.file) game.Write("launcher.ini", c.file);
        EXPECT_FLOAT_EQ(ReadUiScaleSetting(), c.scale) << (c.file ? c.file : "no file");
        EXPECT_EQ(std::filesystem::exists(game.path() / "launcher.ini"), c.file != nullptr)
            << "reading the scale creates no file";
    }
}

TEST(LauncherSettings, DownloadConnectionsFollowTheFileWithinOneToEight) {
    TempGameFolder game;
    // Whole numbers are clamped into 1 to 8: 32 gives 8, while 0 and -3 give 1. A missing key, a
    // word, a fraction or a number too large to parse gives the default of 4.
    const struct {
        const char* file;
        int connections;
    } steps[] = {
        {"[launcher_options]\n", 4},
        {"[launcher_options]\ndownload_connections = 8\n", 8},
        {"[launcher_options]\ndownload_connections = 1\n", 1},
        {"[launcher_options]\ndownload_connections = 32\n", 8},
        {"[launcher_options]\ndownload_connections = 0\n", 1},
        {"[launcher_options]\ndownload_connections = -3\n", 1},
        {"[launcher_options]\ndownload_connections = two\n", 4},
        {"[launcher_options]\ndownload_connections = 2.5\n", 4},
        {"[launcher_options]\ndownload_connections = 99999999999999999999\n", 4},
        {"[launcher_options]\ndownload_connections = 2\n", 2},
    };
    for (const auto& s : steps) {
        game.Write("launcher.ini", s.file);
        ASSERT_TRUE(ReadLauncherSettings());
        EXPECT_EQ(launcher_settings.download_connections, s.connections) << s.file;
    }
}
