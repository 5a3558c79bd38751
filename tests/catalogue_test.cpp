// Loading the mod catalogue from a local server: defaults, duplicate
// sections, the downloaded state from the registry or the folders, previews,
// failed reloads and reloads while a task runs.
#include "config/launcher_settings.h"
#include "core/game_paths.h"
#include "core/tasks.h"
#include "mods/catalogue.h"
#include "support/game_folder.h"
#include "support/http_server.h"
#include "support/zip_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <set>
#include <thread>

using namespace DownloadManager;

namespace {

// Each test gets a fresh temporary game folder and a local HTTP server, and the catalogue and
// preview links point at that server, so nothing leaves the machine.
class CatalogueTest : public testing::Test {
protected:
    void SetUp() override {
        launcher_settings.mods_ini_link = server.Url("/mods/mods_descr.ini");
        launcher_settings.mods_images_link = server.Url("/mods/previews/");
        // Relative mod folder that the folder checks look in: the case below with
        // appdata/mods/Pack/readme.txt counts as downloaded through it.
        mod_dir = "appdata\\mods\\";
    }
    // Runs before the members are destroyed, so background work is ended while the server and the
    // game folder it may touch still exist.
    void TearDown() override { EndBackgroundWork(); }

    // The frame loop, in short: runs what workers hand back until the load ends.
    static bool PumpUntilLoaded() {
        // The 20 second deadline keeps a stuck load from hanging the run; returning the running
        // state lets callers ASSERT that the load really ended.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (CatalogueLoadRunning() && std::chrono::steady_clock::now() < deadline) {
            Tasks::DrainFrameTasks();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return !CatalogueLoadRunning();
    }

    // Runs LoadCatalogue to its end on this thread. Both streams are captured and dropped so each
    // load's log lines stay out of the test output; tests that check a message capture stderr
    // themselves.
    void Load(const std::string& ini) {
        server.Serve("/mods/mods_descr.ini", ini);
        testing::internal::CaptureStdout();  // the installer's "not a zip" lines
        testing::internal::CaptureStderr();
        LoadCatalogue();
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
    }

    // A map, so a comparison ignores the order of the list; for a repeated id the last entry wins.
    std::map<std::string, bool> DownloadedById() const {
        std::map<std::string, bool> result;
        for (const DownloadableMod& m : catalogue) result[m.id] = m.status->downloaded;
        return result;
    }

    TempGameFolder game;
    LocalHttpServer server;
};

// Both kinds of slash split segments. A bare name with no separator, or a trailing separator,
// gives an empty name. Whichever of ? and # comes first ends the name, so "Pack.zip#top?dl=1"
// still gives "Pack.zip".
TEST(FileNameFromUrl, TakesTheLastSegmentWithoutQueryOrFragment) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"Pack.zip", ""},
        {"http://host/files/Pack.zip", "Pack.zip"},
        {"http://host/files\\Pack.zip", "Pack.zip"},
        {"C:\\mods\\x/Pack.zip", "Pack.zip"},
        {"http://host\\a/b\\Pack.zip", "Pack.zip"},
        {"http://host/files/", ""},
        {"http://host/Pack.zip?dl=1#top", "Pack.zip"},
        {"http://host/Pack.zip#top?dl=1", "Pack.zip"},
        {"http://host/?only=query", ""},
    };
    for (const auto& [link, name] : cases) EXPECT_EQ(FileNameFromUrl(link), name) << link;
}

