// The catalogue view drawn headless: layout of groups and rows, the progress
// texts, selection by clicking the text column, the download button, the
// details pane after a shorter reload, and the empty registry file.
#include "config/launcher_settings.h"
#include "config/localisation.h"
#include "core/tasks.h"
#include "mods/download_manager.h"
#include "mods/ui/catalogue_view.h"
#include "mods/ui/mods_manager_screen.h"
#include "platform/paths.h"
#include "platform/texture.h"
#include "support/game_folder.h"
#include "support/http_server.h"
#include "support/ui_harness.h"
#include "ui/preview.h"
#include "ui/window.h"

#include <stb_image_write.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

using namespace DownloadManager;
namespace fs = std::filesystem;

namespace {

// Every text field is derived from the id, so Mod("b1", …) shows as "Name b1", "Author b1",
// version "1.b1", "About b1". The drawn-text tests search for exactly these strings. The link
// stays empty unless one is given.
DownloadableMod Mod(const std::string& id, const std::string& parent, const std::string& link = "") {
    DownloadableMod m;
    m.id = id;
    m.name = "Name " + id;
    m.author = "Author " + id;
    m.version = "1." + id;
    m.parent_mod = parent;
    m.download_link = link;
    m.description = "About " + id;
    return m;
}

std::string LayoutCode(const std::vector<std::string>& parents) {
    std::vector<DownloadableMod> mods;
    for (size_t i = 0; i < parents.size(); ++i) mods.push_back(Mod(std::to_string(i), parents[i]));
    std::string code;
    // The character string maps each line kind to one letter by its numeric value (0 '=', 1 'H', 2
    // '-', 3 'R'), so this depends on CatalogueLine's kinds keeping that order. The mods are laid
    // out as given, unsorted, with ids "0", "1", ….
    for (const CatalogueLine& line : CatalogueLayout(mods)) code += "=H-R"[line.kind];
    return code;
}

// Traced from the cases: a group opens with a heading, then one separator. Rows are split by one
// separator. A new group adds a double separator after that separator ("R-=H"). Ungrouped rows
// need no heading, and nothing trails the last row.
TEST(CatalogueLayout, HeadingsAndSeparators) {
    // '=' two separators, 'H' heading, '-' one separator, 'R' row.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, ""},
        {{"X"}, "H-R"},
        {{"", ""}, "R-R"},
        {{"A", "B", "C"}, "H-R-=H-R-=H-R"},
        {{"", "", "A", "A", "B"}, "R-R-H-R-R-=H-R"},
    };
    for (const auto& [parents, code] : cases) EXPECT_EQ(LayoutCode(parents), code);
}

// Expected order traced: 5 (""), 3 ("A"), 6 ("AB"), then 1 and 4 (both "B", kept in input order),
// then 2. Byte 0xC0 sorts last only when compared unsigned; as a signed char it would be negative
// and sort first.
TEST(CatalogueLayout, SortIsStableAndByUnsignedBytes) {
    std::vector<DownloadableMod> mods{Mod("1", "B"), Mod("2", "\xC0"), Mod("3", "A"), Mod("4", "B"), Mod("5", ""),
                                      Mod("6", "AB")};
    SortCatalogue(mods);
    std::string order;
    for (const DownloadableMod& m : mods) order += m.id;
    EXPECT_EQ(order, "536142");
}

// The expected texts hold the keys themselves, so these checks expect lookups to return the key
// after the localisation reset. 996 of 1000 is 0.996: the row text rounds it to 100%, while the
// overlay cuts it to 99%.
TEST(CatalogueFractions, RowRoundsOverlayCuts) {
    StartAfresh("config/localisation");
    DownloadRecord s;
    s.bytes_received = 996;
    s.bytes_announced = 1000;
    EXPECT_EQ(RowPercentText(DownloadFraction(s)), "100%");
    EXPECT_EQ(DownloadOverlay(DownloadFraction(s)), "ui_launcher_downloading 99%");
    s.bytes_announced = 0;  // no length announced
    EXPECT_EQ(DownloadFraction(s), 0.0f);

    struct Case {
        int current, count;
        float fraction;
    };
    // Traced from the cases, the fraction is finished steps (current − 1) over count, clamped to
    // [0, 1]. Step 3 of 4 gives 2/4 = 0.5, step 1 gives 0, and 9 of 4 clamps to 1. A count of 0
    // gives 0 whatever the step.
    const Case cases[] = {{0, 0, 0.0f}, {5, 0, 0.0f}, {1, 4, 0.0f}, {3, 4, 0.5f}, {9, 4, 1.0f}};
    for (const Case& c : cases) {
        s.step = c.current;
        s.steps = c.count;
        EXPECT_EQ(InstallFraction(s), c.fraction) << c.current << "/" << c.count;
    }
    // The file count shown is the finished steps, 3 − 1 = 2, not the current step.
    EXPECT_EQ(InstallOverlay(0.5f, 3, 4), "ui_launcher_installing 50% (2/4 ui_launcher_pb_files");
}

