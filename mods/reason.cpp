/*
 * Maps each Reason to its log words and its language key through one table. ReasonWords joins a
 * row's words with the failure's detail. ReasonText prefers the translated text and falls back to
 * those words when the row has no key.
 */
#include "mods/reason.h"

#include "config/localisation.h"
#include "core/running_engine.h"
#include "mods/game_folder_lock.h"

#include <ostream>

namespace {

// Words and key come together in one row, so a reason's log text and player text are looked up in
// the same place.
struct ReasonRow {
    Reason reason;
    const char* words;  // before the detail, if any
    const char* key;    // the player's text; nullptr: the words
};

// One row per reason. The words are what the log has always said; the keys
// name texts of both language files.
constexpr ReasonRow kReasons[] = {
    {Reason::none, "", nullptr},
    {Reason::only_web_links, "only http and https links are allowed", "ui_launcher_reason_only_http"},
    {Reason::redirect_loop, "redirect loop", "ui_launcher_reason_redirect_loop"},
    {Reason::timed_out, "connection timed out", "ui_launcher_reason_timed_out"},
    {Reason::server_not_found, "server not found", "ui_launcher_reason_server_not_found"},
    {Reason::cannot_connect, "cannot connect to the server", "ui_launcher_reason_cannot_connect"},
    {Reason::connection_lost, "connection lost", "ui_launcher_reason_connection_lost"},
    {Reason::secure_connection_failed, "secure connection failed", "ui_launcher_reason_secure_connection"},
    {Reason::no_ca_bundle, "no CA certificate bundle found", "ui_launcher_reason_no_ca_bundle"},
    {Reason::bad_link, "bad link", "ui_launcher_reason_bad_link"},
    {Reason::http_status, "HTTP ", nullptr},
    {Reason::transfer_error, "", nullptr},
    {Reason::wrong_resume, "server resumed at the wrong place", "ui_launcher_reason_wrong_resume"},
    {Reason::hash_mismatch, "the file does not match the catalogue", "ui_launcher_reason_hash_mismatch"},
    {Reason::catalogue_signature, "catalogue refused: ", "ui_launcher_reason_catalogue_signature"},
    {Reason::cannot_write_file, "cannot write the file", "ui_launcher_reason_cannot_write_file"},
    {Reason::not_enough_space, "not enough disk space", "ui_launcher_reason_not_enough_space"},
    {Reason::disk_full, "disk full", "ui_launcher_reason_disk_full"},
    {Reason::cannot_write_mod, "cannot write the mod's files", "ui_launcher_reason_cannot_write_mod"},
    {Reason::lock_file, "cannot create the download's lock file: ", nullptr},
    {Reason::lock_refused, "cannot lock the download's lock file: ", nullptr},
    {Reason::not_a_zip, "not a zip archive", "ui_launcher_reason_not_zip"},
    {Reason::damaged_archive, "damaged archive", "ui_launcher_reason_damaged_archive"},
    {Reason::unsafe_path, "unsafe path in archive", "ui_launcher_reason_unsafe_path"},
    {Reason::unsupported_entry, "unsupported entry in archive", "ui_launcher_reason_unsupported_entry"},
    {Reason::encrypted_archive, "encrypted archive", "ui_launcher_reason_encrypted_archive"},
    {Reason::conflicting_names, "conflicting names in archive", "ui_launcher_reason_conflicting_names"},
    {Reason::cancelled, "cancelled", nullptr},
    {Reason::other_launcher, "already running in another launcher", "ui_launcher_reason_other_launcher"},
    {Reason::cannot_start, "cannot start a transfer", "ui_launcher_reason_cannot_start"},
    {Reason::installation_failed, "installation failed", "ui_launcher_reason_installation_failed"},
    {Reason::cannot_disable, "cannot disable ", nullptr},
    {Reason::managed_elsewhere, kManagedElsewhereReason, "ui_launcher_mods_managed_elsewhere"},
    {Reason::game_running, kGameRunningReason, "ui_launcher_game_running_refused"},
    {Reason::other, "", nullptr},
};

// A linear scan of the table. A reason absent from it falls back to the first row, which has empty
// words and no key, so only the detail is shown.
const ReasonRow& RowOf(Reason reason) {
    for (const ReasonRow& row : kReasons)
        if (row.reason == reason) return row;
    return kReasons[0];
}

}  // namespace

// The words end where the detail begins. Example: Why{http_status, "404"} gives "HTTP 404", and
// Why{cannot_disable, "Weather"} gives "cannot disable Weather".
std::string ReasonWords(const Why& why) { return RowOf(why.reason).words + why.detail; }

// nullptr marks the reasons whose player text needs the detail, such as an HTTP status or the
// system's words.
const char* ReasonTextKey(Reason reason) { return RowOf(reason).key; }

std::string ReasonText(const Why& why) {
    const char* key = ReasonTextKey(why.reason);
    // When a key exists, the detail is dropped from the player's text. For example,
    // catalogue_signature's detail reaches the log through ReasonWords but not the screen.
    return key ? LookupText(key) : ReasonWords(why);
}

// The quotes make empty words visible: a Why with no reason and no detail prints as "".
std::ostream& operator<<(std::ostream& out, const Why& why) { return out << '"' << ReasonWords(why) << '"'; }
