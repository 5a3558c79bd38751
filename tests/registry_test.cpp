/*
 * Checks the downloaded-mods registry, an INI file at kRegistryPath with separate sections for
 * status, version and installed folders. Each test builds a fresh TempGameFolder, calls the record
 * and forget functions, and reads the result back through IniFile or as raw bytes. The tests check
 * that other sections, earlier entries and CR LF line ends survive. They also check that two
 * threads lose no entry and that ids or folders that could not read back as written are refused.
 * Finally, forgetting a folder must drop every id that lists it.
 */
#include "config/ini_file.h"
#include "core/game_paths.h"
#include "mods/registry.h"
#include "support/game_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// A failed load is reported as a test failure but still returns the empty IniFile.
IniFile LoadRegistry() {
    IniFile registry;
    EXPECT_TRUE(registry.Load(kRegistryPath));
    return registry;
}

TEST(Registry, KeepsEarlierEntriesAndOtherSections) {
    TempGameFolder game;
    // The earlier entry's "yes" is read as true by GetBool.
    game.Write(kRegistryPath, "[Other]\nkeep = 1\n\n[DownloadedModsStatus]\nold_mod = yes\n\n");
    RecordDownloadedMod("mod_a");
    RecordDownloadedMod("mod_b");
    const IniFile registry = LoadRegistry();
    EXPECT_TRUE(registry.GetBool(kRegistrySection, "old_mod", false));
    EXPECT_TRUE(registry.GetBool(kRegistrySection, "mod_a", false));
    EXPECT_TRUE(registry.GetBool(kRegistrySection, "mod_b", false));
    EXPECT_EQ(registry.GetString("Other", "keep", ""), "1");
}

TEST(Registry, FirstRecordCreatesTheFileAndLeavesNoTemporaries) {
    TempGameFolder game;
    RecordDownloadedMod("only");
    // Exact bytes: the section header, the entry, then a blank line.
    EXPECT_EQ(game.Read(kRegistryPath), "[DownloadedModsStatus]\nonly = true\n\n");
    size_t files = 0;
    // Only the registry itself may remain in the folder, with no temporary file beside it.
    for (const auto& e : std::filesystem::directory_iterator(game.path() / "LauncherFiles/ModsManager")) {
        EXPECT_EQ(e.path().filename(), "downloaded_mods.ini");
        ++files;
    }
    EXPECT_EQ(files, 1u);
}

// Two threads record 40 ids each, and all 80 must be present afterwards, so no write may overwrite
// another's entries.
TEST(Registry, ConcurrentRecordsLoseNothing) {
    TempGameFolder game;
    constexpr int kPerThread = 40;
    auto record = [](const char* prefix) {
        for (int i = 0; i < kPerThread; ++i) RecordDownloadedMod(prefix + std::to_string(i));
    };
    std::thread a(record, "a");
    std::thread b(record, "b");
    a.join();
    b.join();
    const IniFile registry = LoadRegistry();
    for (const char* prefix : {"a", "b"})
        for (int i = 0; i < kPerThread; ++i)
            EXPECT_TRUE(registry.GetBool(kRegistrySection, prefix + std::to_string(i), false)) << prefix << i;
}

TEST(Registry, InstalledFoldersAreRecordedPerIdAndReplaced) {
    TempGameFolder game;
    RecordDownloadedMod("pack");
    EXPECT_TRUE(RecordInstalledFolders("pack", {"pack_core", "pack_hd"}));
    EXPECT_EQ(InstalledFoldersOf("pack"), (std::vector<std::string>{"pack_core", "pack_hd"}));
    // A second record replaces the list rather than adding to it.
    EXPECT_TRUE(RecordInstalledFolders("pack", {"pack_core"}));  // a newer version installs less
    EXPECT_EQ(InstalledFoldersOf("pack"), (std::vector<std::string>{"pack_core"}));
    EXPECT_TRUE(InstalledFoldersOf("unknown").empty());
    EXPECT_EQ(game.Read(kRegistryPath), "[DownloadedModsStatus]\npack = true\n\n[DownloadedModsFolders]\npack = pack_core\n\n");
}

