#include "mods/catalogue.h"

#include "config/ini_file.h"
#include "config/launcher_settings.h"
#include "core/game_paths.h"
#include "core/tasks.h"
#include "config/text_util.h"
#include "mods/minisign.h"
#include "mods/registry.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/session.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

namespace DownloadManager {

std::vector<DownloadableMod> catalogue;
unsigned long catalogue_generation = 0;

namespace {

constexpr int kParallelPreviews = 8;
constexpr const char* kCatalogueFileName = "mods_descr.ini";
// The last catalogue whose signature checked out (with the publisher's key).
constexpr const char* kCheckedCatalogueFileName = "mods_descr.checked.ini";

// What a load needs from the frame thread's settings, copied when it starts.
struct Sources {
    std::string ini_link;
    std::string images_link;
    std::string mod_dir;
    std::string public_key;  // the publisher's minisign key; empty: catalogues are not signed
};

Sources CurrentSources() {
    return {launcher_settings.mods_ini_link, launcher_settings.mods_images_link, mod_dir,
            launcher_settings.catalogue_public_key};
}

// What of the loads has reached the frame. Frame thread only.
struct LoadState {
    bool list_pending = false;
    bool running = false;
    // Results of an older load (one a later load overtook) are dropped.
    unsigned long long generation = 0;
    std::set<std::string> ready;
    FetchStats last_stats;
};
LoadState load;

// The load job's record, written by its worker (any thread may read it).
JobState<CatalogueLoadRecord> load_job;

std::string IndexPath() { return std::string(kModsManagerFolder) + kValidatorIndexName; }

bool DownloadedByFolders(const std::string& file_name, const std::string& engine_mod_dir) {
    // With no file name (or "..", or one with a slash) the tests below would
    // look at the folders themselves or outside them.
    if (!IsPlainFileName(file_name)) return false;
    if (FileExists(kAddonsFolder + file_name + ".zip")) return true;
    if (FileOrFolderExists(kAddonsFolder + file_name)) return true;
    // Without an engine mod folder the join would name a path from the root.
    return !engine_mod_dir.empty() && FileOrFolderExists(engine_mod_dir + "/" + file_name);
}


struct FetchedList {
    bool ok = false;
    std::vector<DownloadableMod> mods;
    Why refused;  // the new catalogue's signature did not check out
};

// With the publisher's key the fetched catalogue counts only with a good
// signature: it then becomes the last checked copy, which is what is read.
// A missing or bad signature keeps the last checked copy (a tampered
// catalogue must not empty the list) and says why. Returns the file to read,
// empty when there is none.
std::string CheckedCatalogue(const Sources& src, const std::string& fetched, bool signature_fetched, Why& refused) {
    if (src.public_key.empty()) return fetched;
    const std::string checked = std::string(kModsManagerFolder) + kCheckedCatalogueFileName;
    std::string catalogue_bytes, signature;
    SignatureCheck check = SignatureCheck::bad_signature_file;
    if (signature_fetched && ReadWholeFile(fetched, catalogue_bytes) &&
        ReadWholeFile(std::string(kModsManagerFolder) + kCatalogueFileName + ".minisig", signature))
        check = CheckMinisign(catalogue_bytes, signature, src.public_key);
    if (check == SignatureCheck::good && ReplaceFileContentsOrReport(checked, catalogue_bytes)) return checked;
    refused = Why(Reason::catalogue_signature, signature_fetched ? SignatureCheckText(check) : "no signature");
    std::fprintf(stderr, "catalogue: refused (%s); the last checked one stays\n", refused.detail.c_str());
    std::error_code ec;
    return std::filesystem::is_regular_file(ToFsPath(checked), ec) ? checked : std::string();
}

// Any thread: fetches (or revalidates) the catalogue file and reads it, with
// each entry's downloaded state from the registry or the folders.
FetchedList FetchList(const Sources& src, ValidatorIndex& index, FetchStats& stats, const std::atomic<bool>* cancel) {
    std::error_code ec;
    std::filesystem::create_directories(kAddonsFolder, ec);
    std::filesystem::create_directories(kModsManagerFolder, ec);

    const std::string local_copy = std::string(kModsManagerFolder) + kCatalogueFileName;
    std::vector<CachedRequest> requests{{src.ini_link, local_copy, kCatalogueFileName}};
    if (!src.public_key.empty())
        requests.push_back({SignatureAddress(src.ini_link), local_copy + ".minisig", std::string(kCatalogueFileName) + ".minisig"});
    FetchOutcome outcome[2] = {FetchOutcome::kFailed, FetchOutcome::kFailed};
    FetchCached(requests, index, 2, [&](size_t i, FetchOutcome o) { outcome[i] = o; }, &stats, cancel);
    FetchedList list;
    if (outcome[0] == FetchOutcome::kFailed) return list;
    const std::string to_read = CheckedCatalogue(src, local_copy, outcome[1] != FetchOutcome::kFailed, list.refused);
    IniFile store;
    // Far more than any real catalogue; a hostile one of a million tiny
    // entries would otherwise take gigabytes and seconds per frame. The
    // bound holds while the file is read, not only after it is all parsed.
    if (to_read.empty() || !store.Load(to_read, IniLoadOptions{kMaxCatalogueEntries})) return list;
    list.ok = true;
    if (store.Truncated())
        std::fprintf(stderr, "catalogue: only the first %zu entries are listed\n", kMaxCatalogueEntries);

    // The registry is read once: the answer is the same for every entry.
    IniFile registry;
    const bool have_registry = registry.Load(kRegistryPath);

    for (const std::string& section : store.SectionNames()) {
        DownloadableMod mod;
        mod.id = section;
        mod.name = store.GetString(section, "name", section);
        mod.description = store.GetString(section, "description", "");
        mod.download_link = store.GetString(section, "download_link", "");
        mod.author = store.GetString(section, "author", "");
        mod.version = store.GetString(section, "version", "");
        mod.parent_mod = store.GetString(section, "parent_mod", "");
        mod.hashes.main = store.GetString(section, "sha256", "");
        mod.hashes.volumes = SplitList(store.GetString(section, "sha256_volumes", ""));
        mod.mirrors = SplitList(store.GetString(section, "download_link_mirrors", ""));
        mod.status->downloaded = have_registry ? registry.GetBool(kRegistrySection, mod.id, false)
                                               : DownloadedByFolders(FileNameFromUrl(mod.download_link), src.mod_dir);
        if (have_registry) mod.status->recorded_version = registry.GetString(kRegistryVersionSection, mod.id, "");
        list.mods.push_back(std::move(mod));
    }
    return list;
}

// Frame thread: the new list takes the old one's place.
void InstallList(std::vector<DownloadableMod> mods) {
    // A download job keeps writing into its status object; a reload hands
    // the same object to the entry with the same id so its progress stays
    // visible.
    std::map<std::string, std::shared_ptr<ModStatus>> running;
    for (const DownloadableMod& mod : catalogue)
        if (JobActive(mod.status->job.Snapshot().phase)) running.emplace(mod.id, mod.status);
    for (DownloadableMod& mod : mods) {
        if (auto it = running.find(mod.id); it != running.end()) {
            mod.status = it->second;
            running.erase(it);
        }
    }
    catalogue = std::move(mods);
    // The preview files are about to be replaced.
    ++catalogue_generation;
    load.ready.clear();
}

struct PreviewList {
    std::vector<CachedRequest> requests;
    std::vector<std::string> ids;  // of each request
};

PreviewList PreviewRequests(const std::vector<DownloadableMod>& mods, const Sources& src) {
    PreviewList list;
    std::set<std::string> seen;
    for (const DownloadableMod& mod : mods) {
        if (!IsPlainFileName(mod.id) || !seen.insert(mod.id).second) continue;
        const std::string file = mod.id + ".dds";
        list.requests.push_back({src.images_link + file, kModsManagerFolder + file, file, /*durable*/ false});
        list.ids.push_back(mod.id);
    }
    return list;
}

}  // namespace

bool UpdateAvailable(const DownloadableMod& mod) {
    const std::string& recorded = mod.status->recorded_version;
    return mod.status->downloaded && !recorded.empty() && !mod.version.empty() && recorded != mod.version;
}

bool IsPlainFileName(const std::string& id) {
    // 200 bytes leave room for the ".dds" and the writer's temporary suffix
    // within a file name's 255.
    if (id.empty() || id == "." || id == ".." || id.size() > 200) return false;
    for (const unsigned char c : id)
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
    return true;
}

std::string FileNameFromUrl(const std::string& link) {
    const size_t sep = link.find_last_of("/\\");
    if (sep == std::string::npos) return std::string();
    std::string name = link.substr(sep + 1);
    if (const size_t q = name.find('?'); q != std::string::npos) name.erase(q);
    if (const size_t h = name.find('#'); h != std::string::npos) name.erase(h);
    return name;
}

std::vector<std::string> SplitList(const std::string& list) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t comma = std::min(list.find(',', start), list.size());
        std::string item = list.substr(start, comma - start);
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        if (!item.empty()) out.push_back(item);
        start = comma + 1;
    }
    return out;
}

