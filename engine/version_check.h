#pragma once
// Whether the installed engine is the latest published one: the product
// version of bin/Halcyon.exe against the GAME_VERSION of the engine's version
// header, fetched once per process. Frame thread only (the request runs on a
// worker).
#include "core/job.h"
#include "mods/http_policy.h"
#include "mods/reason.h"

#include <atomic>
#include <cstddef>
#include <string>

extern std::string engine_version;       // installed engine's version text, "a.b.cd"
extern bool version_checked;             // the check has run in this process
extern bool version_is_latest;           // engine_version equals the latest text
extern std::string latest_version_text;  // "(Last version: " + latest + ")"
extern bool version_check_started;       // the request has been sent off to a worker

// Product version a.b.c.d written as "a.b.cd"; empty when the file cannot be
// read or has no version resource.
std::string ReadEngineVersion(const std::string& path);

// The version header is a few hundred bytes; a longer body fails the request.
inline constexpr size_t kMaxVersionBodyBytes = 64 * 1024;

// The HTTP policy's limits of the request: the players' time limits, the
// body at most kMaxVersionBodyBytes.
HttpLimits VersionCheckLimits();

// The text after the first "GAME_VERSION" of the page at `address` (skipping
// the name and two more bytes, at most 10 bytes), with every character of
// `remove` taken out; empty when the page cannot be fetched, is longer than
// limits.max_body_bytes, or lacks the name. The request is made under the
// HTTP policy (mods/http_policy.h): an address, or a redirect, to anything
// but http or https is not followed and fails the fetch. The request ends
// at once when `cancel` is set (without one: when CancelVersionCheck runs).
std::string FetchLatestVersion(const std::string& address, const std::string& remove,
                               const HttpLimits& limits = VersionCheckLimits(),
                               const std::atomic<bool>* cancel = nullptr);

// The record of the background check (see core/job.h), written by its worker.
struct VersionCheckRecord {
    JobPhase phase = JobPhase::idle;
    std::string latest;  // the version text fetched; empty when the fetch failed
    Why failure;         // no version came (phase failed)
};

// Sends the request of launcher_settings.engine_version_link to a worker,
// once per process, as a job; its final record is published, then the
// answer lands through FinishVersionCheck at the start of a later frame.
// Until then the line shows the neutral "checking" state.
void StartVersionCheck();

// Any thread: the background check's record as it is now.
VersionCheckRecord VersionCheckState();

// Frame thread: records the latest version text fetched (empty when the
// fetch failed) and the verdict against engine_version.
void FinishVersionCheck(const std::string& latest);

// Any thread: a request in flight (the job's, or a synchronous one) gives up
// within about a second (shut-down).
void CancelVersionCheck();

// The main screen's per-frame step: reads engine_version while it is empty
// (the executable again only after it changed on disk), and starts the
// check once per process. Never waits for the network.
void UpdateEngineVersion();