// Each test starts from a fresh ModsManagerState with the view marked shown. The manager and
// addons folders are created first, because the view expects to find them.
class CatalogueViewTest : public testing::Test {
protected:
    void SetUp() override {
        mods_manager = ModsManagerState{};
        catalogue_view.shown = true;
        fs::create_directories("LauncherFiles/ModsManager");
        fs::create_directories("available_addons");
    }
    // The filter is cleared and background work ended before the state is reset, so no task
    // started by one test still runs when the next test begins.
    void TearDown() override {
        SetCatalogueFilter("");
        EndBackgroundWork();
        mods_manager = ModsManagerState{};
    }

    // One frame of the view in a window of its own; returns the text it drew.
    std::string Draw() { return ui.TextOfFrame(ImVec2(900, 700), DrawCatalogue); }

    // ImGui reads input once per frame. The pointer is therefore placed in one frame, pressed in
    // the next and released in a third, so widgets that act on hover, press or release all see a
    // complete click.
    void Click(ImVec2 pos) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = pos;
        Draw();
        io.MouseDown[0] = true;
        Draw();
        io.MouseDown[0] = false;
        Draw();
    }

    // Returns where the list child window's content starts, so click positions can be given
    // relative to the first row. If the window is missing, it records a failure and returns (0,
    // 0).
    ImVec2 ListStart() {
        ImGuiWindow* list = ImGui::FindWindowByName(HeadlessUi::ChildWindowName("Test", "##mods_list").c_str());
        EXPECT_NE(list, nullptr);
        return list ? list->DC.CursorStartPos : ImVec2();
    }

    TempGameFolder game;
    HeadlessUi ui;
};

// Ungrouped rows come before any heading. Groups follow sorted by name, and rows keep their input
// order within a group (b1 before b2). Each search starts where the previous piece ended, so the
// order itself is checked.
TEST_F(CatalogueViewTest, GroupsAreDrawnUnderTheirHeadingsInSortedOrder) {
    catalogue = {Mod("b1", "Beta"), Mod("a1", "Alpha"), Mod("n1", ""), Mod("b2", "Beta"), Mod("c1", "Gamma")};
    const std::string text = Draw();
    const std::vector<std::string> in_order{"Name n1", "Alpha", "Name a1", "Beta", "Name b1", "Name b2", "Gamma",
                                            "Name c1"};
    size_t at = 0;
    for (const std::string& piece : in_order) {
        const size_t found = text.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece << " after " << at << " in\n" << text;
        at = found + piece.size();
    }
    EXPECT_NE(text.find("ui_launcher_mod_authors Author a1 | v1.a1"), std::string::npos);
    // "by " occurs only in the details pane, which stays hidden until an entry is selected.
    EXPECT_EQ(text.find("by "), std::string::npos);  // no details before a click
}

// The first click lands 92 px right of the list start, past the 64 px preview and an 8 px gap, and
// 100 px down, which is inside the second row's text column.
TEST_F(CatalogueViewTest, ClickOnTheTextColumnSelectsAndOnThePreviewDoesNot) {
    catalogue = {Mod("x", ""), Mod("y", "")};
    Draw();
    const ImVec2 start = ListStart();
    // Rows are 64 px previews; the second row's text column sits below the first.
    Click(ImVec2(start.x + 64 + 8 + 20, start.y + 100));
    EXPECT_EQ(catalogue_view.selected_mod, 1);
    EXPECT_TRUE(catalogue_view.show_details);
    // This point falls on the first row's preview. The selection must stay on the second entry,
    // showing that previews take no selection clicks.
    Click(ImVec2(start.x + 10, start.y + 10));
    EXPECT_EQ(catalogue_view.selected_mod, 1);
    EXPECT_NE(Draw().find("by Author y | v1.y"), std::string::npos);
}

