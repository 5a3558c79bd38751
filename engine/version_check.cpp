#include "engine/version_check.h"

#include "config/launcher_settings.h"
#include "core/tasks.h"
#include "platform/file_identity.h"
#include "platform/paths.h"
#include "platform/pe_version.h"
#include "platform/session.h"

#include <curl/curl.h>

#include <atomic>

std::string engine_version;
bool version_checked = false;
bool version_is_latest = false;
std::string latest_version_text;
bool version_check_started = false;

namespace {

// Set at shut-down: a request in flight gives up at its next progress call.
std::atomic<bool> version_check_cancelled{false};

// The background check's record, written by its worker.
JobState<VersionCheckRecord> version_job;

}  // namespace

std::string ReadEngineVersion(const std::string& path) {
    const auto v = ReadProductVersionFromFile(path);
    if (!v) return std::string();
    return std::to_string((*v)[0]) + "." + std::to_string((*v)[1]) + "." + std::to_string((*v)[2]) +
           std::to_string((*v)[3]);
}

HttpLimits VersionCheckLimits() {
    HttpLimits limits;
    limits.max_body_bytes = static_cast<long long>(kMaxVersionBodyBytes);
    return limits;
}

std::string FetchLatestVersion(const std::string& address, const std::string& remove, const HttpLimits& limits,
                               const std::atomic<bool>* cancel) {
    std::string body;
    HttpRequest http;
    http.link = address;
    // A dead connection gives up at the policy's stall limit, and shut-down
    // ends the request at once, instead of holding a worker (and the process
    // end that waits for it).
    http.limits = limits;
    http.cancel = cancel ? cancel : &version_check_cancelled;
    http.body = &body;
    CURL* curl = NewTransfer();
    // An address that is not http or https is not asked: a failed fetch.
    if (curl && ApplyHttpPolicy(curl, http)) {
        if (curl_easy_perform(curl) != CURLE_OK) body.clear();
    }
    if (curl) curl_easy_cleanup(curl);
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

namespace {

// The check's worker: the request, then its final record, then the verdict
// on the frame (which reads the record's latest text).
void RunVersionCheck(const std::string& link) {
    version_job.Update([](VersionCheckRecord& r) { r.phase = JobPhase::running; });
    const std::string latest =
        FetchLatestVersion(link, std::string(" \"\t"), VersionCheckLimits(), version_job.CancelFlag());
    const bool cancelled = version_job.CancelRequested() || version_check_cancelled;
    version_job.Update([&](VersionCheckRecord& r) {
        r.latest = latest;
        r.phase = cancelled ? JobPhase::cancelled : latest.empty() ? JobPhase::failed : JobPhase::done;
        if (r.phase == JobPhase::failed) r.failure = Why(Reason::other, "no version from " + link);
    });
    Tasks::PostToFrame([] { FinishVersionCheck(version_job.Snapshot().latest); });
}

}  // namespace

void StartVersionCheck() {
    if (version_check_started || version_checked) return;
    // A check of an earlier start still running (a test's reset overtook it)
    // gives its verdict first.
    if (!version_job.Begin()) return;
    // Shut-down has begun: the request gives up at once.
    if (version_check_cancelled) version_job.RequestCancel();
    version_check_started = true;
    const std::string link = launcher_settings.engine_version_link;
    const bool started = Tasks::Start([link] { RunVersionCheck(link); }, Tasks::Priority::background);
    if (!started) {
        // No worker thread to be had: the verdict of a failed fetch.
        version_job.Update([](VersionCheckRecord& r) {
            r.phase = JobPhase::failed;
            r.failure = Reason::cannot_start;
        });
        FinishVersionCheck(std::string());
    }
}

VersionCheckRecord VersionCheckState() { return version_job.Snapshot(); }

void FinishVersionCheck(const std::string& latest) {
    latest_version_text = "(Last version: " + latest + ")";
    version_checked = true;
    // Compared with the installed version as it is now: it may have been read
    // only after the request went out.
    version_is_latest = engine_version == latest;
}

void CancelVersionCheck() {
    version_check_cancelled = true;
    version_job.RequestCancel();
}

namespace {
// The engine executable as last read while its version was still unknown:
// read again only when it changed (an engine installed or replaced while
// the launcher runs), not on every frame.
ReadMemo engine_file;
}  // namespace

void UpdateEngineVersion() {
    if (engine_version.empty()) {
        const std::string path = GetGameRoot() + "\\bin\\Halcyon.exe";
        const FileIdentity before = IdentityOf(path);
        if (!engine_file.Unchanged({before})) {
            engine_version = ReadEngineVersion(path);
            engine_file.Remember({before});
        }
    }
    StartVersionCheck();
}

namespace {

// A session starts with no version read and no check made.
void Forget() {
    engine_version.clear();
    engine_file.Forget();
    version_checked = false;
    version_is_latest = false;
    latest_version_text.clear();
    version_check_started = false;
    version_check_cancelled = false;
}
const Session::Part part("engine/version_check", Session::Stage::State, Forget);
const Session::Part cancel_part("engine/version_check", Session::Stage::CancelWork, [] { version_job.RequestCancel(); });

}  // namespace