// Ids and folder names from a hostile catalogue or archive: never recorded in
// a form that reads back as another entry's state; CR LF line ends kept.
TEST(Registry, WhatCannotReadBackAsWrittenIsNotRecordedAndLineEndsStay) {
    TempGameFolder game;
    game.Write(kRegistryPath, "[DownloadedModsStatus]\r\na = true\r\n\r\n");
    // Each id holds '=', starts with a comment sign or a bracket, or has a leading space. Both
    // record calls must refuse them, and the final bytes show none was written.
    for (const std::string id : {"a = b", "; note", "# note", "[x", " padded"}) {
        SCOPED_TRACE(id);
        RecordDownloadedMod(id);
        EXPECT_FALSE(RecordDownloadedVersion(id, "1.0"));
        EXPECT_FALSE(RecordInstalledFolders(id, {"Foo"}));
    }
    EXPECT_TRUE(RecordDownloadedVersion("a", "2.0"));
    EXPECT_EQ(DownloadedVersionOf("a"), "2.0");
    // Two folders whose names carry the quotes of one value.
    EXPECT_TRUE(RecordInstalledFolders("a", {"\"Foo", "Bar\"", "Plain"}));
    // Of the three names, only Plain is kept.
    EXPECT_EQ(InstalledFoldersOf("a"), std::vector<std::string>{"Plain"});
    // New sections follow the file's CR LF line ends.
    EXPECT_EQ(game.Read(kRegistryPath),
              "[DownloadedModsStatus]\r\na = true\r\n\r\n[DownloadedModsVersion]\r\na = 2.0\r\n\r\n"
              "[DownloadedModsFolders]\r\na = Plain\r\n\r\n");
}

// alpha lists two folders joined by '/'. Forgetting shared_lib drops alpha and beta from both the
// status and version sections.
TEST(Registry, ForgettingAFolderDropsEveryIdThatInstalledIt) {
    const std::string before =
        "[Other]\nkeep = 1\n\n"
        "[DownloadedModsStatus]\nalpha = true\nbeta = true\ngamma = yes\n\n"
        "[DownloadedModsVersion]\nalpha = 1.0\nbeta = 2.1\n\n"
        "[DownloadedModsFolders]\nalpha = alpha_main/shared_lib\nbeta = shared_lib\ngamma = gamma\n\n";
    struct Case {
        const char* folder;
        std::vector<std::string> gone, kept;
    };
    const Case cases[] = {
        {"shared_lib", {"alpha", "beta"}, {"gamma"}},
        {"gamma", {"gamma"}, {"alpha", "beta"}},
        {"alpha", {}, {"alpha", "beta", "gamma"}},  // a name no id installed, though it is an id
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        TempGameFolder game;
        game.Write(kRegistryPath, before);
        EXPECT_TRUE(ForgetInstalledFolder(c.folder));
        const IniFile registry = LoadRegistry();
        for (const std::string& id : c.gone) {
            EXPECT_FALSE(registry.GetBool(kRegistrySection, id, false)) << id;
            EXPECT_EQ(registry.GetString(kRegistryVersionSection, id, "none"), "none") << id;
            EXPECT_TRUE(InstalledFoldersOf(id).empty()) << id;
        }
        for (const std::string& id : c.kept) {
            EXPECT_TRUE(registry.GetBool(kRegistrySection, id, false)) << id;
            EXPECT_FALSE(InstalledFoldersOf(id).empty()) << id;
        }
        EXPECT_EQ(registry.GetString("Other", "keep", ""), "1");
        if (c.gone.empty()) {
            // When no id lists the folder, the file is not rewritten at all.
            EXPECT_EQ(game.Read(kRegistryPath), before);  // untouched, byte for byte
        }
    }
}

TEST(Registry, AnOlderRegistryWithoutFoldersStillLoadsAndForgetsNothing) {
    TempGameFolder game;
    const std::string older = "[DownloadedModsStatus]\nold_mod = true\n\n";
    game.Write(kRegistryPath, older);
    // Without a folders section, forgetting succeeds and changes nothing; a later record adds the
    // section.
    EXPECT_TRUE(ForgetInstalledFolder("old_mod"));
    EXPECT_EQ(game.Read(kRegistryPath), older);
    EXPECT_TRUE(RecordInstalledFolders("new_mod", {"new_mod"}));
    const IniFile registry = LoadRegistry();
    EXPECT_TRUE(registry.GetBool(kRegistrySection, "old_mod", false));
    EXPECT_EQ(InstalledFoldersOf("new_mod"), std::vector<std::string>{"new_mod"});
}

}  // namespace