// The same 996/1000 transfer as in the fraction test, drawn this time: the row shows 100% and the
// overlay 99%. The download button is absent while the job runs.
TEST_F(CatalogueViewTest, ProgressTextsOfARunningTransfer) {
    catalogue = {Mod("x", "")};
    catalogue_view.selected_mod = 0;
    catalogue_view.show_details = true;
    ModStatus& s = *catalogue[0].status;
    // The record is changed only after Begin has succeeded, so the test fails here instead of
    // drawing an idle job.
    ASSERT_TRUE(s.job.Begin());
    s.job.Update([](DownloadRecord& r) {
        r.phase = JobPhase::running;
        r.stage = DownloadStage::transferring;
        r.bytes_received = 996;
        r.bytes_announced = 1000;
    });
    const std::string text = Draw();
    EXPECT_NE(text.find("100%"), std::string::npos) << text;
    EXPECT_NE(text.find("ui_launcher_downloading 99%"), std::string::npos) << text;
    EXPECT_EQ(text.find("[ ui_launcher_download ]"), std::string::npos);
}

TEST(TransferTexts, BytesSpeedAndTimeLeft) {
    const struct {
        long long received, announced, speed;
        std::string text;
    } cases[] = {
        {0, 0, 0, "0 ui_launcher_unit_b"},
        {512 * 1024, 0, 0, "512 ui_launcher_unit_kb"},
        {10 * 1048576LL, 40 * 1048576LL, 0, "10.0 ui_launcher_unit_mb ui_launcher_of 40.0 ui_launcher_unit_mb"},
        // 30 MB left at 2 MB/s: 15 s.
        {10 * 1048576LL, 40 * 1048576LL, 2 * 1048576LL,
         "10.0 ui_launcher_unit_mb ui_launcher_of 40.0 ui_launcher_unit_mb | 2.0 ui_launcher_unit_mb"
         "ui_launcher_per_second | 15 ui_launcher_unit_s ui_launcher_time_left"},
        // Unknown length: no time left.
        {3000, 0, 1500, "3 ui_launcher_unit_kb | 1 ui_launcher_unit_kbui_launcher_per_second"},
    };
    // Kilobytes are whole numbers on a 1024 base: 3000 B shows 3 and 1500 B/s shows 1. Megabytes
    // carry one decimal. Speed and time left are added only when the speed is nonzero, and time
    // left also needs a known length.
    for (const auto& c : cases) EXPECT_EQ(TransferDetailsText(c.received, c.announced, c.speed), c.text);
    EXPECT_EQ(RetryText(4), "ui_launcher_retrying_in 4 ui_launcher_unit_s");
}

// The transfer text must match TransferDetailsText for the same numbers. A retry countdown set on
// the record must then appear in both the row and the details, and the cancel button must reach
// the job.
TEST_F(CatalogueViewTest, RunningTaskShowsDetailsRetriesAndACancelButton) {
    catalogue = {Mod("x", "")};
    catalogue_view.selected_mod = 0;
    catalogue_view.show_details = true;
    ModStatus& s = *catalogue[0].status;
    ASSERT_TRUE(s.job.Begin());
    s.job.Update([](DownloadRecord& r) {
        r.phase = JobPhase::running;
        r.stage = DownloadStage::transferring;
        r.bytes_received = 1048576;
        r.bytes_announced = 4 * 1048576;
        r.bytes_per_second = 1048576;
    });
    std::string text = Draw();
    EXPECT_NE(text.find(TransferDetailsText(1048576, 4 * 1048576, 1048576)), std::string::npos) << text;
    s.job.Update([](DownloadRecord& r) { r.retry_in_s = 2; });
    text = Draw();
    // In the row and in the details.
    const std::string retry = RetryText(2);
    ASSERT_NE(text.find(retry), std::string::npos) << text;
    // Searching again from just past the first match proves the retry text occurs at least twice.
    EXPECT_NE(text.find(retry, text.find(retry) + 1), std::string::npos) << text;

    const std::string details = HeadlessUi::ChildWindowName("Test", "##mod_details");
    // The id is built from the details child window and the translated label. The button must
    // therefore be drawn inside "##mod_details" under that label, or the activation below reaches
    // nothing.
    const ImGuiID cancel = HeadlessUi::ItemId(details, ToUtf8(LookupText("ui_launcher_cancel")));
    ui.Activate(cancel);
    Draw();
    Draw();
    EXPECT_TRUE(HeadlessUi::WasActivated(cancel));
    // Both the snapshot and the job's own query must see the request.
    EXPECT_TRUE(s.job.Snapshot().cancel_requested);
    EXPECT_TRUE(s.job.CancelRequested());
    s.job.Update([](DownloadRecord& r) { r.phase = JobPhase::cancelled; });  // no job really runs here
}

