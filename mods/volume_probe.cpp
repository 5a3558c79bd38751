#include "mods/volume_probe.h"

#include "mods/transfer.h"

#include <algorithm>

namespace {

// State of one probe, shared by libcurl's callbacks.
struct Probe {
    CURL* curl = nullptr;
    std::string content_range;
    std::string head;       // the file's first bytes, at most four
    bool stopped = false;   // the callback ended the transfer on purpose
};

size_t OnProbeHeader(char* data, size_t size, size_t count, void* user) {
    Probe& probe = *static_cast<Probe*>(user);
    const std::string line(data, size * count);
    std::string value;
    if (IsStatusLine(line)) {
        probe.content_range.clear();  // each response of a redirect chain starts afresh
    } else if (HeaderIs(line, "Content-Range", value)) {
        probe.content_range = value;
    }
    return size * count;
}

size_t OnProbeBody(char* data, size_t size, size_t count, void* user) {
    Probe& probe = *static_cast<Probe*>(user);
    const size_t total = size * count;
    const long status = ResponseCode(probe.curl);
    if (status == 200 || status == 206) {
        const size_t take = std::min(total, 4 - probe.head.size());
        probe.head.append(data, take);
        if (probe.head.size() < 4) return total;
    }
    // Four bytes tell all there is to know; the rest of a file (or of an
    // error page) is not fetched.
    probe.stopped = true;
    return 0;
}

}  // namespace

ProbeResult ProbeUrl(CURL* curl, const std::string& link, const std::atomic<bool>* cancel, const HttpLimits& limits) {
    ProbeResult result;
    HttpRequest http;
    http.link = link;
    http.limits = limits;
    http.cancel = cancel;
    if (!ApplyHttpPolicy(curl, http)) {
        result.code = CURLE_UNSUPPORTED_PROTOCOL;
        return result;
    }
    Probe probe;
    probe.curl = curl;
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_RANGE, "0-3");
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnProbeHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &probe);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnProbeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &probe);
    result.code = curl_easy_perform(curl);
    result.status = ResponseCode(curl);
    if (result.code == CURLE_WRITE_ERROR && probe.stopped) result.code = CURLE_OK;
    curl_off_t announced = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    // A reused handle must not call back into this frame.
    ReleaseHttpPolicy(curl);

    bool from_start = false;
    if (result.status == 206) {
        // Only the file's own first bytes say what it is.
        const ContentRange range = ParseContentRange(probe.content_range);
        from_start = range.start == 0;
        result.length = range.total > 0 ? range.total : 0;
    } else if (result.status == 200) {
        from_start = true;
        result.length = announced > 0 ? announced : 0;
    }
    result.zip = from_start && IsZipSignature(probe.head);
    return result;
}

namespace DownloadManager {

std::string VolumeBase(const std::string& link_or_path) {
    // Only a dot in the last segment counts: the dots of a host name must not
    // turn a link into a request to another host.
    const size_t sep = link_or_path.find_last_of("/\\");
    const size_t dot = link_or_path.rfind('.');
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return link_or_path;
    return link_or_path.substr(0, dot);
}

std::string VolumeName(const std::string& base, int n) { return base + ".part" + std::to_string(n) + ".zip"; }

}  // namespace DownloadManager
