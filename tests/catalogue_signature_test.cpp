// A catalogue signed with the publisher's minisign key (Debian's minisign
// makes the keys and signatures): used only with a good signature beside it;
// a tampered catalogue, another key, a missing or damaged signature are each
// refused with their reason, and the last catalogue that checked out stays
// in the list. Without a key nothing is asked for or checked.
#include "config/launcher_settings.h"
#include "core/game_paths.h"
#include "core/tasks.h"
#include "mods/catalogue.h"
#include "mods/reason.h"
#include "mods/ui/catalogue_view.h"
#include "support/game_folder.h"
#include "support/http_server.h"
#include "support/minisign_keys.h"
#include "support/ui_harness.h"

#include <gtest/gtest.h>

#include <chrono>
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
    std::string damaged = publisher->Sign(evil);
    damaged[damaged.find('\n') + 5] ^= 1;  // a bit of the signature line
    const struct {
        const char* what;
        std::string ini;
        std::optional<std::string> signature;
        const char* detail;
    } refusals[] = {
        {"a tampered catalogue", evil, publisher->Sign(good), "the file does not match its signature"},
        {"another publisher's key", evil, stranger->Sign(evil), "signed with another key"},
        {"no signature", evil, std::nullopt, "no signature"},
        {"a damaged signature", evil, damaged, nullptr},
        {"a signature of another file", evil, "untrusted comment: x\nnot a signature\n", "the signature file is damaged"},
    };
    for (const auto& c : refusals) {
        r = Load(c.ini, c.signature);
        EXPECT_EQ(r.refused.reason, Reason::catalogue_signature) << c.what;
        if (c.detail) {
            EXPECT_EQ(r.refused.detail, c.detail) << c.what;
        }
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
