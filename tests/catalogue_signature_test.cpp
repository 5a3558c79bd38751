// A catalogue signed with the publisher's minisign key (Debian's minisign
// makes the keys and signatures): used only with a good signature beside it;
// a tampered catalogue, another key, a missing or damaged signature are each
// refused with their reason, and the last catalogue that checked out stays
// in the list; archives the signed list's hashes do not match are refused. Without a key nothing is asked for or checked.
#include "config/launcher_settings.h"
#include "core/game_paths.h"
#include "core/tasks.h"
#include "mods/catalogue.h"
#include "mods/download_manager.h"
#include "mods/kept_downloads.h"
#include "mods/manifest.h"
#include "mods/reason.h"
#include "mods/registry.h"
#include "mods/ui/catalogue_view.h"
#include "platform/paths.h"
#include "support/game_folder.h"
#include "support/http_server.h"
#include "support/minisign_keys.h"
#include "support/ui_harness.h"
#include "support/zip_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

using namespace DownloadManager;

namespace {

TEST(SignatureAddress, AddsToThePathBeforeAnyQuery) {
    const struct {
        const char* link;
        const char* signature;
    } cases[] = {
        {"https://h/m/mods_descr.ini", "https://h/m/mods_descr.ini.minisig"},
        {"https://h/m/mods_descr.ini?ref=main", "https://h/m/mods_descr.ini.minisig?ref=main"},
        {"https://h/m/mods_descr.ini#top", "https://h/m/mods_descr.ini.minisig#top"},
        {"https://h/m/list?x=1#y", "https://h/m/list.minisig?x=1#y"},
    };
    for (const auto& c : cases) EXPECT_EQ(SignatureAddress(c.link), c.signature) << c.link;
}

class SignedCatalogue : public testing::Test {
protected:
    void SetUp() override {
        if (!MinisignKeys::ToolInstalled()) GTEST_SKIP() << "minisign is not installed";
        publisher.emplace(keys.path(), "publisher");
        stranger.emplace(keys.path(), "stranger");
        launcher_settings.mods_ini_link = server.Url("/mods/mods_descr.ini");
        launcher_settings.mods_images_link = server.Url("/mods/previews/");
        launcher_settings.catalogue_public_key = publisher->public_key();
        mod_dir = "appdata\\mods\\";
    }
    void TearDown() override {
        launcher_settings.catalogue_public_key.clear();
        EndBackgroundWork();
    }