// No Begin is needed here: the record is set straight to failed. A failed job shows the download
// button again, with the reason text next to it.
TEST_F(CatalogueViewTest, FailureReasonShowsBesideTheDownloadButton) {
    catalogue = {Mod("x", "")};
    catalogue_view.selected_mod = 0;
    catalogue_view.show_details = true;
    catalogue[0].status->job.Update([](DownloadRecord& r) {
        r.phase = JobPhase::failed;
        r.failure = Reason::not_a_zip;
    });
    const std::string text = Draw();
    EXPECT_NE(text.find("[ ui_launcher_download ]"), std::string::npos) << text;
    EXPECT_NE(text.find(FailureText(Reason::not_a_zip)), std::string::npos) << text;
}

// Each case reloads the text table for its language. Reasons with details of their own (an HTTP
// status, a folder name) are expected to come out as given, not translated.
TEST(FailureReasons, KnownReasonsReadInThePlayersLanguageOthersAsTheyStand) {
    const struct {
        const char* lang;
        Why reason;
        const char* shown;  // UTF-8
    } cases[] = {
        {"eng", Reason::timed_out, "connection timed out"},
        {"rus", Reason::timed_out,
         "\xD0\xB8\xD1\x81\xD1\x82\xD0\xB5\xD0\xBA\xD0\xBB\xD0\xBE \xD0\xB2\xD1\x80\xD0\xB5\xD0\xBC\xD1\x8F "
         "\xD0\xBE\xD0\xB6\xD0\xB8\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xB8\xD1\x8F \xD1\x81\xD0\xBE\xD0\xB5\xD0\xB4\xD0\xB8"
         "\xD0\xBD\xD0\xB5\xD0\xBD\xD0\xB8\xD1\x8F"},
        {"rus", Reason::disk_full, "\xD0\xB4\xD0\xB8\xD1\x81\xD0\xBA \xD0\xB7\xD0\xB0\xD0\xBF\xD0\xBE\xD0\xBB\xD0\xBD\xD0\xB5\xD0\xBD"},
        {"rus", Why(Reason::http_status, "404"), "HTTP 404"},              // details of its own
        {"rus", Why(Reason::cannot_disable, "Pack"), "cannot disable Pack"},  // told in its own words
    };
    for (const auto& c : cases) {
        StartAfresh("config/localisation");
        CurrentLanguage = c.lang;
        {
            // The GameRootAt object lives only for this block, so the table is read while the root
            // points at the demo folder.
            const GameRootAt demo(std::string(VELMORA_SOURCE_DIR) + "/demo");
            EnsureTextTable();
        }
        EXPECT_EQ(ToUtf8(ReasonText(c.reason)), c.shown) << c.lang << ": " << c.reason;
    }
    // Localisation is reset after the loop, so later tests again get keys instead of translated
    // text.
    StartAfresh("config/localisation");
}

