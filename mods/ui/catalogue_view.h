#pragma once
// The catalogue view of the mods manager: downloadable mods with previews,
// live progress and the details pane.
#include "mods/catalogue.h"

#include <imgui.h>

#include <string>
#include <string_view>
#include <vector>

struct CatalogueViewState {
    bool shown = false;      // the catalogue view is shown instead of the installed view
    int selected_mod = -1;   // position in catalogue of the entry whose details show
    bool show_details = false;  // set by the first click on a catalogue row
};
extern CatalogueViewState catalogue_view;

// Draws the view for one frame (inside DrawModsManager).
void DrawCatalogue();

// The busy indicator: an arc turning around a fixed origin, one layout item.
void DrawSpinner(float radius, ImU32 colour);

// What the list draws, in order: group headings with their separators, and
// the rows. Worked out from the list as sorted for the frame.
struct CatalogueLine {
    enum Kind { kDoubleSeparator, kHeading, kSeparator, kRow };
    Kind kind;
    int index;  // the row's entry; for a heading, the entry whose parent_mod it names
};
// With a filter, only the entries it keeps are laid out (those whose name,
// author or group contains the text, in any letter case; an empty filter
// keeps every entry), and a heading only for a group that keeps at least one.
std::vector<CatalogueLine> CatalogueLayout(const std::vector<DownloadManager::DownloadableMod>& mods,
                                           const std::string& filter = std::string());

// Text folded for a search that ignores letter case: ASCII, Latin-1,
// Latin Extended-A, Greek and Cyrillic capitals become small letters; other
// code points and bytes that are not UTF-8 stay as they are.
std::string FoldForSearch(std::string_view text);

// The text of the filter field above the list (kept while the launcher runs).
std::string CatalogueFilter();
void SetCatalogueFilter(const std::string& text);

// Stable sort by parent_mod in byte order, so positions keep still between frames.
void SortCatalogue(std::vector<DownloadManager::DownloadableMod>& mods);

// Of a download's record: received / announced of the live transfer (0
// without a positive length), and (step - 1) / steps of the installation
// capped at 1 (0 without entries).
float DownloadFraction(const DownloadManager::DownloadRecord& job);
float InstallFraction(const DownloadManager::DownloadRecord& job);

// The row rounds ("%.0f%%"); the details overlays cut to a whole number.
std::string RowPercentText(float fraction);
std::string DownloadOverlay(float fraction);
std::string InstallOverlay(float fraction, int current_entry, int entry_count);

// The line under a running transfer's bar: bytes done of the total, the
// smoothed speed and the time left (the parts that are known so far).
std::string TransferDetailsText(long long received, long long announced, long long bytes_per_second);
// A byte count for the player ("512 KB", "12.3 MB").
std::string ByteCountText(long long bytes);
// "retrying in N s", and the failure note with its reason.
std::string RetryText(int seconds);
std::string FailureText(const Why& reason);

// "update available: v1.2 → v1.3" for the row and the details pane.
std::string UpdateNoticeText(const std::string& recorded_version, const std::string& catalogue_version);

// The download button's work for the entry at `index`: refused while its task
// runs or when there is no such entry. For an entry with an update available
// it is the update button's: the new version replaces the installed one.
bool StartCatalogueDownload(int index);

// The cancel button's work for the entry at `index`.
void CancelCatalogueDownload(int index);

// Creates an empty registry file when none can be read; never replaces one.
void EnsureRegistryFile();
