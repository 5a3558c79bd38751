#include "ui/preview.h"

#include "core/shutdown.h"
#include "core/tasks.h"
#include "platform/paths.h"
#include "platform/session.h"
#include "platform/texture.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

ImTextureID preview_texture = nullptr;

// Index of this file
// [SECTION] Decode jobs (worker side)
// [SECTION] The cache (frame thread)
// [SECTION] Uploads (frame thread)
// [SECTION] The slot

// -----------------------------------------------------------------------------
// [SECTION] Decode jobs (worker side)
// -----------------------------------------------------------------------------
namespace {

struct DecodeJob {
    uint64_t id = 0;
    std::string fs_path;
};

// Jobs wait here for one of at most kPreviewDecodeWorkers workers; a worker
// takes jobs until none is left, then returns. The frame thread queues jobs
// and takes back those no longer wanted before a worker has them.
struct DecodeQueue {
    std::mutex mutex;
    std::deque<DecodeJob> jobs;  // guarded by mutex
    int workers = 0;             // guarded by mutex: started and not yet returned
};

DecodeQueue decode_queue;

void TakeDecoded(const std::string& fs_path, uint64_t job, std::optional<DecodedImage> image);

void DecodeWorker() {
    while (true) {
        DecodeJob job;
        {
            std::lock_guard lock(decode_queue.mutex);
            // At shut-down the jobs left are not worth a wait: the process ends.
            if (decode_queue.jobs.empty() || RunningWorkCancelled()) {
                --decode_queue.workers;
                return;
            }
            job = std::move(decode_queue.jobs.front());
            decode_queue.jobs.pop_front();
        }
        auto image = std::make_shared<std::optional<DecodedImage>>(DecodeImageFile(job.fs_path, kMaxPreviewSide));
        if (*image) ShrinkImage(**image, kPreviewTextureSide);
        Tasks::PostToFrame([job, image] { TakeDecoded(job.fs_path, job.id, std::move(*image)); });
    }
}

void QueueDecode(uint64_t id, const std::string& fs_path) {
    bool start = false;
    {
        std::lock_guard lock(decode_queue.mutex);
        decode_queue.jobs.push_back({id, fs_path});
        if (decode_queue.workers < kPreviewDecodeWorkers) {
            ++decode_queue.workers;
            start = true;
        }
    }
    // A worker that cannot be started leaves the job queued: the next job
    // queued tries again.
    if (start && !Tasks::Start(DecodeWorker, Tasks::Priority::background)) {
        std::lock_guard lock(decode_queue.mutex);
        --decode_queue.workers;
    }
}

// Takes a job out of the queue if no worker has it yet; a job already taken
// ends with a result that finds its entry gone and is dropped.
void UnqueueDecode(uint64_t id) {
    std::lock_guard lock(decode_queue.mutex);
    for (auto it = decode_queue.jobs.begin(); it != decode_queue.jobs.end(); ++it) {
        if (it->id == id) {
            decode_queue.jobs.erase(it);
            return;
        }
    }
}

// -----------------------------------------------------------------------------
// [SECTION] The cache (frame thread)
// -----------------------------------------------------------------------------

// Decoding: a job reads and decodes the file. Decoded: its pixels wait for an
// upload. Ready: the texture is made, or nullptr for a file that could not be
// decoded: the mods screen asks for every visible preview on every frame, and
// a broken picture must not be read and decoded sixty times a second.
enum class PreviewState { Decoding, Decoded, Ready };

struct CachedPreview {
    int64_t size = 0;
    int64_t mtime_ns = 0;
    PreviewState state = PreviewState::Decoding;
    uint64_t job = 0;  // the decode this entry took its picture from (or waits for)
    std::unique_ptr<DecodedImage> pixels;  // Decoded only
    ImTextureID texture = nullptr;         // Ready only
    uint64_t last_used = 0;
};

struct PreviewCache {
    std::unordered_map<std::string, CachedPreview> entries;  // by file-system path
    // The texture that sat in preview_texture when the cache was dropped: the
    // saves list may go on drawing it, so it is released only once the slot
    // has moved on.
    ImTextureID detached = nullptr;
    uint64_t uses = 0;      // a clock for last_used
    uint64_t last_job = 0;  // ids of decode jobs
    // Entries whose pixels wait for an upload, oldest first (path and job: an
    // entry forgotten or decoded anew since is passed over).
    std::deque<std::pair<std::string, uint64_t>> uploads;
    uint64_t upload_round = 0;  // the uploads closure queued for the next frame, 0 for none
    uint64_t upload_rounds = 0;  // a clock for upload_round
};

PreviewCache cache;

void ReleaseDetachedIfUnused() {
    if (cache.detached && cache.detached != preview_texture) {
        ReleaseTextureAfterFrame(cache.detached);
        cache.detached = nullptr;
    }
}

// Takes a texture out of the cache. Callers may still draw preview_texture
// in later frames, so the slot's own texture waits until the slot moves on.
void Retire(ImTextureID texture) {
    if (!texture) return;
    ReleaseDetachedIfUnused();
    if (texture == preview_texture && !cache.detached)
        cache.detached = texture;
    else
        ReleaseTextureAfterFrame(texture);
}

// Lets go of what an entry holds: its texture, its pixels, its queued job.
void Forget(CachedPreview& entry) {
    if (entry.state == PreviewState::Decoding) UnqueueDecode(entry.job);
    entry.pixels.reset();
    Retire(entry.texture);
    entry.texture = nullptr;
}

void StartDecode(CachedPreview& entry, const std::string& fs_path) {
    entry.state = PreviewState::Decoding;
    entry.job = ++cache.last_job;
    QueueDecode(entry.job, fs_path);
}

// The texture of the file at `path`: nullptr when it is missing or cannot be
// decoded, nothing while its picture is being decoded or uploaded. A new or
// changed file starts a decode.
std::optional<ImTextureID> TextureForFile(const std::string& path) {
    const std::string fs_path = ToFsPath(path);
    struct stat st {};
    if (::stat(fs_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        auto gone = cache.entries.find(fs_path);
        if (gone != cache.entries.end()) {
            Forget(gone->second);
            cache.entries.erase(gone);
        }
        return nullptr;
    }
    const int64_t size = static_cast<int64_t>(st.st_size);
    const int64_t mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;

    const uint64_t now = ++cache.uses;
    auto it = cache.entries.find(fs_path);
    if (it != cache.entries.end() && it->second.size == size && it->second.mtime_ns == mtime_ns) {
        it->second.last_used = now;
        if (it->second.state != PreviewState::Ready) return std::nullopt;
        return it->second.texture;
    }
    if (it != cache.entries.end()) {
        // The file changed (perhaps while its decode ran): its old texture may
        // still be drawn in this frame, an older decode's result is dropped.
        Forget(it->second);
        it->second.size = size;
        it->second.mtime_ns = mtime_ns;
        it->second.last_used = now;
        StartDecode(it->second, fs_path);
        return std::nullopt;
    }
    if (cache.entries.size() >= kMaxCachedPreviews) {
        // The least recently asked for goes (released after this frame, so a
        // row drawn earlier in it keeps its picture until then).
        auto oldest = cache.entries.begin();
        for (auto e = cache.entries.begin(); e != cache.entries.end(); ++e)
            if (e->second.last_used < oldest->second.last_used) oldest = e;
        Forget(oldest->second);
        cache.entries.erase(oldest);
    }
    CachedPreview& entry = cache.entries[fs_path];
    entry.size = size;
    entry.mtime_ns = mtime_ns;
    entry.last_used = now;
    StartDecode(entry, fs_path);
    return std::nullopt;
}

// -----------------------------------------------------------------------------
// [SECTION] Uploads (frame thread)
// -----------------------------------------------------------------------------

void UploadDecoded(uint64_t round);

// Queues the uploads for the start of the next frame (which the queue wakes),
// once however many results arrive meanwhile.
void ScheduleUploads() {
    if (cache.upload_round != 0) return;
    cache.upload_round = ++cache.upload_rounds;
    Tasks::PostToFrame([round = cache.upload_round] { UploadDecoded(round); });
}

// Uploads decoded pictures, oldest first, until kPreviewUploadBudgetMs of this
// frame are spent; the rest waits for the next frame.
void UploadDecoded(uint64_t round) {
    if (round != cache.upload_round) return;  // queued before the cache was dropped
    cache.upload_round = 0;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    while (!cache.uploads.empty()) {
        if (std::chrono::duration<double, std::milli>(Clock::now() - start).count() >= kPreviewUploadBudgetMs) {
            ScheduleUploads();
            return;
        }
        const auto [fs_path, job] = std::move(cache.uploads.front());
        cache.uploads.pop_front();
        auto it = cache.entries.find(fs_path);
        if (it == cache.entries.end() || it->second.job != job || it->second.state != PreviewState::Decoded) continue;
        CachedPreview& entry = it->second;
        entry.texture = CreateTexture(*entry.pixels);
        entry.pixels.reset();
        entry.state = PreviewState::Ready;
    }
}

// A decode's end, on the frame thread. A result nobody waits for any more
// (the entry was evicted, dropped or decoded anew) is freed here.
void TakeDecoded(const std::string& fs_path, uint64_t job, std::optional<DecodedImage> image) {
    auto it = cache.entries.find(fs_path);
    if (it == cache.entries.end() || it->second.job != job || it->second.state != PreviewState::Decoding) return;
    CachedPreview& entry = it->second;
    if (!image) {
        entry.state = PreviewState::Ready;  // remembered as broken until the file changes
        return;
    }
    entry.pixels = std::make_unique<DecodedImage>(std::move(*image));
    entry.state = PreviewState::Decoded;
    cache.uploads.emplace_back(fs_path, job);
    ScheduleUploads();
}

}  // namespace

// -----------------------------------------------------------------------------
// [SECTION] The slot
// -----------------------------------------------------------------------------
void LoadPreviewTexture(std::string path) {
    ReleaseDetachedIfUnused();
    // The dot search runs over the whole path, folder names included.
    const size_t dot = path.rfind('.');
    const std::string stem = dot == std::string::npos ? path : path.substr(0, dot);
    std::optional<ImTextureID> texture = TextureForFile(stem + ".png");
    if (texture && !*texture) texture = TextureForFile(path);
    if (texture && *texture) preview_texture = *texture;
    ReleaseDetachedIfUnused();  // the slot may just have moved off a retired texture
}

void DropPreviewCache() {
    ReleaseDetachedIfUnused();
    for (auto& [path, entry] : cache.entries) Forget(entry);
    cache.entries.clear();
    cache.uploads.clear();
    cache.upload_round = 0;
}

namespace {
// A session starts with no previews and no picture in the slot.
const Session::Part part("ui/preview", Session::Stage::State, [] {
    DropPreviewCache();
    preview_texture = nullptr;
});
}  // namespace

size_t PreviewsInFlight() {
    size_t n = 0;
    for (const auto& [path, entry] : cache.entries) n += entry.state == PreviewState::Ready ? 0 : 1;
    return n;
}
