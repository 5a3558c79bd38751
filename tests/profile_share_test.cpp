// Sharing profiles: the code and the file read back what was written, a
// damaged or foreign code is refused with its reason, and an import on a
// fresh game folder against a local catalogue makes the profile and downloads
// its mods one at a time, each with its own result.
#include "config/launcher_settings.h"
#include "core/game_paths.h"
#include "core/tasks.h"
#include "mods/catalogue.h"
#include "mods/download_manager.h"
#include "mods/manifest.h"
#include "mods/registry.h"
#include "profiles/profile_import.h"
#include "profiles/profile_share.h"
#include "support/game_folder.h"
#include "support/http_server.h"
#include "support/zip_writer.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <zlib.h>

#include <chrono>
#include <map>
#include <thread>

using namespace DownloadManager;
namespace fs = std::filesystem;

namespace {

// Builds 64 copies of one character, the length of a SHA-256 hex digest; for example, Hash('a') is
// sixty-four 'a's. The round trips compare these full-length manifests, and the file case "a
// manifest cut short" gives only 16 digits against them.
std::string Hash(char c) { return std::string(64, c); }

// The profile as the code carries it: manifests cut to 16 hex digits.
SharedProfile AsCoded(SharedProfile s) {
    // The argument is taken by value, so the caller's profile keeps its full manifests. A mod
    // recorded without a manifest stays empty after substr(0, 16), so it still compares equal
    // after decoding.
    for (SharedMod& m : s.mods) m.manifest = m.manifest.substr(0, 16);
    return s;
}

// Each case checks three steps. ShareableProfile must give the expected name and mod count and
// report the left-out count. The code round trip must give back the profile with manifests
// shortened as AsCoded does. The text-file round trip must give back the shared profile exactly,
// full manifests included.
TEST(ProfileCode, CodeAndFileReadBackWhatWasShared) {
    const std::string cyrillic = "\xd0\x9f\xd1\x80\xd0\xbe\xd1\x84\xd0\xb8\xd0\xbb\xd1\x8c";  // "Профиль"
    std::string long_name;
    while (long_name.size() < 300) long_name += cyrillic;
    std::string long_name_cut = long_name.substr(0, 254);  // 127 two-byte letters: 254 bytes fit, 256 do not
    // 300 mods, each with its own folder, id and version. The manifest hash cycles through the
    // sixteen hex digits by i % 16, so mod 17 gets Hash('1').
    Profile many{"p1", "Many", {}, {}, ""};
    for (int i = 0; i < 300; ++i)
        many.mods.push_back({"Folder" + std::to_string(i), "entry_" + std::to_string(i), "1." + std::to_string(i),
                             Hash("0123456789abcdef"[i % 16])});
    // what labels the trace. shared_name and shared_mods are what ShareableProfile must return.
    // left_out is the count it must write back for mods that are not shared.
    const struct {
        const char* what;
        Profile profile;
        std::string shared_name;
        size_t shared_mods;
        int left_out;
    } cases[] = {
        {"no mods", {"p1", "Empty", {}, {}, ""}, "Empty", 0, 0},
        {"hand-placed mods are left out",
         {"p1", "Mixed", {{"Hand", "", "", ""}, {"Weather", "weather", "1.2", Hash('a')}, {"Hand2", "", "", ""}}, {}, ""},
         "Mixed", 1, 2},
        {"one entry's two folders are one mod",
         {"p1", "Two", {{"A", "pack", "2", Hash('b')}, {"B", "pack", "2", Hash('b')}}, {}, ""},
         "Two", 1, 0},
        {"no version or manifest recorded", {"p1", "Bare", {{"A", "bare", "", ""}}, {}, ""}, "Bare", 1, 0},
        {"a Unicode name", {"p1", cyrillic + " \xe2\x9c\x93 \xf0\x9f\x8e\xae", {}, {}, ""},
         cyrillic + " \xe2\x9c\x93 \xf0\x9f\x8e\xae", 0, 0},
        {"a long name is cut between letters", {"p1", long_name, {}, {}, ""}, long_name_cut, 0, 0},
        {"many mods", many, "Many", 300, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at -1, so a ShareableProfile that never writes the out-parameter fails even the
        // cases that expect 0.
        int left_out = -1;
        const SharedProfile shared = ShareableProfile(c.profile, "https://mods.example/mods_descr.ini", &left_out);
        EXPECT_EQ(shared.name, c.shared_name);
        EXPECT_EQ(shared.mods.size(), c.shared_mods);
        EXPECT_EQ(left_out, c.left_out);
        const std::string code = ProfileCode(shared);
        // rfind with position 0 matches only at the start, so this checks that the code opens with
        // the version-1 prefix. Streaming the code puts it into the failure message.
        EXPECT_EQ(code.rfind("VLP1:", 0), 0u) << code;
        const SharedRead from_code = DecodeProfileCode(code);
        ASSERT_EQ(from_code.error, ShareError::none);
        // The code carries manifests cut to 16 characters, so it is compared with AsCoded(shared),
        // not with shared itself.
        EXPECT_EQ(*from_code.profile, AsCoded(shared));
        const SharedRead from_file = ParseSharedProfileFile(SharedProfileText(shared));
        ASSERT_EQ(from_file.error, ShareError::none);
        // The text file keeps the full 64-character manifests, so it must equal shared exactly.
        EXPECT_EQ(*from_file.profile, shared);
    }
}

TEST(ProfileCode, TwentyModsFitAChatMessageAndSurviveItsLineBreaks) {
    Profile p{"p1", "Weekend run", {}, {}, ""};
    for (int i = 0; i < 20; ++i)
        p.mods.push_back({"Mod" + std::to_string(i), "community_mod_" + std::to_string(i), "1.0." + std::to_string(i),
                          Sha256Hex(std::to_string(i))});
    const SharedProfile shared = ShareableProfile(p, "https://mods.example/catalogue/mods_descr.ini");
    std::string code = ProfileCode(shared);
    EXPECT_LT(code.size(), 2000u) << "longer than a chat message";
    // A chat wraps it and a copy adds spaces and line ends.
    for (size_t at = 40; at < code.size(); at += 41) code.insert(at, at % 2 ? "\r\n" : " ");
    // Leading spaces and a trailing newline are added too; the decoder must skip all of this
    // whitespace.
    const SharedRead back = DecodeProfileCode("  " + code + "\n");
    ASSERT_EQ(back.error, ShareError::none);
    EXPECT_EQ(*back.profile, AsCoded(shared));
}

TEST(ProfileExport, TheActiveProfileIsSharedWithTheModsEnabledNow) {
    TempGameFolder game;
    // The app data and enabled-mods locations are set as relative paths before any profile is
    // written, so they resolve inside the temporary game folder.
    app_data_root = "appdata\\";
    mod_dir = "appdata\\mods\\";
    // Recorded at the last switch with nothing; since then one mod the
    // launcher installed and one placed by hand were enabled.
    ASSERT_TRUE(WriteProfile({"p1", "Now", {}, {}, ""}));
    ASSERT_TRUE(SetActiveProfileKey("p1"));
    ASSERT_TRUE(WriteProfile({"p2", "Recorded", {{"Weather", "weather", "1.2", ""}}, {}, ""}));
    game.Write("appdata/mods/Weather/gamedata/w.ltx", "w");
    game.Write("appdata/mods/Hand Placed/x.txt", "x");
    // Registers Weather as a download of entry "weather" at version 1.2, so it has an id to share.
    // "Hand Placed" has none.
    ASSERT_TRUE(RecordDownload("weather", "1.2", {"Weather"}));
    const struct {
        const char* key;
        int left_out;
    } cases[] = {{"p1", 1}, {"p2", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const ProfileExport made = ExportProfile(c.key, "http://h/m.ini");
        ASSERT_EQ(made.error, ShareError::none);
        EXPECT_EQ(made.left_out, c.left_out);
        const SharedRead back = DecodeProfileCode(made.code);
        ASSERT_TRUE(back.profile);
        ASSERT_EQ(back.profile->mods.size(), 1u);
        EXPECT_EQ(back.profile->mods[0].id, "weather");
        EXPECT_EQ(back.profile->mods[0].version, "1.2");
    }
    // A key with no profile behind it is refused with no_profile.
    EXPECT_EQ(ExportProfile("p9", "http://h/m.ini").error, ShareError::no_profile);
}

// --- damaged codes -------------------------------------------------------

std::string Base64Url(const std::string& bytes) {
    // sodium_base64_encoded_len counts a terminating NUL, so the buffer is one byte longer than
    // the text. The find('\0') on the next step trims it off.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    return out.substr(0, out.find('\0'));
}

// compressBound gives the largest output that level 9 could produce. compress2 writes the real
// length back into size, and resize cuts the buffer to it. EXPECT is used rather than ASSERT
// because a gtest ASSERT cannot return from a function that returns a string.
std::string Zlib(const std::string& bytes) {
    uLongf size = compressBound(bytes.size());
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                        bytes.size(), 9),
              Z_OK);
    out.resize(size);
    return out;
}

// Builds a version-1 code the same way the decoder unwinds it: prefix, base64url without padding,
// zlib, then the list. This lets each case below damage exactly one layer.
std::string Code(const std::string& list) { return "VLP1:" + Base64Url(Zlib(list)); }

// A list by hand: address, name, then `count` as declared and the mods' bytes.
std::string List(const std::string& address, const std::string& name, unsigned count, const std::string& mods) {
    std::string out;
    out += static_cast<char>(address.size() >> 8);
    out += static_cast<char>(address.size() & 0xff);
    out += address;
    out += static_cast<char>(name.size());
    out += name;
    // count is written as given, not taken from mods, so a case can declare more or fewer mods
    // than follow.
    out += static_cast<char>(count >> 8);
    out += static_cast<char>(count & 0xff);
    return out + mods;
}

// One mod's bytes: id, version, no manifest.
std::string ModBytes(const std::string& id, const std::string& version) {
    // The final zero byte takes the place that the "unknown flags" case fills with 2, after an id
    // "a" and an empty version. With 0 the mod has no manifest, as the comment above says.
    return std::string(1, static_cast<char>(id.size())) + id + static_cast<char>(version.size()) + version + '\0';
}

TEST(ProfileCode, DamagedOrForeignCodesAreRefusedWithTheirReason) {
    const std::string good_list = List("http://h/m.ini", "Good", 1, ModBytes("weather", "1.2"));
    const std::string good = Code(good_list);
    // Every damaged case is built from this code or its list, so the undamaged code must decode
    // first. Otherwise a refusal below could come from the base rather than from the damage.
    ASSERT_EQ(DecodeProfileCode(good).error, ShareError::none) << "the table's base must be readable";
    std::string flipped = good;
    // Swaps the middle character between 'A' and 'B', so it changes whichever of the two it was.
    flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == 'A' ? 'B' : 'A';
    // The raw zlib stream of the good list, kept so that bytes can be appended after the stream's
    // end without recompressing.
    const std::string stream = Zlib(good_list);
    // Only four outcomes appear. A whitespace-only input is empty. The declared count of 60000 and
    // a code of kMaxProfileCodeBytes after the prefix are too_large. A format number above 1 is
    // newer_format. Everything else, including format 0, a missing number, a missing prefix and a
    // 4 << 20 byte (4,194,304) run of zeros, is damaged.
    const struct {
        const char* what;
        std::string code;
        ShareError error;
    } cases[] = {
        {"empty", "  \n", ShareError::empty},
        {"truncated", good.substr(0, good.size() - 6), ShareError::damaged},
        {"one character changed", flipped, ShareError::damaged},
        {"a character outside base64url", good.substr(0, 10) + "*" + good.substr(11), ShareError::damaged},
        {"base64 padding", good + "==", ShareError::damaged},
        {"not a zlib stream", "VLP1:" + Base64Url("this is no zlib stream at all"), ShareError::damaged},
        {"bytes after the zlib stream", "VLP1:" + Base64Url(stream + "xx"), ShareError::damaged},
        {"bytes after the list", Code(good_list + "x"), ShareError::damaged},
        {"a list cut short", Code(good_list.substr(0, good_list.size() - 3)), ShareError::damaged},
        {"a mod without an id", Code(List("http://h/m.ini", "Good", 1, ModBytes("", "1"))), ShareError::damaged},
        {"a name with a line break", Code(List("http://h/m.ini", "Bad\nname", 0, "")), ShareError::damaged},
        {"a name that is not UTF-8", Code(List("http://h/m.ini", "\xcf\xf0\xee", 0, "")), ShareError::damaged},
        {"the same id twice", Code(List("h", "N", 2, ModBytes("a", "1") + ModBytes("a", "2"))), ShareError::damaged},
        {"unknown flags", Code(List("h", "N", 1, "\x01" "a\x00\x02")), ShareError::damaged},
        {"a huge declared mod count", Code(List("h", "N", 60000, ModBytes("a", "1"))), ShareError::too_large},
        {"a huge declared address", Code(std::string("\xff\xff", 2) + "h"), ShareError::damaged},
        {"a stream inflating past any list", Code(std::string(4 << 20, '\0')), ShareError::damaged},
        {"longer than any code", "VLP1:" + std::string(kMaxProfileCodeBytes, 'A'), ShareError::too_large},
        {"a newer format", "VLP2:" + good.substr(5), ShareError::newer_format},
        {"a much newer format", "VLP10:abc", ShareError::newer_format},
        {"format 0", "VLP0:" + good.substr(5), ShareError::damaged},
        {"no format number", "VLP:" + good.substr(5), ShareError::damaged},
        {"no prefix", good.substr(5), ShareError::damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SharedRead read = DecodeProfileCode(c.code);
        EXPECT_EQ(read.error, c.error);
        // A refusal must never come with a partly read profile.
        EXPECT_FALSE(read.profile.has_value());
    }
}

TEST(ProfileFile, DamagedOrForeignFilesAreRefusedWithTheirReason) {
    // A valid version-1 header with the catalogue and name keys; each mod-section case appends its
    // lines to it.
    const std::string head = "velmora-profile 1\ncatalogue = http://h/m.ini\nname = N\n";
    std::string too_many = head;
    // i runs from 0 to kMaxSharedMods inclusive, so too_many holds exactly one mod more than the
    // limit.
    for (size_t i = 0; i <= kMaxSharedMods; ++i) too_many += "[mod]\nid = m" + std::to_string(i) + "\n";
    const struct {
        const char* what;
        std::string text;
        ShareError error;
    } cases[] = {
        {"readable", head + "[mod]\nid = a\nversion = 1\nmanifest = " + Hash('c') + "\n", ShareError::none},
        {"CR LF line ends", "velmora-profile 1\r\ncatalogue = h\r\nname = N\r\n[mod]\r\nid = a\r\n", ShareError::none},
        {"a newer format", "velmora-profile 2\nname = N\nsomething_new = 1\n", ShareError::newer_format},
        {"no header", "catalogue = h\nname = N\n", ShareError::damaged},
        {"no name", "velmora-profile 1\ncatalogue = h\n", ShareError::damaged},
        {"an unknown key", head + "[mod]\nid = a\ncolour = red\n", ShareError::damaged},
        {"a key twice", head + "[mod]\nid = a\nid = b\n", ShareError::damaged},
        {"a manifest cut short", head + "[mod]\nid = a\nmanifest = 0123456789abcdef\n", ShareError::damaged},
        {"the same id twice", head + "[mod]\nid = a\n[mod]\nid = a\n", ShareError::damaged},
        {"a line without '='", head + "[mod]\nid a\n", ShareError::damaged},
        {"too many mods", too_many, ShareError::too_large},
        {"larger than any file", head + std::string(kMaxProfileFileBytes, ' '), ShareError::too_large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the error is checked here; what the readable files contain is already covered by
        // the round trip above.
        EXPECT_EQ(ParseSharedProfileFile(c.text).error, c.error);
    }
}

// --- the import ----------------------------------------------------------

// Far above what a loaded machine needs; only a hang runs it out.
constexpr std::chrono::seconds kPatience{60};

// The frame loop, in short: runs what workers hand back until `done`.
template <typename F>
bool PumpUntil(F done) {
    // The deadline is taken once, so a result that never arrives makes PumpUntil return false
    // after kPatience and fail the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // done() reads state that these drained tasks update, so each check follows a drain. The 2
        // ms sleep keeps the loop from spinning while the workers run.
        Tasks::DrainFrameTasks();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class ProfileImport : public testing::Test {
protected:
    void SetUp() override {
        // One catalogue of three mods (Broken's archive is missing: 404).
        server.Serve("/m/Weather.zip", ZipBytes({{"Weather/gamedata/w.ltx", "weather 1.2"}}));
        // One archive with two top-level folders, Guns and GunsSounds. The import must record both
        // as folders of the one entry "guns".
        server.Serve("/m/Guns.zip", ZipBytes({{"Guns/gamedata/g.ltx", "guns"}, {"GunsSounds/s.ogg", "bang"}}));
        // The links come from server.Url, so they point at this test server wherever it listens.
        server.Serve("/m/mods_descr.ini", "[weather]\nname = Weather\nversion = 1.2\ndownload_link = " +
                                              server.Url("/m/Weather.zip") + "\n[guns]\nname = Guns\nversion = 3\n"
                                              "download_link = " + server.Url("/m/Guns.zip") +
                                              "\n[broken]\nname = Broken\nversion = 1\ndownload_link = " +
                                              server.Url("/m/Broken.zip") + "\n");
    }
    void TearDown() override {
        EndBackgroundWork();
        StartAfresh("core/tasks");
    }

    // A game folder as the launcher sees it at start: the catalogue loaded.
    void Enter() {
        // Enter is called after the TempGameFolder is built. The folders it creates and the app
        // data paths are relative, so they land in that folder.
        Tasks::NameFrameThread();
        app_data_root = "appdata\\";
        mod_dir = "appdata\\mods\\";
        fs::create_directories("available_addons");
        fs::create_directories("LauncherFiles/ModsManager");
        launcher_settings.mods_ini_link = server.Url("/m/mods_descr.ini");
        LoadCatalogue();
        // Three entries are expected: weather, guns and broken. If the catalogue fails to load,
        // the test stops here.
        ASSERT_EQ(catalogue.size(), 3u);
    }

    static const DownloadableMod& Entry(const std::string& id) {
        for (const DownloadableMod& m : catalogue)
            if (m.id == id) return m;
        // An id missing from the catalogue throws, which gtest reports as an unexpected exception
        // in the test.
        throw std::runtime_error("no entry " + id);
    }

    // Downloads catalogue entries the way the download button does.
    static void Install(const std::vector<std::string>& ids) {
        for (const std::string& id : ids) {
            ASSERT_TRUE(StartEntryDownload(Entry(id)));
            // Polls the entry's status until it is marked downloaded. A fatal ASSERT in this void
            // helper returns only from Install, not from the test, although the failure is still
            // recorded.
            ASSERT_TRUE(PumpUntil([&] { return Entry(id).status->downloaded; })) << id;
        }
    }

    // Imports what `code_or_path` names and waits for every result.
    static ImportPlan ImportAndWait(const std::string& code_or_path) {
        // ReadSharedProfile takes either a code or a file path; the file path is used at the end
        // of the first import test.
        const SharedRead read = ReadSharedProfile(code_or_path);
        EXPECT_EQ(read.error, ShareError::none);
        // With nothing read there is nothing to plan; the failure is recorded above and an empty
        // plan is returned.
        if (!read.profile) return {};
        // Planned against the loaded catalogue and the current catalogue address; a different
        // address in the shared profile sets other_catalogue.
        const ImportPlan plan = PlanImport(*read.profile, catalogue, launcher_settings.mods_ini_link);
        EXPECT_TRUE(StartProfileImport(plan));
        EXPECT_TRUE(PumpUntil([] { return profile_import.finished; }));
        // The returned plan was made before the import ran, so its states describe the folder as
        // it was at the start.
        return plan;
    }

    static std::map<std::string, ImportResult> Results() {
        std::map<std::string, ImportResult> results;
        // A map keyed by id makes the comparisons independent of the order of the lines.
        for (const ImportLine& l : profile_import.lines) results[l.id] = l.result;
        return results;
    }

    static std::map<std::string, PlanState> States(const ImportPlan& plan) {
        std::map<std::string, PlanState> states;
        for (const PlanLine& l : plan.lines) states[l.mod.id] = l.state;
        return states;
    }

    LocalHttpServer server;
};

TEST_F(ProfileImport, ExportThenImportOnAFreshGameFolderReproducesTheProfile) {
    std::vector<ProfileMod> exported_mods;
    std::string code;
    std::string file;
    {
        TempGameFolder home;
        Enter();
        Install({"weather", "guns"});
        Profile p{"p2", "Shared", {}, {}, ""};
        // One ProfileMod for each folder an entry installed, with its downloaded version and the
        // hash of its manifest file (empty if there is none). Guns gives two lines.
        for (const std::string id : {"guns", "weather"})
            for (const std::string& folder : InstalledFoldersOf(id))
                p.mods.push_back({folder, id, DownloadedVersionOf(id), Sha256OfFile(ManifestPathFor(id)).value_or("")});
        // A folder with no catalogue id; the export leaves it out, so left_out is 1.
        p.mods.push_back({"Hand Placed", "", "", ""});
        ASSERT_TRUE(WriteProfile(p));
        const ProfileExport made = ExportProfile("p2", launcher_settings.mods_ini_link);
        ASSERT_EQ(made.error, ShareError::none);
        EXPECT_EQ(made.left_out, 1);
        // The export also writes a text file named after the profile under shared_profiles.
        EXPECT_EQ(made.file_path, home.Path("shared_profiles/Shared.txt"));
        code = made.code;
        file = home.Read("shared_profiles/Shared.txt");
        // Drops the hand-placed entry, so exported_mods holds only what the import should
        // reproduce.
        p.mods.pop_back();
        exported_mods = p.mods;
    }
    ASSERT_FALSE(code.empty());
    ASSERT_FALSE(file.empty());

    TempGameFolder fresh;
    Enter();
    // A profile of the same name is there already, and active.
    ASSERT_TRUE(WriteProfile({"p1", "Shared", {}, {}, ""}));
    ASSERT_TRUE(SetActiveProfileKey("p1"));
    const ImportPlan plan = ImportAndWait(code);
    EXPECT_FALSE(plan.other_catalogue);
    EXPECT_EQ(States(plan), (std::map<std::string, PlanState>{{"guns", PlanState::download},
                                                              {"weather", PlanState::download}}));
    EXPECT_EQ(Results(), (std::map<std::string, ImportResult>{{"guns", ImportResult::installed},
                                                              {"weather", ImportResult::installed}}));
    EXPECT_EQ(profile_import.profile_name, "Shared (2)");
    const std::optional<Profile> imported = ReadProfile(profile_import.profile_key);
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->name, "Shared (2)");
    // The same folders, versions and manifests as at home.
    std::vector<ProfileMod> got = imported->mods, want = exported_mods;
    const auto by_folder = [](const ProfileMod& a, const ProfileMod& b) { return a.folder < b.folder; };
    std::sort(got.begin(), got.end(), by_folder);
    std::sort(want.begin(), want.end(), by_folder);
    EXPECT_EQ(got, want);
    // The downloaded folders land in available_addons. The active profile stays p1.
    EXPECT_EQ(fresh.Read("available_addons/GunsSounds/s.ogg"), "bang");
    EXPECT_EQ(ActiveProfileKey(), "p1") << "the import never switches";

    // The file names the same mods, now found installed at the same version
    // (the full manifest hashes agree too).
    fresh.Write("elsewhere/Shared.txt", file);
    const SharedRead from_file = ReadSharedProfile(fresh.Path("elsewhere/Shared.txt"));
    ASSERT_EQ(from_file.error, ShareError::none);
    // The file keeps the 64-character manifest, not the 16 that the code carries.
    EXPECT_EQ(from_file.profile->mods.front().manifest.size(), 64u);
    EXPECT_EQ(States(PlanImport(*from_file.profile, catalogue, launcher_settings.mods_ini_link)),
              (std::map<std::string, PlanState>{{"guns", PlanState::installed}, {"weather", PlanState::installed}}));
    // Another installed version is named as such.
    ASSERT_TRUE(RecordDownloadedVersion("weather", "1.1"));
    LoadCatalogue();
    EXPECT_EQ(States(PlanImport(*from_file.profile, catalogue, launcher_settings.mods_ini_link)),
              (std::map<std::string, PlanState>{{"guns", PlanState::installed}, {"weather", PlanState::other_version}}));
}

TEST_F(ProfileImport, UnknownModsAreSkippedAndAFailedDownloadStopsNoOther) {
    TempGameFolder fresh;
    Enter();
    // The address differs from the loaded catalogue's, so the plan flags other_catalogue. ghost
    // has no catalogue entry, so it is planned unknown and later skipped.
    const SharedProfile shared{"https://other.example/mods_descr.ini",
                               "Friends",
                               {{"weather", "1.2", ""}, {"ghost", "1", ""}, {"broken", "1", ""}, {"guns", "3", ""}}};
    // Captures the download's output to keep the test log quiet; the captured strings are
    // discarded.
    testing::internal::CaptureStdout();  // the download's log lines
    testing::internal::CaptureStderr();
    const ImportPlan plan = ImportAndWait(ProfileCode(shared));
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(plan.other_catalogue) << "made against another address";
    EXPECT_EQ(States(plan), (std::map<std::string, PlanState>{{"weather", PlanState::download},
                                                              {"ghost", PlanState::unknown},
                                                              {"broken", PlanState::download},
                                                              {"guns", PlanState::download}}));
    EXPECT_EQ(Results(), (std::map<std::string, ImportResult>{{"weather", ImportResult::installed},
                                                              {"ghost", ImportResult::skipped},
                                                              {"broken", ImportResult::failed},
                                                              {"guns", ImportResult::installed}}));
    // Only broken carries a failure, the HTTP status 404 from its missing archive. Every other
    // line must have an empty Why(), so one failed download leaves the rest untouched.
    for (const ImportLine& l : profile_import.lines)
        EXPECT_EQ(l.failure, l.id == "broken" ? Why(Reason::http_status, "404") : Why()) << l.id;
    const std::optional<Profile> imported = ReadProfile(profile_import.profile_key);
    ASSERT_TRUE(imported);
    std::vector<std::string> folders;
    for (const ProfileMod& m : imported->mods) folders.push_back(m.folder);
    std::sort(folders.begin(), folders.end());
    // ghost and broken add no folders and guns adds two, so three folders are recorded.
    EXPECT_EQ(folders, (std::vector<std::string>{"Guns", "GunsSounds", "Weather"}));
    EXPECT_TRUE(fs::exists("available_addons/Weather/gamedata/w.ltx"));
    EXPECT_TRUE(fs::exists("available_addons/Guns/gamedata/g.ltx"));
}

TEST_F(ProfileImport, ASecondImportWaitsForTheFirst) {
    TempGameFolder fresh;
    Enter();
    const SharedProfile shared{launcher_settings.mods_ini_link, "One", {{"weather", "1.2", ""}}};
    const ImportPlan plan = PlanImport(shared, catalogue, launcher_settings.mods_ini_link);
    ASSERT_TRUE(StartProfileImport(plan));
    // A start while an import is still running is refused, not queued.
    EXPECT_FALSE(StartProfileImport(plan)) << "one import at a time";
    ASSERT_TRUE(PumpUntil([] { return profile_import.finished; }));
    // Once the first import has finished, the same plan starts again. The name "One" is now taken
    // by the first import, so the second import gets "One (2)".
    EXPECT_TRUE(StartProfileImport(plan));
    ASSERT_TRUE(PumpUntil([] { return profile_import.finished; }));
    EXPECT_EQ(profile_import.profile_name, "One (2)");
    EXPECT_EQ(Results(), (std::map<std::string, ImportResult>{{"weather", ImportResult::installed}}))
        << "the plan made before the first import still named it missing; the download installs it again";
}

}  // namespace