TEST(ValidatorIndex, KeepsWhatWasAnsweredAndSkipsBrokenLines) {
    // Each line is name, ETag, Last-Modified and size, split by tabs. A missing size or one that
    // is not a number reads as -1, and the line is still kept.
    const ValidatorIndex read = ValidatorIndex::Parse(
        "a.dds\t\"e1\"\t\t12\n"             // ETag and size
        "b.dds\t\tWed, 21 Oct 2026 07:28:00 GMT\r\n"  // an older line without size, CR LF
        "no tabs at all\n"
        "\t\"nameless\"\t\n"
        "c.dds\t\"e3\"\t\tnot a number\n");
    ASSERT_NE(read.Find("a.dds"), nullptr);
    // The ETag is kept with its quotes, as the server sent it, so it can be sent back unchanged.
    EXPECT_EQ(read.Find("a.dds")->etag, "\"e1\"");
    EXPECT_EQ(read.Find("a.dds")->size, 12);
    ASSERT_NE(read.Find("b.dds"), nullptr);
    EXPECT_EQ(read.Find("b.dds")->last_modified, "Wed, 21 Oct 2026 07:28:00 GMT");
    // This line has no size field and ends in CR LF; the exact match shows the CR is not left in
    // the date.
    EXPECT_EQ(read.Find("b.dds")->size, -1);
    ASSERT_NE(read.Find("c.dds"), nullptr);
    EXPECT_EQ(read.Find("c.dds")->size, -1);
    EXPECT_EQ(read.Find("no tabs at all"), nullptr);

    // Only what was set in this run is written; a value that would break
    // the line format is not kept at all.
    ValidatorIndex index = read;
    // Set replaces a.dds's validators. b.dds and c.dds, read by Parse but not set again, are
    // missing from the output.
    index.Set("a.dds", {"\"e2\"", "", 5});
    // The newline in this ETag would forge a second b.dds line, so evil.dds is left out of
    // Serialise entirely.
    index.Set("evil.dds", {"\"x\"\nb.dds\t\"forged\"", "", 1});
    EXPECT_EQ(index.Serialise(), "a.dds\t\"e2\"\t\t5\n");
    // Round trip: what Serialise writes, Parse reads back with the quotes intact.
    EXPECT_EQ(ValidatorIndex::Parse(index.Serialise()).Find("a.dds")->etag, "\"e2\"");
}

TEST_F(CatalogueTest, FieldsTakeTheirDefaultsAndDuplicateSectionsMerge) {
    // The second [only_link] merges into the first entry, adding author Bob; [empty_section] makes
    // no entry (two in all); an entry without name falls back to its id; "c1, d2,,e3 " splits on
    // commas, is trimmed and loses the empty item; the unknown key is ignored.
    Load("[only_link]\n"
         "download_link = http://x/only.zip\n"
         "[full]\n"
         "name = \"Full Mod\"\n"
         "description = Words\n"
         "author = Ann\n"
         "version = 1.2\n"
         "parent_mod = Base\n"
         "download_link = http://x/full.zip\n"
         "sha256 = AB12\n"
         "sha256_volumes = c1, d2,,e3 \n"
         "ignored = yes\n"
         "[empty_section]\n"
         "[only_link]\n"
         "author = Bob\n");
    ASSERT_EQ(catalogue.size(), 2u);
    const DownloadableMod& only = catalogue[0];
    EXPECT_EQ(only.id, "only_link");
    EXPECT_EQ(only.name, "only_link");
    EXPECT_EQ(only.download_link, "http://x/only.zip");
    EXPECT_EQ(only.author, "Bob");
    EXPECT_EQ(only.description + only.version + only.parent_mod + only.hashes.main, "");
    EXPECT_TRUE(only.hashes.volumes.empty());
    const DownloadableMod& full = catalogue[1];
    EXPECT_EQ(full.name, "Full Mod");
    EXPECT_EQ(full.description, "Words");
    EXPECT_EQ(full.author, "Ann");
    EXPECT_EQ(full.version, "1.2");
    EXPECT_EQ(full.parent_mod, "Base");
    EXPECT_EQ(full.hashes.main, "AB12");
    EXPECT_EQ(full.hashes.volumes, (std::vector<std::string>{"c1", "d2", "e3"}));
    // A new entry's job starts idle.
    EXPECT_EQ(full.status->job.Snapshot().phase, JobPhase::idle);
}

TEST_F(CatalogueTest, AHugeCatalogueListsOnlyItsFirstEntries) {
    std::string ini;
    // Three sections past the bound; entries are kept in file order, so the last one listed is
    // m(k-1).
    for (size_t i = 0; i < kMaxCatalogueEntries + 3; ++i) ini += "[m" + std::to_string(i) + "]\nname = n\n";
    Load(ini);
    ASSERT_EQ(catalogue.size(), kMaxCatalogueEntries);
    EXPECT_EQ(catalogue.back().id, "m" + std::to_string(kMaxCatalogueEntries - 1));
}

