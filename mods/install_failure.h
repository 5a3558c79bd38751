#pragma once
// How a step of an archive installation fails: the short reason for the
// player (InstallResult::reason); the diagnostic line, printed where the
// failure is found, says which entry and why. Shared by the plan, the writer
// and the placement.
#include "mods/install_options.h"

#include <atomic>
#include <cstdio>

namespace archive_install {

constexpr const char* kNotAZip = "not a zip archive";
constexpr const char* kDamaged = "damaged archive";
constexpr const char* kUnsafePath = "unsafe path in archive";
constexpr const char* kUnsupportedEntry = "unsupported entry in archive";
constexpr const char* kEncrypted = "encrypted archive";
constexpr const char* kNameClash = "conflicting names in archive";
constexpr const char* kDiskFull = "disk full";
constexpr const char* kCancelled = "cancelled";
constexpr const char* kWriteFailed = "cannot write the mod's files";

struct Failure {
    const char* reason = nullptr;  // null: no failure
    bool cancelled = false;
    explicit operator bool() const { return reason != nullptr; }
};

inline Failure Fail(const char* reason) { return Failure{reason, false}; }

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