// The handler blocks on the condition variable until the test sets release, so the task stays
// running while the frames below are drawn. It then answers 404.
TEST_F(CatalogueViewTest, DownloadButtonStartsATaskAndGivesWayToTheBar) {
    LocalHttpServer server;
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    server.Handle("/Pack.zip", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return release; });
        res.status = 404;
    });
    // A request for the part-one archive name is answered 404 as well, so the task ends without
    // any archive whichever name it asks for.
    server.Handle("/Pack.part1.zip", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    catalogue = {Mod("x", "", server.Url("/Pack.zip"))};
    catalogue_view.selected_mod = 0;
    catalogue_view.show_details = true;
    Draw();
    const std::string details = HeadlessUi::ChildWindowName("Test", "##mod_details");
    const ImGuiID button = HeadlessUi::ItemId(details, ToUtf8(LookupText("ui_launcher_download")));
    ui.Activate(button);
    Draw();
    Draw();
    EXPECT_TRUE(HeadlessUi::WasActivated(button));
    // After the activation and two frames, the job must already be in an active phase.
    EXPECT_TRUE(JobActive(catalogue[0].status->job.Snapshot().phase));

    // While the task runs the button is not drawn, so a second press finds nothing.
    ui.Activate(button);
    Draw();
    const std::string text = Draw();
    EXPECT_NE(text.find("ui_launcher_downloading 0%"), std::string::npos) << text;
    EXPECT_EQ(text.find("[ ui_launcher_download ]"), std::string::npos) << text;
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    // The blocked handler is freed first, then the workers are waited for, so the checks below see
    // the finished task.
    Tasks::WaitForWorkers();
    Draw();
    // Exactly one request shows that the second activation, made while the button was hidden,
    // started no second download. The 404 leaves the entry not downloaded.
    EXPECT_EQ(server.CountRequests("GET", "/Pack.zip"), 1);
    EXPECT_FALSE(catalogue[0].status->downloaded);
}

// The selection is an index into the catalogue. When the list shrinks below it, the details hide
// but the index itself is kept. When a longer list comes back, the same index shows whichever
// entry now sits there.
TEST_F(CatalogueViewTest, SelectionBeyondAShorterListHidesTheDetails) {
    catalogue = {Mod("a", ""), Mod("b", ""), Mod("c", "")};
    catalogue_view.selected_mod = 2;
    catalogue_view.show_details = true;
    EXPECT_NE(Draw().find("by Author c"), std::string::npos);
    catalogue.resize(1);
    EXPECT_EQ(Draw().find("by "), std::string::npos);
    catalogue = {Mod("d", ""), Mod("e", ""), Mod("f", "")};
    EXPECT_NE(Draw().find("by Author f"), std::string::npos);  // the same position, the entry now there
}

TEST_F(CatalogueViewTest, BackButtonLeavesTheView) {
    Draw();
    // The back button lives in the top window "Test" itself, not in a child window, so its id is
    // built from that name.
    ui.Activate(HeadlessUi::ItemId("Test", ToUtf8(LookupText("ui_launcher_back"))));
    Draw();
    Draw();
    EXPECT_FALSE(catalogue_view.shown);
}

// The first frame creates the registry as an empty file. Once it holds content, later frames must
// leave that content as it is.
TEST_F(CatalogueViewTest, RegistryFileIsCreatedEmptyButNeverReplaced) {
    const std::string registry = "LauncherFiles/ModsManager/downloaded_mods.ini";
    Draw();
    ASSERT_TRUE(fs::exists(registry));
    EXPECT_EQ(game.Read(registry), "");
    game.Write(registry, "[DownloadedModsStatus]\nx = true\n");
    Draw();
    EXPECT_EQ(game.Read(registry), "[DownloadedModsStatus]\nx = true\n");
}

// The spinner takes a square of twice the radius, 12 px for radius 6. The item's height also
// includes the frame padding above and below.
TEST_F(CatalogueViewTest, SpinnerIsOneItemOfTwiceItsRadius) {
    ImVec2 size;
    ui.Frame([&] {
        ImGui::Begin("Spin");
        DrawSpinner(6.0f, IM_COL32_WHITE);
        size = ImGui::GetItemRectSize();
        ImGui::End();
    });
    const float pad = ImGui::GetStyle().FramePadding.y;
    EXPECT_EQ(size.x, 12.0f);
    EXPECT_EQ(size.y, 12.0f + 2 * pad);
}

TEST(CatalogueFilter, FoldsLetterCaseOfLatinGreekAndCyrillic) {
    const std::pair<std::string, std::string> cases[] = {
        {"Weather OVERHAUL 2", "weather overhaul 2"},
        {"ПОГОДА Ёлка Їжак", "погода ёлка їжак"},
        {"ÄRGER Łódź", "ärger łódź"},
        {"ΣΩΜΑ", "σωμα"},
        {"\xC0\xFF not utf-8 \xD0", "\xC0\xFF not utf-8 \xD0"},  // stray bytes stand for themselves
    };
    // Upper case folds to lower in the Latin, Greek and Cyrillic cases. Bytes that do not form
    // valid UTF-8 pass through unchanged.
    for (const auto& [text, folded] : cases) EXPECT_EQ(FoldForSearch(text), folded) << text;
}