    // One load as the catalogue view starts it, run to its end.
    CatalogueLoadRecord Load(const std::string& ini, const std::optional<std::string>& signature) {
        server.Serve("/mods/mods_descr.ini", ini);
        if (signature) server.Serve("/mods/mods_descr.ini.minisig", *signature);
        else server.Remove("/mods/mods_descr.ini.minisig");
        testing::internal::CaptureStderr();
        EXPECT_TRUE(StartCatalogueLoad());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (CatalogueLoadRunning() && std::chrono::steady_clock::now() < deadline) {
            Tasks::DrainFrameTasks();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        Tasks::DrainFrameTasks();
        log = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(CatalogueLoadRunning());
        return CatalogueLoadState();
    }
    static std::string Ids() {
        std::string ids;
        for (const DownloadableMod& m : catalogue) ids += m.id + " ";
        return ids;
    }

    TempGameFolder game;
    TempDir keys;
    LocalHttpServer server;
    std::optional<MinisignKeys> publisher, stranger;
    std::string log;
    const std::string good = "[alpha]\nname = Alpha\ndownload_link = http://h/a.zip\n";
};

TEST_F(SignedCatalogue, OnlyACatalogueThatChecksOutReplacesTheList) {
    CatalogueLoadRecord r = Load(good, publisher->Sign(good));
    EXPECT_FALSE(r.refused) << r.refused;
    EXPECT_EQ(Ids(), "alpha ");

    const std::string evil = good + "[evil]\nname = Evil\ndownload_link = http://h/evil.zip\n";
    // One byte of the signature itself changed (past the algorithm and the
    // key id, 10 bytes: 14 base64 digits), still base64.
    std::string damaged = publisher->Sign(evil);
    char& digit = damaged[damaged.find('\n') + 1 + 20];
    digit = digit == 'A' ? 'B' : 'A';
    // The signature line cut short.
    const std::string whole = publisher->Sign(evil);
    const std::string cut = whole.substr(0, whole.find('\n') + 30) + "\n";
    const struct {
        const char* what;
        std::string ini;
        std::optional<std::string> signature;
        std::string detail;
    } refusals[] = {
        {"a tampered catalogue", evil, publisher->Sign(good), "the file does not match its signature"},
        {"another publisher's key", evil, stranger->Sign(evil), "signed with another key"},
        {"no signature", evil, std::nullopt, "no signature"},
        {"a damaged signature", evil, damaged, "the file does not match its signature"},
        {"a signature cut short", evil, cut, "the signature file is damaged"},
        {"a signature of another file", evil, "untrusted comment: x\nnot a signature\n", "the signature file is damaged"},
    };
    for (const auto& c : refusals) {
        r = Load(c.ini, c.signature);
        EXPECT_EQ(r.refused.reason, Reason::catalogue_signature) << c.what;
        EXPECT_EQ(r.refused.detail, c.detail) << c.what;
        EXPECT_NE(log.find("catalogue: refused"), std::string::npos) << c.what;
        // The last catalogue that checked out is still the list.
        EXPECT_EQ(Ids(), "alpha ") << c.what;
    }

    // The publisher signs the new catalogue: it is taken.
    r = Load(evil, publisher->Sign(evil, true));
    EXPECT_FALSE(r.refused) << r.refused;
    EXPECT_EQ(Ids(), "alpha evil ");
}

TEST_F(SignedCatalogue, TheViewSaysWhyItShowsTheLastCheckedList) {
    HeadlessUi ui;
    Load(good, publisher->Sign(good));
    const std::string refusal = ReasonText(Why(Reason::catalogue_signature));
    EXPECT_EQ(ui.TextOfFrame(ImVec2(900, 700), DrawCatalogue).find(refusal), std::string::npos);
    const CatalogueLoadRecord r = Load(good + "[evil]\n", publisher->Sign(good));
    ASSERT_TRUE(r.refused);
    const std::string drawn = ui.TextOfFrame(ImVec2(900, 700), DrawCatalogue);
    EXPECT_NE(drawn.find(refusal), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("Alpha"), std::string::npos) << drawn;
}

// The signed catalogue names its archives' hashes: an archive or a volume
// replaced on the host (bytes the signed list did not name) is refused with
// its reason on screen, nothing of it is installed or kept, and the signed
// list stays as it is.
TEST_F(SignedCatalogue, AnArchiveOrVolumeTheSignedListDoesNotNameIsRefused) {
    const std::string solo = ZipBytes({{"Solo/a.txt", "solo"}});
    const std::string v1 = ZipBytes({{"Pack/a.txt", "v1"}});
    const std::string v2 = ZipBytes({{"Pack/b.txt", "v2"}});
    const std::string main = ZipBytes({{"Pack/c.txt", "main"}});
    const std::string replaced = ZipBytes({{"Pack/evil.txt", "evil"}, {"Solo/evil.txt", "evil"}});
    const std::string ini = "[pack]\nname = Pack\ndownload_link = " + server.Url("/mods/Pack.zip") +
                            "\nsha256 = " + Sha256Hex(main) + "\nsha256_volumes = " + Sha256Hex(v1) + ", " +
                            Sha256Hex(v2) + "\n[solo]\nname = Solo\ndownload_link = " + server.Url("/mods/Solo.zip") +
                            "\nsha256 = " + Sha256Hex(solo) + "\n";
    ASSERT_FALSE(Load(ini, publisher->Sign(ini)).refused);
    ASSERT_EQ(Ids(), "pack solo ");
    std::filesystem::create_directories("available_addons");
    const struct {
        const char* what;
        const char* id;
        std::string served_solo, served_v2, served_main;
        const char* replaced_file;
    } cases[] = {
        {"a replaced archive", "solo", replaced, v2, main, "Solo.zip"},
        {"a replaced volume", "pack", solo, replaced, main, "Pack.part2.zip"},
    };
    HeadlessUi ui;
    for (const auto& c : cases) {
        server.Serve("/mods/Solo.zip", c.served_solo);
        server.Serve("/mods/Pack.part1.zip", v1);
        server.Serve("/mods/Pack.part2.zip", c.served_v2);
        server.Serve("/mods/Pack.zip", c.served_main);
        const int index = c.id == std::string("pack") ? 0 : 1;
        ASSERT_EQ(catalogue[index].id, c.id);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ASSERT_TRUE(StartCatalogueDownload(index)) << c.what;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (JobActive(catalogue[index].status->job.Snapshot().phase) && std::chrono::steady_clock::now() < deadline) {
            Tasks::DrainFrameTasks();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        Tasks::DrainFrameTasks();
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        const DownloadRecord record = catalogue[index].status->job.Snapshot();
        EXPECT_EQ(record.phase, JobPhase::failed) << c.what;
        EXPECT_EQ(record.failure, Reason::hash_mismatch) << c.what;
        catalogue_view.selected_mod = index;
        catalogue_view.show_details = true;
        const std::string drawn = ui.TextOfFrame(ImVec2(900, 700), DrawCatalogue);
        EXPECT_NE(drawn.find(FailureText(record.failure)), std::string::npos) << c.what << "\n" << drawn;
        // Nothing installed, nothing recorded, the replaced file not kept.
        EXPECT_TRUE(std::filesystem::is_empty("available_addons")) << c.what;
        EXPECT_FALSE(ReadManifest(c.id)) << c.what;
        EXPECT_TRUE(InstalledFoldersOf(c.id).empty()) << c.what;
        EXPECT_FALSE(FileExists(DownloadFolderFor(c.id) + "/" + c.replaced_file)) << c.what;
        // The signed list is still the one shown, unrefused.
        EXPECT_FALSE(CatalogueLoadState().refused) << c.what;
        EXPECT_EQ(Ids(), "pack solo ") << c.what;
        EXPECT_NE(drawn.find("Pack"), std::string::npos) << c.what;
        EXPECT_NE(drawn.find("Solo"), std::string::npos) << c.what;
    }
}

TEST_F(SignedCatalogue, WithoutACheckedCopyARefusedCatalogueShowsNothing) {
    const CatalogueLoadRecord r = Load(good, stranger->Sign(good));
    EXPECT_EQ(r.refused.reason, Reason::catalogue_signature);
    EXPECT_TRUE(catalogue.empty());
}

TEST_F(SignedCatalogue, WithoutAKeyNoSignatureIsAskedFor) {
    launcher_settings.catalogue_public_key.clear();
    const CatalogueLoadRecord r = Load(good, std::nullopt);
    EXPECT_FALSE(r.refused);
    EXPECT_EQ(Ids(), "alpha ");
    EXPECT_EQ(server.CountRequests("GET", "/mods/mods_descr.ini.minisig"), 0);
}

}  // namespace