std::string SignatureAddress(const std::string& link) {
    const size_t end = std::min(link.find('?'), link.find('#'));
    if (end == std::string::npos) return link + ".minisig";
    return link.substr(0, end) + ".minisig" + link.substr(end);
}

namespace {

// The list's end of a load job: fetched and read, handed to the frame.
PreviewList FetchListForFrame(const Sources& src, ValidatorIndex& index, FetchStats& stats, bool& ok,
                              unsigned long long generation) {
    auto list = std::make_shared<FetchedList>(FetchList(src, index, stats, load_job.CancelFlag()));
    ok = list->ok;
    PreviewList previews;
    if (list->ok) previews = PreviewRequests(list->mods, src);
    const size_t count = previews.ids.size();
    load_job.Update([&list, count](CatalogueLoadRecord& r) {
        r.entries = list->mods.size();
        r.previews = count;
        r.refused = list->refused;
    });
    Tasks::PostToFrame([list, generation] {
        if (generation != load.generation) return;
        InstallList(std::move(list->mods));
        load.list_pending = false;
    });
    return previews;
}

// The load job's worker: the list, then the previews one by one; the final
// record before the completion.
void RunLoad(const Sources& src, unsigned long long generation) {
    load_job.Update([](CatalogueLoadRecord& r) { r.phase = JobPhase::running; });
    ValidatorIndex index;
    index.Load(IndexPath());
    FetchStats stats;
    bool ok = false;
    const PreviewList previews = FetchListForFrame(src, index, stats, ok, generation);
    FetchCached(
        previews.requests, index, kParallelPreviews,
        [&](size_t i, FetchOutcome) {
            load_job.Update([](CatalogueLoadRecord& r) { ++r.previews_done; });
            Tasks::PostToFrame([generation, id = previews.ids[i]] {
                if (generation == load.generation) load.ready.insert(id);
            });
        },
        &stats, load_job.CancelFlag());
    const bool cancelled = load_job.CancelRequested();
    if (ok && !cancelled) index.Save(IndexPath());
    load_job.Update([&](CatalogueLoadRecord& r) {
        r.phase = cancelled ? JobPhase::cancelled : ok ? JobPhase::done : JobPhase::failed;
        r.failure = r.phase == JobPhase::failed ? Why(Reason::other, "the catalogue could not be fetched or read") : Why();
        r.stats = stats;
    });
    Tasks::PostToFrame([generation, stats] {
        if (generation != load.generation) return;
        load.running = false;
        load.last_stats = stats;
    });
}

}  // namespace

