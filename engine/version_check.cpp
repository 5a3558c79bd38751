#include "engine/version_check.h"

#include "core/tasks.h"
#include "config/launcher_settings.h"
#include "platform/paths.h"
#include "platform/pe_version.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdlib>

std::string engine_version;
bool version_checked = false;
bool version_is_latest = false;
std::string latest_version_text;
bool version_check_started = false;

namespace {

// Set at shut-down: a request in flight gives up at its next progress call.
std::atomic<bool> version_check_cancelled{false};

int StopWhenCancelled(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return version_check_cancelled.load() ? 1 : 0;
}

// Seconds without a byte after which a request gives up. The end-to-end test
// of a server that accepts and never answers shortens it through
// VELMORA_TEST_VERSION_STALL_SECONDS, so it need not wait a minute for the
// failed state; players never set it.
long StallSeconds() {
    if (const char* knob = std::getenv("VELMORA_TEST_VERSION_STALL_SECONDS")) {
        const long v = std::strtol(knob, nullptr, 10);
        if (v > 0) return v;
    }
    return 60L;
}

size_t AppendBody(char* data, size_t size, size_t count, void* user) {
    auto& body = *static_cast<std::string*>(user);
    const size_t n = size * count;
    // Returning short fails the request (CURLE_WRITE_ERROR): a host that
    // sends without end cannot fill the launcher's memory.
    if (n > kMaxVersionBodyBytes - body.size()) return 0;
    body.append(data, n);
    return n;
}

}  // namespace

std::string ReadEngineVersion(const std::string& path) {
    const auto v = ReadProductVersionFromFile(path);
    if (!v) return std::string();
    return std::to_string((*v)[0]) + "." + std::to_string((*v)[1]) + "." + std::to_string((*v)[2]) +
           std::to_string((*v)[3]);
}

std::string FetchLatestVersion(const std::string& address, const std::string& remove) {
    std::string body;
    if (CURL* curl = curl_easy_init()) {
        curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        // An announced length past the bound fails before any byte is read.
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxVersionBodyBytes));
        // Give up on a dead connection instead of holding a worker (and the
        // process end that waits for it) forever.
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, StallSeconds());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, StopWhenCancelled);
        if (curl_easy_perform(curl) != CURLE_OK) body = "Error!";
        curl_easy_cleanup(curl);
    }
    static const std::string kName = "GAME_VERSION";
    if (body.size() < kName.size()) return std::string();
    const size_t p = body.find(kName);
    if (p == std::string::npos) return std::string();
    // The name ends the file, or one byte follows it: no version to take.
    if (body.size() - p < kName.size() + 2) return std::string();
    std::string version;
    for (char c : body.substr(p + kName.size() + 2, 10)) {
        if (remove.find(c) == std::string::npos) version += c;
    }
    return version;
}

bool CheckEngineVersion(const std::string& installed) {
    const std::string latest = FetchLatestVersion(launcher_settings.engine_version_link, std::string(" \"\t"));
    latest_version_text = "(Last version: " + latest + ")";
    version_checked = true;
    return installed == latest;
}

void StartVersionCheck() {
    if (version_check_started || version_checked) return;
    version_check_started = true;
    const std::string link = launcher_settings.engine_version_link;
    const bool started = Tasks::Run([link] { return FetchLatestVersion(link, std::string(" \"\t")); },
                                    [](std::string latest) { FinishVersionCheck(latest); });
    // No worker thread to be had: the verdict of a failed fetch.
    if (!started) FinishVersionCheck(std::string());
}

void FinishVersionCheck(const std::string& latest) {
    latest_version_text = "(Last version: " + latest + ")";
    version_checked = true;
    // Compared with the installed version as it is now: it may have been read
    // only after the request went out.
    version_is_latest = engine_version == latest;
}

void CancelVersionCheck() { version_check_cancelled = true; }

void UpdateEngineVersion() {
    if (engine_version.empty()) engine_version = ReadEngineVersion(GetGameRoot() + "\\bin\\Halcyon.exe");
    StartVersionCheck();
}

void ResetVersionCheckForTesting() {
    engine_version.clear();
    version_checked = false;
    version_is_latest = false;
    latest_version_text.clear();
    version_check_started = false;
    version_check_cancelled = false;
}