// A row is kept when the folded filter occurs in its name, author or group name. A heading appears
// only before a kept row of its own group.
TEST(CatalogueFilter, KeepsMatchesByNameAuthorOrGroupAndOnlyTheirHeadings) {
    std::vector<DownloadableMod> mods{Mod("1", ""), Mod("2", "Погода"), Mod("3", "Погода"), Mod("4", "Arsenal"),
                                      Mod("5", "Arsenal")};
    mods[0].name = "Quiet Footsteps";
    mods[1].name = "Гроза";
    mods[2].author = "Ann Lee";
    mods[3].name = "Rifle pack";
    mods[4].name = "Pistol PACK";
    // Sorting first gives the order 1, Arsenal 4 5, then the Cyrillic group 2 3, which is the
    // order the expected strings list.
    SortCatalogue(mods);
    auto shown = [&](const std::string& filter) {
        std::string out;
        for (const CatalogueLine& line : CatalogueLayout(mods, filter)) {
            // A heading line's index points at a mod of its group, so that mod's parent_mod gives
            // the heading text.
            if (line.kind == CatalogueLine::kHeading) out += "[" + mods[line.index].parent_mod + "]";
            if (line.kind == CatalogueLine::kRow) out += mods[line.index].id;
        }
        return out;
    };
    const std::pair<std::string, std::string> cases[] = {
        {"", "1[Arsenal]45[Погода]23"},
        {"PACK", "[Arsenal]45"},
        {"погода", "[Погода]23"},   // the group's name, typed in another case
        {"ГРОЗ", "[Погода]2"},
        {"ann", "[Погода]3"},       // the author
        {"quiet", "1"},
        {"nothing like it", ""},
    };
    for (const auto& [filter, expected] : cases) EXPECT_EQ(shown(filter), expected) << filter;
    // Only what is kept is laid out: no separators around an empty result,
    // none after the last kept row.
    EXPECT_TRUE(CatalogueLayout(mods, "nothing like it").empty());
    // A single kept ungrouped row lays out as exactly one line, with no separator before or after
    // it.
    EXPECT_EQ(CatalogueLayout(mods, "quiet").size(), 1u);
}

// Filtering changes only what is drawn. The catalogue, the selected index and the details of a
// hidden selection all stay as they were.
TEST_F(CatalogueViewTest, FilterFieldHidesRowsButNotTheSelection) {
    catalogue = {Mod("a1", "Alpha"), Mod("b1", "Beta"), Mod("b2", "Beta")};
    catalogue_view.selected_mod = 1;
    catalogue_view.show_details = true;
    Draw();
    // The field sits right above the list: a click there takes the keyboard.
    ImGuiWindow* list = ImGui::FindWindowByName(HeadlessUi::ChildWindowName("Test", "##mods_list").c_str());
    ASSERT_NE(list, nullptr);
    // Twelve pixels above the list's top edge falls on the filter field. The click focuses it, so
    // typed characters go into it.
    Click(ImVec2(list->Pos.x + 50, list->Pos.y - 12));
    ImGui::GetIO().AddInputCharactersUTF8("ALPHA");
    Draw();
    // The frame drawn after the typing lets the field take the queued characters into the filter.
    EXPECT_EQ(CatalogueFilter(), "ALPHA");
    const std::string text = Draw();
    EXPECT_NE(text.find("Name a1"), std::string::npos) << text;
    EXPECT_EQ(text.find("Name b2"), std::string::npos) << text;
    EXPECT_EQ(text.find("Beta"), std::string::npos) << text;
    // The list and the selected position are untouched; the details stay.
    EXPECT_EQ(catalogue.size(), 3u);
    EXPECT_EQ(catalogue_view.selected_mod, 1);
    EXPECT_NE(text.find("by Author b1"), std::string::npos) << text;
    // While an ImGui text field is active it works on its own copy of the text. Focus is therefore
    // moved away first, so clearing the filter below is not overwritten by the field.
    Click(ImVec2(-1, -1));  // the field lets go of the keyboard
    SetCatalogueFilter("");
    EXPECT_NE(Draw().find("Name b2"), std::string::npos);
}

std::string SmallPng() {
    // A 4×4 RGBA picture with every byte set to 120. The row stride of 16 is 4 pixels × 4 bytes.
    std::vector<unsigned char> rgba(4 * 4 * 4, 120);
    std::string out;
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); },
        &out, 4, 4, 4, rgba.data(), 16);
    // The encoder's callback appends each chunk to the string passed as its context, so this holds
    // the complete PNG file.
    return out;
}

