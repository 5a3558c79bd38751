#pragma once
// Whether an address holds a volume of a multi-volume download: its first
// four bytes asked for under the launcher's HTTP policy (mods/http_policy.h);
// and how a set's volumes are named beside its main archive.
#include "mods/http_policy.h"

#include <curl/curl.h>

#include <atomic>
#include <string>

// What the probe of one address of a multi-volume download learnt.
struct ProbeResult {
    CURLcode code = CURLE_OK;
    long status = 0;
    bool zip = false;       // the file's first four bytes are a zip signature
    long long length = 0;   // the whole file's length; 0 when the host did not say
    // A volume: the host answered with the file's first bytes, and they are a zip's.
    bool Found() const { return code == CURLE_OK && (status == 200 || status == 206) && zip; }
};

// The probe of a multi-volume download: a GET of the first four bytes
// (Range: bytes=0-3) under the HTTP policy. A 206
// brings just them and names the length in its Content-Range; a host that
// ignores the Range answers 200, and the transfer ends as soon as four bytes
// are in (the length from Content-Length). A host that answers every address
// with the same page (a "soft 404") so finds no volumes. Setting `cancel` ends
// it within a second (CURLE_ABORTED_BY_CALLBACK).
ProbeResult ProbeUrl(CURL* curl, const std::string& link, const std::atomic<bool>* cancel = nullptr,
                     const HttpLimits& limits = {});

namespace DownloadManager {

// The text before the last '.' of the last path segment (the whole text when
// that segment has none), and volume n made from it: base + ".part" + n + ".zip".
std::string VolumeBase(const std::string& link_or_path);
std::string VolumeName(const std::string& base, int n);

// Probing stops here even when a server answers 200 to every address.
inline constexpr int kMaxVolumes = 100;

}  // namespace DownloadManager