bool StartCatalogueLoad() {
    // One load at a time: two would write the same files.
    if (!load_job.Begin()) return false;
    const Sources src = CurrentSources();
    const unsigned long long generation = ++load.generation;
    load.running = true;
    load.list_pending = true;
    const bool started = Tasks::Start([src, generation] { RunLoad(src, generation); }, Tasks::Priority::background);
    if (!started) {
        load.running = false;
        load.list_pending = false;
        load_job.Update([](CatalogueLoadRecord& r) {
            r.phase = JobPhase::failed;
            r.failure = Reason::cannot_start;
        });
    }
    return started;
}

CatalogueLoadRecord CatalogueLoadState() { return load_job.Snapshot(); }

bool CatalogueListPending() { return load.list_pending; }
bool CatalogueLoadRunning() { return load.running; }
bool PreviewReady(const std::string& id) { return load.ready.count(id) != 0; }
FetchStats LastCatalogueLoadStats() { return load.last_stats; }

void CancelCatalogueLoad() { load_job.RequestCancel(); }

namespace {
// A session starts with no list and no load; what a load of the last one
// handed to the frame is dropped with the rest of the queue.
const Session::Part cancel_part("mods/catalogue", Session::Stage::CancelWork, CancelCatalogueLoad);
const Session::Part part("mods/catalogue", Session::Stage::State, [] {
    catalogue.clear();
    load = LoadState{};
});
}  // namespace

void LoadCatalogue() {
    const Sources src = CurrentSources();
    // An asynchronous load still under way is overtaken.
    ++load.generation;
    load.running = false;
    load.list_pending = false;
    ValidatorIndex index;
    index.Load(IndexPath());
    FetchStats stats;
    FetchedList list = FetchList(src, index, stats, nullptr);
    const PreviewList previews = list.ok ? PreviewRequests(list.mods, src) : PreviewList{};
    InstallList(std::move(list.mods));
    FetchCached(previews.requests, index, kParallelPreviews,
                [&](size_t i, FetchOutcome) { load.ready.insert(previews.ids[i]); }, &stats);
    if (list.ok) index.Save(IndexPath());
    load.last_stats = stats;
}

}  // namespace DownloadManager