// A hostile catalogue of far more sections than the list shows: reading stops
// at the bound, so nothing past it is parsed, not even a later repeat of an
// entry already listed.
TEST_F(CatalogueTest, AHostileCatalogueIsReadOnlyUpToTheBound) {
    std::string ini;
    // 8u << 20 is 8 MiB, room for the few hundred thousand sections without repeated regrowth.
    ini.reserve(8u << 20);
    for (size_t i = 0; i < kMaxCatalogueEntries + 300000; ++i) ini += "[m" + std::to_string(i) + "]\nname = n\n";
    // If the reader went past the bound, this repeat would merge into m0 and change its name from
    // "n".
    ini += "[m0]\nname = read past the bound\n";
    server.Serve("/mods/mods_descr.ini", ini);
    testing::internal::CaptureStderr();
    LoadCatalogue();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(catalogue.size(), kMaxCatalogueEntries);
    EXPECT_EQ(catalogue.front().id, "m0");
    EXPECT_EQ(catalogue.front().name, "n");
    EXPECT_EQ(catalogue.back().id, "m" + std::to_string(kMaxCatalogueEntries - 1));
    // A warning on stderr says the list was cut.
    EXPECT_NE(err.find("only the first 5000 entries are listed"), std::string::npos) << err;

    // At the bound exactly, the whole file is read and nothing is said.
    ini.clear();
    for (size_t i = 0; i < kMaxCatalogueEntries; ++i) ini += "[m" + std::to_string(i) + "]\nname = n\n";
    // At the bound exactly this [m0] is a repeat, not a new entry, so it is read and merges: m0's
    // name becomes "last word" and no warning is written.
    ini += "[m0]\nname = last word\n";
    server.Serve("/mods/mods_descr.ini", ini);
    testing::internal::CaptureStderr();
    LoadCatalogue();
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("only the first"), std::string::npos);
    ASSERT_EQ(catalogue.size(), kMaxCatalogueEntries);
    EXPECT_EQ(catalogue.front().name, "last word");
}

TEST_F(CatalogueTest, RegistryDecidesDownloadedInAnyLetterCase) {
    // Values are read without regard to case: yes, TRUE and 1 mark a mod downloaded, while no and
    // on do not. The lowercase key f does not mark id F.
    game.Write("LauncherFiles/ModsManager/downloaded_mods.ini",
               "[DownloadedModsStatus]\nA = yes\nB = TRUE\nC = 1\nD = no\nE = on\nf = true\n");
    // An archive on disk does not matter while the registry can be read.
    game.Write("available_addons/d.zip", "zip");
    Load("[A]\ndownload_link=http://x/a.zip\n[B]\ndownload_link=http://x/b.zip\n[C]\ndownload_link=http://x/c.zip\n"
         "[D]\ndownload_link=http://x/d\n[E]\ndownload_link=http://x/e.zip\n[F]\ndownload_link=http://x/f.zip\n");
    const std::map<std::string, bool> expected{{"A", true},  {"B", true},  {"C", true},
                                               {"D", false}, {"E", false}, {"F", false}};
    EXPECT_EQ(DownloadedById(), expected);
}

