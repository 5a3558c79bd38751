#pragma once
// Conditional fetches of the mods manager's own files (the catalogue and the
// previews): each file is kept on disk with the ETag and Last-Modified its
// server sent, and the next request for it carries If-None-Match and
// If-Modified-Since so an unchanged file costs a 304 instead of its body.
//
// Many files are fetched at once over one libcurl multi handle, which keeps
// its connections open between requests. Fetched files are never installed:
// they are data for the screen, written beside and renamed into place.
#include "mods/http_policy.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace DownloadManager {

// The validators a server sent for one kept file, by the file's name.
class ValidatorIndex {
public:
    struct Validators {
        std::string etag;
        std::string last_modified;
        long long size = -1;  // of the kept copy; -1: not known
    };

    // Reads the index file; a missing or malformed file gives an empty index
    // (nothing is revalidated, everything is fetched whole).
    void Load(const std::string& path);
    // Writes only the entries set since Load (files no longer asked for drop
    // out). False, with one diagnostic line, when the write fails.
    bool Save(const std::string& path) const;

    const Validators* Find(const std::string& name) const;
    void Set(const std::string& name, Validators validators);
    void Erase(const std::string& name);

    // One entry per line: name, ETag, Last-Modified and the copy's size,
    // separated by tabs.
    std::string Serialise() const;
    static ValidatorIndex Parse(const std::string& text);

private:
    std::map<std::string, Validators> loaded_;  // from the file
    std::map<std::string, Validators> kept_;    // answered in this run
};

inline constexpr const char* kValidatorIndexName = "http_validators.txt";

struct CachedRequest {
    std::string link;
    std::string local_path;  // the kept copy, replaced on a 200
    std::string index_key;   // its name in the index
    // Flushed to the disk before it replaces the old copy. A preview is not:
    // a copy whose size no longer matches the index is fetched whole again.
    bool durable = true;
};

enum class FetchOutcome { kFetched, kNotModified, kFailed };

struct FetchStats {
    int requests = 0;
    int fetched = 0;       // 200 with a body
    int not_modified = 0;  // 304: the kept copy stays
    int failed = 0;
    long long bytes = 0;   // headers and bodies received
};

// Bodies larger than this are refused (the catalogue and the previews are small).
inline constexpr long long kMaxCachedFileBytes = 32ll << 20;

// The HTTP policy's limits of these requests (mods/http_policy.h).
inline HttpLimits CachedFileLimits() {
    HttpLimits limits;
    limits.max_body_bytes = kMaxCachedFileBytes;
    return limits;
}

// Fetches every request, at most `parallel` at a time, on the caller's thread.
// `on_done(i, outcome)` runs on the caller's thread as soon as request i has
// its answer (after a fetched body has replaced the kept copy). A failed
// request removes the kept copy and its validators, so a broken answer is
// never shown as the old picture. Ends early, counting the rest as failed,
// when `cancel` becomes true. Every request is made under the HTTP policy
// with `limits`.
void FetchCached(const std::vector<CachedRequest>& requests, ValidatorIndex& index, int parallel,
                 const std::function<void(size_t, FetchOutcome)>& on_done, FetchStats* stats = nullptr,
                 const std::atomic<bool>* cancel = nullptr, const HttpLimits& limits = CachedFileLimits());

}  // namespace DownloadManager
