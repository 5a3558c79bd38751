#pragma once
// Why a download, an installation or a change of mods did not happen. The
// code passes the value along; one table (reason.cpp) gives each its words
// for the log and the key of its text for the player, so no text is ever
// matched back to find what it meant.
#include <iosfwd>
#include <string>

enum class Reason {
    none,
    // The host and the connection.
    only_web_links,
    redirect_loop,
    timed_out,
    server_not_found,
    cannot_connect,
    connection_lost,
    secure_connection_failed,
    no_ca_bundle,  // no certificate authorities to verify a secure server against
    bad_link,
    http_status,     // detail: the status number
    transfer_error,  // detail: libcurl's words
    wrong_resume,
    hash_mismatch,  // the bytes are not those the catalogue names (its SHA-256)
    catalogue_signature,  // detail: what the check found
    // The disk.
    cannot_write_file,
    not_enough_space,
    disk_full,
    cannot_write_mod,
    lock_file,     // detail: the system's words
    lock_refused,  // detail: the system's words
    // The archive.
    not_a_zip,
    damaged_archive,
    unsafe_path,
    unsupported_entry,
    encrypted_archive,
    conflicting_names,
    // The rest.
    cancelled,
    other_launcher,
    cannot_start,
    installation_failed,
    cannot_disable,  // detail: the folder
    managed_elsewhere,
    game_running,
    other,  // detail: the words, as something below the launcher put them
};

// A reason, with what only this failure knows (a status, a folder, the
// system's or libcurl's words).
struct Why {
    Reason reason = Reason::none;
    std::string detail;

    Why() = default;
    Why(Reason r, std::string d = std::string()) : reason(r), detail(std::move(d)) {}  // NOLINT: a Reason is a Why
    explicit operator bool() const { return reason != Reason::none; }
    bool operator==(const Why& o) const { return reason == o.reason && detail == o.detail; }
    bool operator==(Reason r) const { return reason == r; }
};

// The English words of the log lines: "disk full", "HTTP 404", "cannot
// disable Weather".
std::string ReasonWords(const Why& why);

// The key of the player's text in the language files; nullptr for a reason
// told in its own words (ReasonWords).
const char* ReasonTextKey(Reason reason);

// The reason in the player's language (a text of the language files, as
// LookupText gives it); one without a text of its own (an HTTP status,
// libcurl's or the system's words) in its own words.
std::string ReasonText(const Why& why);

// For test messages and logs.
std::ostream& operator<<(std::ostream& out, const Why& why);