TEST_F(CatalogueTest, WithoutRegistryTheFoldersDecide) {
    // Each case clears both folders, optionally writes one file, then loads a one-entry catalogue.
    struct Case {
        std::string file;  // made in the game folder; empty for none
        std::string link;
        bool downloaded;
    };
    const Case cases[] = {
        {"available_addons/Pack.zip", "http://x/Pack.zip", true},
        {"available_addons/Pack.zip", "http://x/Pack", true},
        {"appdata/mods/Pack/readme.txt", "http://x/Pack", true},
        {"", "http://x/Pack.zip", false},
        // No file name: the folders themselves are not an archive.
        {"available_addons/x.zip", "", false},
        {"available_addons/x.zip", "http://x/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " " + c.link);
        // Clears both folders so a file from an earlier case cannot count for this one.
        std::filesystem::remove_all(game.path() / "available_addons");
        std::filesystem::remove_all(game.path() / "appdata");
        if (!c.file.empty()) game.Write(c.file, "data");
        Load("[M]\ndownload_link = " + c.link + "\n");
        ASSERT_EQ(catalogue.size(), 1u);
        EXPECT_EQ(catalogue[0].status->downloaded, c.downloaded);
    }
}

TEST_F(CatalogueTest, EmptyRegistryMeansNothingIsDownloaded) {
    // A registry that exists but is empty still decides: the archive on disk is ignored.
    game.Write("LauncherFiles/ModsManager/downloaded_mods.ini", "");
    game.Write("available_addons/Pack.zip", "zip");
    Load("[M]\ndownload_link = http://x/Pack.zip\n");
    ASSERT_EQ(catalogue.size(), 1u);
    EXPECT_FALSE(catalogue[0].status->downloaded);
}

TEST_F(CatalogueTest, FetchesOnePreviewPerEntryIntoTheModsManagerFolder) {
    // Only A's preview is served; B is still asked for once and simply has none.
    server.Serve("/mods/previews/A.dds", "DDS A");
    Load("[A]\nname=a\n[B]\nname=b\n[../evil]\nname=c\n");
    EXPECT_EQ(catalogue.size(), 3u);
    EXPECT_EQ(game.Read("LauncherFiles/ModsManager/A.dds"), "DDS A");
    EXPECT_EQ(server.CountRequests("GET", "/mods/previews/A.dds"), 1);
    EXPECT_EQ(server.CountRequests("GET", "/mods/previews/B.dds"), 1);
    // An id naming another folder gets no preview written outside.
    EXPECT_EQ(server.CountRequests("GET", "/mods/previews/../evil.dds"), 0);
    EXPECT_FALSE(std::filesystem::exists(game.path() / "LauncherFiles/evil.dds"));
    // Loading also makes the available_addons folder.
    EXPECT_TRUE(std::filesystem::is_directory(game.path() / "available_addons"));
}

TEST_F(CatalogueTest, FailedFetchAfterASuccessfulOneLeavesTheListEmpty) {
    Load("[A]\nname=a\n");
    ASSERT_EQ(catalogue.size(), 1u);
    // After a good load the list file is gone, so the next fetch gets a 404; the old list is
    // cleared rather than kept.
    server.Remove("/mods/mods_descr.ini");
    testing::internal::CaptureStderr();
    LoadCatalogue();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Ошибка HTTP: 404"), std::string::npos);
    EXPECT_TRUE(catalogue.empty());
}

// On reload, an entry whose job is active keeps its shared status object, matched by id though the
// order changes; an idle entry gets a fresh status and its downloaded flag set here is lost.
TEST_F(CatalogueTest, ReloadKeepsTheStatusOfARunningTaskOnly) {
    Load("[A]\nname=a\n[B]\nname=b\n");
    std::shared_ptr<ModStatus> running = catalogue[0].status;
    ASSERT_TRUE(running->job.Begin());  // as a download job does when it starts
    std::shared_ptr<ModStatus> idle = catalogue[1].status;
    idle->downloaded = true;
    // Order reversed, so A moves from index 0 to 1.
    Load("[B]\nname=b\n[A]\nname=a\n");
    ASSERT_EQ(catalogue.size(), 2u);
    EXPECT_EQ(catalogue[1].status, running);
    EXPECT_TRUE(JobActive(catalogue[1].status->job.Snapshot().phase));
    EXPECT_NE(catalogue[0].status, idle);
    EXPECT_FALSE(catalogue[0].status->downloaded);
}

// A server that knows its files' validators and answers 304 to a request
// that carries a matching one; it records the conditional headers it saw.
class ValidatingFiles {
public:
    // Body sent on a 200, and validators sent as headers; an empty validator is not sent.
    struct File {
        std::string body, etag, last_modified;
    };
    explicit ValidatingFiles(LocalHttpServer& server) : server_(server) {}

    // Storing under the lock, then registering again: the handler looks the file up at request
    // time, so a later Put changes what is served.
    void Put(const std::string& path, File file) {
        {
            std::lock_guard<std::mutex> lock(m_);
            files_[path] = std::move(file);
        }
        // Captures this, so the object must outlive any request the server handles for the path.
        server_.Handle(path, [this, path](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(m_);
            const File& f = files_[path];
            const std::string inm = req.get_header_value("If-None-Match");
            const std::string ims = req.get_header_value("If-Modified-Since");
            // Both headers are recorded even when absent, so "|" means a plain request with no
            // validator.
            seen_[path] = inm + "|" + ims;
            if (!f.etag.empty()) res.set_header("ETag", f.etag);
            if (!f.last_modified.empty()) res.set_header("Last-Modified", f.last_modified);
            // If-Modified-Since is only compared when no If-None-Match came, so a matching ETag
            // gives 304 whatever the date, and a sent ETag that differs gives 200 even with a
            // matching date.
            if ((!inm.empty() && inm == f.etag) || (inm.empty() && !ims.empty() && ims == f.last_modified)) {
                // A 304 carries no body; the client must keep its own copy.
                res.status = 304;
                return;
            }
            res.status = 200;
            res.set_content(f.body, "application/octet-stream");
        });
    }
    // "If-None-Match|If-Modified-Since" of the last request for the path.
    std::string Seen(const std::string& path) {
        // operator[] gives an empty string for a path never requested.
        std::lock_guard<std::mutex> lock(m_);
        return seen_[path];
    }

private:
    LocalHttpServer& server_;
    // Handlers run on server threads while the test calls Put and Seen, so the mutex guards both
    // maps.
    std::mutex m_;
    std::map<std::string, File> files_;
    std::map<std::string, std::string> seen_;
};

const char* kDate = "Wed, 21 Oct 2026 07:28:00 GMT";

TEST_F(CatalogueTest, ReloadAsksAgainWithValidatorsAndA304KeepsTheLocalCopy) {
    ValidatingFiles files(server);
    files.Put("/mods/mods_descr.ini", {"[A]\nname = first\n[B]\nname = b\n", "\"c1\"", kDate});
    files.Put("/mods/previews/A.dds", {"picture A", "\"a1\"", ""});
    files.Put("/mods/previews/B.dds", {"picture B", "", kDate});
    LoadCatalogue();
    ASSERT_EQ(catalogue.size(), 2u);
    // The first load has nothing saved yet, so it sends no validator.
    EXPECT_EQ(files.Seen("/mods/mods_descr.ini"), "|");

    // New bodies behind the old validators: only a 304 keeps the old copies.
    files.Put("/mods/mods_descr.ini", {"[A]\nname = second\n", "\"c1\"", kDate});
    files.Put("/mods/previews/A.dds", {"new A", "\"a1\"", ""});
    files.Put("/mods/previews/B.dds", {"new B", "", kDate});
    // The second reload still sends validators, so a 304 does not drop them from the index.
    for (int reload = 0; reload < 2; ++reload) LoadCatalogue();  // the validators outlive a 304
    EXPECT_EQ(files.Seen("/mods/mods_descr.ini"), std::string("\"c1\"|") + kDate);
    // A has only an ETag and B only a date, so each request carries only the header it has.
    EXPECT_EQ(files.Seen("/mods/previews/A.dds"), "\"a1\"|");
    EXPECT_EQ(files.Seen("/mods/previews/B.dds"), std::string("|") + kDate);
    ASSERT_EQ(catalogue.size(), 2u);
    EXPECT_EQ(catalogue[0].name, "first");
    EXPECT_EQ(game.Read("LauncherFiles/ModsManager/A.dds"), "picture A");
    EXPECT_EQ(game.Read("LauncherFiles/ModsManager/B.dds"), "picture B");
    // Three 304s in the last load: the list and both previews.
    EXPECT_EQ(LastCatalogueLoadStats().not_modified, 3);
    EXPECT_TRUE(PreviewReady("A") && PreviewReady("B"));

    // A changed file gets a new validator and its new body.
    files.Put("/mods/mods_descr.ini", {"[A]\nname = second\n", "\"c2\"", kDate});
    LoadCatalogue();
    ASSERT_EQ(catalogue.size(), 1u);
    EXPECT_EQ(catalogue[0].name, "second");
    EXPECT_EQ(game.Read("LauncherFiles/ModsManager/mods_descr.ini"), "[A]\nname = second\n");
}

TEST_F(CatalogueTest, ValidatorsAreSentOnlyForACopyThatIsStillThere) {
    ValidatingFiles files(server);
    files.Put("/mods/mods_descr.ini", {"[A]\nname = a\n", "\"c1\"", kDate});
    files.Put("/mods/previews/A.dds", {"picture A", "\"a1\"", ""});
    LoadCatalogue();
    // Deleting the saved list and shortening the saved preview; both are then asked for with plain
    // requests and fetched in full.
    std::filesystem::remove(game.path() / "LauncherFiles/ModsManager/mods_descr.ini");
    game.Write("LauncherFiles/ModsManager/A.dds", "pict");  // cut short, as by a crash
    LoadCatalogue();
    EXPECT_EQ(files.Seen("/mods/mods_descr.ini"), "|");
    EXPECT_EQ(files.Seen("/mods/previews/A.dds"), "|");
    ASSERT_EQ(catalogue.size(), 1u);
    EXPECT_EQ(LastCatalogueLoadStats().not_modified, 0);
    EXPECT_EQ(game.Read("LauncherFiles/ModsManager/A.dds"), "picture A");
}

TEST_F(CatalogueTest, A304ToAPlainRequestIsAFailedFetch) {
    // A 304 to a request without validators, with an old list on disk but no validators for it:
    // the load fails instead of using the old file.
    server.Handle("/mods/mods_descr.ini", [](const httplib::Request&, httplib::Response& res) { res.status = 304; });
    game.Write("LauncherFiles/ModsManager/mods_descr.ini", "[Old]\nname = old\n");
    testing::internal::CaptureStderr();
    LoadCatalogue();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Ошибка HTTP: 304"), std::string::npos);
    EXPECT_TRUE(catalogue.empty());
}

// A zip served as the list is only parsed as text, and one served as a preview is saved byte for
// byte as A.dds; neither reaches available_addons.
TEST_F(CatalogueTest, AZipServedAsTheCatalogueOrAPreviewIsNeverInstalled) {
    TempDir dir;
    const std::string zip_path = (dir.path() / "x.zip").string();
    ASSERT_TRUE(WriteTestZip(zip_path, {{"Planted/gamedata/x.ltx", "x"}}));
    std::ifstream in(zip_path, std::ios::binary);
    // Reads the whole zip file as raw bytes.
    const std::string zip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    Load(zip);
    server.Serve("/mods/previews/A.dds", zip);
    Load("[A]\nname = a\n");
    ASSERT_EQ(catalogue.size(), 1u);
    EXPECT_EQ(game.Read("LauncherFiles/ModsManager/A.dds"), zip);
    EXPECT_TRUE(std::filesystem::is_empty(game.path() / "available_addons"));
}

TEST_F(CatalogueTest, BackgroundLoadShowsTheListBeforeThePreviewsAndRefusesASecondStart) {
    std::mutex m;
    std::condition_variable cv;
    bool list_open = false, previews_open = false;
    // Each handler blocks until its flag is set or the server is stopping, so the list and the
    // previews can be released separately. The body is copied into the handler and the flag is
    // held by reference.
    auto gate = [&](bool& open, std::string body) {
        return [&m, &cv, &open, body, this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock<std::mutex> lock(m);
            // Checking stopping() lets the server shut down even if a gate was never opened.
            cv.wait(lock, [&] { return open || server.stopping(); });
            res.set_content(body, "application/octet-stream");
        };
    };
    auto open = [&](bool& flag) {
        std::lock_guard<std::mutex> lock(m);
        flag = true;
        cv.notify_all();
    };
    server.Handle("/mods/mods_descr.ini", gate(list_open, "[A]\nname = a\n[B]\nname = b\n"));
    server.Handle("/mods/previews/A.dds", gate(previews_open, "A"));
    server.Handle("/mods/previews/B.dds", gate(previews_open, "B"));

    ASSERT_TRUE(StartCatalogueLoad());
    EXPECT_TRUE(CatalogueListPending());
    // A second start is refused while the first load runs.
    EXPECT_FALSE(StartCatalogueLoad());
    open(list_open);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (CatalogueListPending() && std::chrono::steady_clock::now() < deadline) Tasks::DrainFrameTasks();
    ASSERT_EQ(catalogue.size(), 2u);
    EXPECT_TRUE(CatalogueLoadRunning());
    EXPECT_FALSE(PreviewReady("A"));
    EXPECT_FALSE(StartCatalogueLoad());
    // The job's record: the list read, its previews asked for, none answered.
    const CatalogueLoadRecord mid = CatalogueLoadState();
    EXPECT_EQ(mid.phase, JobPhase::running);
    EXPECT_EQ(mid.entries, 2u);
    EXPECT_EQ(mid.previews, 2u);
    EXPECT_EQ(mid.previews_done, 0u);

    open(previews_open);
    ASSERT_TRUE(PumpUntilLoaded());
    EXPECT_TRUE(PreviewReady("A") && PreviewReady("B"));
    // Its end was in the record before it reached the frame.
    const CatalogueLoadRecord end = CatalogueLoadState();
    EXPECT_EQ(end.phase, JobPhase::done);
    EXPECT_EQ(end.previews_done, 2u);
    // The record's stats are the same as those kept for the last load.
    EXPECT_EQ(end.stats.requests, LastCatalogueLoadStats().requests);
    EXPECT_FALSE(end.failure);
    EXPECT_EQ(game.Read("LauncherFiles/ModsManager/B.dds"), "B");
    EXPECT_EQ(server.CountRequests("GET", "/mods/mods_descr.ini"), 1);

    // Finished: the next press reloads.
    ASSERT_TRUE(StartCatalogueLoad());
    ASSERT_TRUE(PumpUntilLoaded());
    EXPECT_EQ(server.CountRequests("GET", "/mods/mods_descr.ini"), 2);
}

TEST_F(CatalogueTest, BackgroundLoadKeepsARunningTasksStatusAndFailsToAnEmptyList) {
    Load("[A]\nname = a\n[B]\nname = b\n");
    std::shared_ptr<ModStatus> running = catalogue[1].status;
    ASSERT_TRUE(running->job.Begin());
    ASSERT_TRUE(StartCatalogueLoad());
    // A background reload keeps the running task's status just as LoadCatalogue does.
    ASSERT_TRUE(PumpUntilLoaded());
    ASSERT_EQ(catalogue.size(), 2u);
    EXPECT_EQ(catalogue[1].status, running);

    server.Remove("/mods/mods_descr.ini");
    testing::internal::CaptureStderr();
    // With the list gone, the load ends failed with a reason set and an empty list.
    ASSERT_TRUE(StartCatalogueLoad());
    ASSERT_TRUE(PumpUntilLoaded());
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(catalogue.empty());
    EXPECT_EQ(CatalogueLoadState().phase, JobPhase::failed);
    EXPECT_TRUE(CatalogueLoadState().failure);
}

// A load that is cancelled ends as cancelled and lets the next one start.
TEST_F(CatalogueTest, ACancelledLoadEndsAndTheNextOneStarts) {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    // The list request blocks until released, so the cancel comes while it is still in flight.
    server.Handle("/mods/mods_descr.ini", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return open || server.stopping(); });
        res.set_content("[A]\nname = a\n", "application/octet-stream");
    });
    ASSERT_TRUE(StartCatalogueLoad());
    CancelCatalogueLoad();
    testing::internal::CaptureStderr();
    // The load must end without the server ever answering.
    ASSERT_TRUE(PumpUntilLoaded()) << "the cancel did not end the load";
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(CatalogueLoadState().phase, JobPhase::cancelled);
    {
        // Releases the blocked handler so its thread ends and the next load gets an answer.
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }
    ASSERT_TRUE(StartCatalogueLoad());
    ASSERT_TRUE(PumpUntilLoaded());
    EXPECT_EQ(CatalogueLoadState().phase, JobPhase::done);
    EXPECT_EQ(catalogue.size(), 1u);
}