// The catalogue ids below try parent steps, a subfolder and a backslash. Only "ok" is served by
// the server, so any other texture could only come from the local files planted here.
TEST_F(CatalogueViewTest, AnIdThatIsNoPlainFileNameNeverOpensAPictureOutsideTheFolder) {
    // Pictures where each hostile id would lead the preview path.
    for (const char* planted : {"x.png", "x.dds", "LauncherFiles/x.png", "LauncherFiles/ModsManager/a/b.png"})
        game.Write(planted, SmallPng());
    LocalHttpServer server;
    server.Serve("/mods_descr.ini", "[ok]\nname = fine\n[../../x]\nname = up2\n[../x]\nname = up1\n"
                                    "[a/b]\nname = sub\n[..\\x]\nname = back\n");
    server.Serve("/p/ok.dds", SmallPng());
    launcher_settings.mods_ini_link = server.Url("/mods_descr.ini");
    launcher_settings.mods_images_link = server.Url("/p/");
    // The loader's messages about the odd ids are captured and dropped, to keep the test output
    // clear.
    testing::internal::CaptureStderr();
    LoadCatalogue();
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(catalogue.size(), 5u);
    catalogue_view.show_details = true;
    // Only the change in the live texture count is checked, so textures left by earlier tests do
    // not matter.
    const size_t before = LiveTextureCount();
    // Each entry's 96 px preview in the details, until every decode asked
    // for has ended (they run in the background).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        Tasks::DrainFrameTasks();
        // Selecting each entry in turn draws its details preview, which asks for each picture at
        // least once. DrainFrameTasks runs the main-thread steps, such as uploads, that finished
        // decodes queue.
        for (int k = 0; k < 5; ++k) {
            catalogue_view.selected_mod = k;
            Draw();
        }
    } while (PreviewsInFlight() > 0 && std::chrono::steady_clock::now() < deadline);
    // Exactly one texture more: the picture served for "ok".
    EXPECT_EQ(LiveTextureCount() - before, 1u);  // the plain id's picture only
}

// A preview the load still brings turns a spinner over its placeholder, so
// the frames keep coming (and the player sees it is on its way) until the
// picture is drawn; then nothing moves and the window may sleep.
TEST_F(CatalogueViewTest, APreviewOnItsWayTurnsASpinnerUntilItIsDrawn) {
    // The preview request blocks until the test opens the gate. It also wakes when the server is
    // stopping, so a test that fails early does not leave the handler waiting forever.
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    LocalHttpServer server;
    server.Serve("/mods_descr.ini", "[a]\nname = A\n");
    server.Handle("/p/a.dds", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return open || server.stopping(); });
        res.set_content(SmallPng(), "application/octet-stream");
    });
    launcher_settings.mods_ini_link = server.Url("/mods_descr.ini");
    launcher_settings.mods_images_link = server.Url("/p/");
    // The load runs in the background. Frame tasks are drained until the list itself has arrived,
    // with 30 s as the limit.
    ASSERT_TRUE(StartCatalogueLoad());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (CatalogueListPending() && std::chrono::steady_clock::now() < deadline) Tasks::DrainFrameTasks();
    ASSERT_EQ(catalogue.size(), 1u);
    // Any animation request left from earlier frames is discarded, so the next call reflects only
    // the frame drawn below.
    TakeAnimationRequest();
    Draw();
    // While the picture is still blocked, the spinner must ask for another frame.
    EXPECT_TRUE(TakeAnimationRequest()) << "the picture is on its way";
    {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }
    // Until the load has ended and the picture is decoded and uploaded.
    do {
        // Frames continue until both the load and every preview decode have ended, sharing the 30
        // s deadline above.
        Tasks::DrainFrameTasks();
        Draw();
    } while ((CatalogueLoadRunning() || PreviewsInFlight() > 0) && std::chrono::steady_clock::now() < deadline);
    ASSERT_FALSE(CatalogueLoadRunning());
    // The request from the last loop frame is cleared, so that the frame drawn with the finished
    // picture must on its own ask for nothing.
    TakeAnimationRequest();
    Draw();
    EXPECT_FALSE(TakeAnimationRequest()) << "the picture is drawn: nothing turns";
}

}  // namespace
