#pragma once
// How a step of an archive installation fails: the short reason for the
// player (InstallResult::reason); the diagnostic line, printed where the
// failure is found, says which entry and why. Shared by the plan, the writer
// and the placement.
#include "mods/install_options.h"
#include "mods/reason.h"

#include <atomic>
#include <cstdio>

namespace archive_install {

constexpr Reason kNotAZip = Reason::not_a_zip;
constexpr Reason kDamaged = Reason::damaged_archive;
constexpr Reason kUnsafePath = Reason::unsafe_path;
constexpr Reason kUnsupportedEntry = Reason::unsupported_entry;
constexpr Reason kEncrypted = Reason::encrypted_archive;
constexpr Reason kNameClash = Reason::conflicting_names;
constexpr Reason kDiskFull = Reason::disk_full;
constexpr Reason kCancelled = Reason::cancelled;
constexpr Reason kWriteFailed = Reason::cannot_write_mod;

struct Failure {
    Reason reason = Reason::none;
    bool cancelled = false;
    explicit operator bool() const { return reason != Reason::none; }
};

inline Failure Fail(Reason reason) { return Failure{reason, false}; }

inline bool Cancelled(const InstallOptions& options) {
    return options.cancel && options.cancel->load(std::memory_order_relaxed);
}

inline Failure CancelledFailure() {
    std::printf("Installation cancelled\n");
    return Failure{kCancelled, true};
}

inline void SetProgress(std::atomic<int>* counter, int value) {
    if (counter) counter->store(value);
}

}  // namespace archive_install