// 48 previews, each held for 40 ms, counting how many handlers run at once and which client ports
// they come from.
TEST_F(CatalogueTest, PreviewsAreFetchedEightAtATimeOverConnectionsThatStayOpen) {
    std::mutex m;
    int now = 0, most = 0;
    std::set<int> ports;
    std::string ini;
    for (int i = 0; i < 48; ++i) {
        const std::string id = "m" + std::to_string(i);
        ini += "[" + id + "]\nname = " + id + "\n";
        server.Handle("/mods/previews/" + id + ".dds", [&](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard<std::mutex> lock(m);
                // most is the peak number of previews being served at the same time.
                most = std::max(most, ++now);
                // Each connection has its own client port, so at most eight ports means
                // connections were reused across previews.
                ports.insert(req.remote_port);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            {
                std::lock_guard<std::mutex> lock(m);
                --now;
            }
            res.set_content("p", "application/octet-stream");
        });
    }
    Load(ini);
    ASSERT_EQ(catalogue.size(), 48u);
    // 49 fetched: the list plus 48 previews.
    EXPECT_EQ(LastCatalogueLoadStats().fetched, 49);
    EXPECT_LE(most, 8);
    // A peak of at least two shows that previews really overlap.
    EXPECT_GE(most, 2);
    EXPECT_LE(ports.size(), 8u);
}

}  // namespace
