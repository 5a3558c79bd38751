// Index of this file:
// [SECTION] Layout and fractions
// [SECTION] Widgets
// [SECTION] The view
#include "mods/ui/catalogue_view.h"

#include "config/localisation.h"
#include "core/game_paths.h"
#include "core/running_engine.h"
#include "mods/download_manager.h"
#include "mods/game_folder_lock.h"
#include "mods/registry.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/session.h"
#include "platform/ui_probe.h"
#include "ui/navigation.h"
#include "ui/on_screen_keyboard.h"
#include "ui/preview.h"
#include "ui/style.h"
#include "ui/window.h"
#include "ui/scale.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

using DownloadManager::catalogue;
using DownloadManager::DownloadableMod;
using DownloadManager::DownloadRecord;
using DownloadManager::DownloadStage;
using DownloadManager::ModStatus;

// The view's state shared with the rest of the launcher: `shown` is cleared by the back button,
// and `selected_mod` and `show_details` are set by a clicked or picked row and read at the end of
// DrawCatalogue. The session part below resets all of it to the defaults.
CatalogueViewState catalogue_view;

namespace {

// A session starts with the catalogue view closed.
const Session::Part part("mods/ui/catalogue_view", Session::Stage::State, [] { catalogue_view = CatalogueViewState{}; });

// The colour of a parent mod's heading line in the list.
const ImVec4 kHeadingColour(0.3f, 0.8f, 1.0f, 1.0f);
// The progress bar's fill and background, pushed around every bar that DrawProgressBar draws.
const ImVec4 kBarFill(0.3f, 0.8f, 1.0f, 0.7f);
const ImVec4 kBarBackground(0.1f, 0.2f, 0.3f, 0.5f);
// Used for the retry countdown, the update notice and the waiting-for-game line alike.
const ImVec4 kRetryColour(1.0f, 0.8f, 0.3f, 1.0f);

// A localised string converted with ToUtf8 for ImGui. The text builders below return LookupText
// unconverted, so their callers wrap them in ToUtf8 instead.
std::string Text(const char* key) { return ToUtf8(LookupText(key)); }

// Edited in place by ImGui's InputText: 255 bytes and a terminator, which is also the limit
// SetCatalogueFilter cuts to.
char filter_text[256] = "";
// The catalogue list whose previews the cache holds: a new list replaces
// the preview files, so the cache starts afresh.
unsigned long previews_of_generation = 0;
// An entry picked with the keyboard or a controller hands the focus to its
// download button.
bool focus_start_button = false;

}  // namespace

// [SECTION] Layout and fractions

void SortCatalogue(std::vector<DownloadableMod>& mods) {
    // std::string compares through char_traits<char>, i.e. as unsigned bytes.
    std::stable_sort(mods.begin(), mods.end(),
                     [](const DownloadableMod& a, const DownloadableMod& b) { return a.parent_mod < b.parent_mod; });
}

namespace {

// Encodes one code point in one to four bytes by its range. For example 0x416 gives 0xC0|0x10 =
// 0xD0, then 0x80|0x16 = 0x96. Callers pass points that DecodeUtf8 produced or that FoldCodePoint
// mapped from them.
void AppendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Maps a capital to its small letter for ASCII, Latin-1, Latin Extended-A, Greek and parts of
// Cyrillic. Any other code point comes back unchanged, so the search ignores letter case only in
// these scripts.
unsigned FoldCodePoint(unsigned cp) {
    if (cp >= 'A' && cp <= 'Z') return cp + 0x20;
    if (cp < 0xC0) return cp;
    // Reached only from 0xC0 on, so this covers 0xC0..0xDE. 0xD7 is skipped because it is the
    // multiplication sign, not a letter.
    if (cp <= 0xDE && cp != 0xD7) return cp + 0x20;                        // Latin-1
    if (cp >= 0x100 && cp <= 0x17F) {                                       // Latin Extended-A
        const bool odd_capitals = (cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E);
        // These have no small-letter partner in the pairing below, so they stay as they are.
        if (cp == 0x130 || cp == 0x138 || cp == 0x149 || cp == 0x17F) return cp;
        // Its small letter lies outside the block, at 0xFF.
        if (cp == 0x178) return 0xFF;
        // Most pairs here have an even capital, so 0x100 becomes 0x101 while 0x101 stays. In the
        // two odd-capital ranges, 0x139 becomes 0x13A while 0x13A stays.
        return odd_capitals ? (cp % 2 ? cp + 1 : cp) : (cp % 2 ? cp : cp + 1);
    }
    // 0x3A2 is excluded because no capital sits there; each other capital is 0x20 below its small
    // letter.
    if (cp >= 0x391 && cp <= 0x3AB && cp != 0x3A2) return cp + 0x20;       // Greek
    // This block's small letters lie 0x50 higher, so 0x400 becomes 0x450.
    if (cp >= 0x400 && cp <= 0x40F) return cp + 0x50;                       // Cyrillic Ѐ..Џ
    if (cp >= 0x410 && cp <= 0x42F) return cp + 0x20;                       // Cyrillic А..Я
    // In these ranges capitals are even and their small letters follow them, so only an even point
    // moves.
    const bool even_pairs = (cp >= 0x460 && cp <= 0x481) || (cp >= 0x48A && cp <= 0x4BF) || (cp >= 0x4D0 && cp <= 0x52F);
    if (even_pairs && cp % 2 == 0) return cp + 1;                          // Cyrillic pairs
    // Here the capitals are odd, so 0x4C1 becomes 0x4C2.
    if (cp >= 0x4C1 && cp <= 0x4CE && cp % 2 == 1) return cp + 1;
    return cp;
}

}  // namespace

// Decodes each UTF-8 sequence, folds it and encodes it again, so the filter and the catalogue
// fields compare in one form. The example "ЖУК" becomes "жук" before `find` runs.
std::string FoldForSearch(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        const size_t len = DecodeUtf8(text, i, cp);
        if (len == 0) {
            // A byte that starts no valid sequence is copied unchanged. The output stays
            // comparable, and the loop always advances by at least one byte.
            out += text[i++];  // not UTF-8: the byte stands for itself
            continue;
        }
        AppendUtf8(out, FoldCodePoint(cp));
        i += len;
    }
    return out;
}

namespace {
// An empty filter keeps every entry. Otherwise the folded filter must occur inside the folded
// name, author or parent mod. All three are folded again on every call, which happens once per
// entry per frame.
bool KeepsFolded(const DownloadableMod& mod, const std::string& folded) {
    if (folded.empty()) return true;
    return FoldForSearch(mod.name).find(folded) != std::string::npos ||
           FoldForSearch(mod.author).find(folded) != std::string::npos ||
           FoldForSearch(mod.parent_mod).find(folded) != std::string::npos;
}
}  // namespace

// Turns the filtered catalogue into the lines the list draws. Entries are grouped by runs of equal
// `parent_mod`, which works because the caller sorts first. Each named group gets a heading and a
// separator, each row but the last gets a separator, and a change of group after an earlier one
// gets a double separator.
std::vector<CatalogueLine> CatalogueLayout(const std::vector<DownloadableMod>& mods, const std::string& filter) {
    const std::string folded = FoldForSearch(filter);
    std::vector<int> shown;
    shown.reserve(mods.size());
    for (int k = 0; k < static_cast<int>(mods.size()); ++k)
        if (KeepsFolded(mods[k], folded)) shown.push_back(k);

    std::vector<CatalogueLine> lines;
    // The pointer aims into `mods`, which the loop never changes, so it stays valid for the whole
    // layout.
    const std::string* group = nullptr;  // nullptr stands for the empty group
    bool first = true;
    const size_t count = shown.size();
    for (size_t n = 0; n < count; ++n) {
        const int k = shown[n];
        const std::string& parent = mods[k].parent_mod;
        // For example, shown entries with parents "X" and "Y" give: heading X, separator, row,
        // separator, then double separator, heading Y, separator, row. Leading entries with an
        // empty parent change no group, so the first named group that follows them gets no double
        // separator.
        if (group ? parent != *group : !parent.empty()) {
            group = &parent;
            if (!first) {
                lines.push_back({CatalogueLine::kDoubleSeparator, k});
            }
            if (!parent.empty()) {
                lines.push_back({CatalogueLine::kHeading, k});
                lines.push_back({CatalogueLine::kSeparator, k});
            }
            first = false;
        }
        lines.push_back({CatalogueLine::kRow, k});
        // No separator follows the last shown row.
        if (n + 1 < count) lines.push_back({CatalogueLine::kSeparator, k});
    }
    return lines;
}

// Zero while the length is unknown (announced 0). The result is not clamped, so 3 MiB received of
// 12 gives 0.25, and more than announced gives above 1.
float DownloadFraction(const DownloadRecord& job) {
    const long long announced = job.bytes_announced;
    if (announced <= 0) return 0.0f;
    return static_cast<float>(static_cast<double>(job.bytes_received) / static_cast<double>(announced));
}

// `step` counts the entry being installed from 1, so the completed entries are step − 1. For
// example step 3 of 4 gives 0.5. The result is clamped at 1.
float InstallFraction(const DownloadRecord& job) {
    const int count = job.steps;
    if (count < 1) return 0.0f;
    return std::min(1.0f, static_cast<float>(job.step - 1) / static_cast<float>(count));
}

// Rounds to the nearest percent, so 0.996 shows "100%" in the row. The overlays use CutPercent
// instead and would show 99 for the same value.
std::string RowPercentText(float fraction) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f%%", fraction * 100.0f);
    return buf;
}

namespace {
// Cuts toward zero, so 0.999 gives 99. The clamp keeps the double inside the range of `long long`
// before the cast.
long long CutPercent(float fraction) {
    // Not clamped: a server that sends more than it announced shows above 100.
    const double percent = std::trunc(static_cast<double>(fraction * 100.0f));
    return static_cast<long long>(std::clamp(percent, -1e15, 1e15));
}
}  // namespace

// The text is still in LookupText's form; DrawProgressBar converts the overlay with ToUtf8.
std::string DownloadOverlay(float fraction) {
    return LookupText("ui_launcher_downloading") + " " + std::to_string(CutPercent(fraction)) + "%";
}

// The entry number is widened before subtracting 1 so the subtraction cannot overflow `int`. Step
// 3 of 10 reads "2/10", meaning two entries done.
std::string InstallOverlay(float fraction, int current_entry, int entry_count) {
    return LookupText("ui_launcher_installing") + " " + std::to_string(CutPercent(fraction)) + "% (" +
           std::to_string(static_cast<long long>(current_entry) - 1) + "/" + std::to_string(entry_count) + " " +
           LookupText("ui_launcher_pb_files");
}

// Divides by 1024 up to gigabytes, and a negative count shows as 0. Bytes and kilobytes are shown
// whole, megabytes and gigabytes with one decimal. For example 5 767 168 bytes gives 5.5 and the
// MB unit.
std::string ByteCountText(long long bytes) {
    const char* units[] = {"ui_launcher_unit_b", "ui_launcher_unit_kb", "ui_launcher_unit_mb", "ui_launcher_unit_gb"};
    double value = static_cast<double>(std::max(0LL, bytes));
    int unit = 0;
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, unit >= 2 ? "%.1f" : "%.0f", value);
    return std::string(buf) + " " + LookupText(units[unit]);
}

// The time left is the rest divided by the speed, rounded up. For example 1000 bytes left at 300/s
// gives 3 remainder 100, which shows 4 s. Without a speed above zero, neither the speed nor the
// time appears.
std::string TransferDetailsText(long long received, long long announced, long long bytes_per_second) {
    std::string text = ByteCountText(received);
    if (announced > 0) text += " " + LookupText("ui_launcher_of") + " " + ByteCountText(announced);
    if (bytes_per_second > 0) {
        text += " | " + ByteCountText(bytes_per_second) + LookupText("ui_launcher_per_second");
        if (announced > received) {
            const long long rest = announced - received;
            const long long left = rest / bytes_per_second + (rest % bytes_per_second != 0);
            text += " | " + std::to_string(left) + " " + LookupText("ui_launcher_unit_s") + " " +
                    LookupText("ui_launcher_time_left");
        }
    }
    return text;
}

// The number of seconds comes from the job's `retry_in_s` countdown.
std::string RetryText(int seconds) {
    return LookupText("ui_launcher_retrying_in") + " " + std::to_string(seconds) + " " + LookupText("ui_launcher_unit_s");
}

// A localised prefix followed by the reason's own text from ReasonText.
std::string FailureText(const Why& reason) {
    return LookupText("ui_launcher_download_failed") + " " + ReasonText(reason);
}

// Both versions get a "v" prefix, around the localised arrow.
std::string UpdateNoticeText(const std::string& recorded_version, const std::string& catalogue_version) {
    return LookupText("ui_launcher_update_available") + " v" + recorded_version + " " +
           LookupText("ui_launcher_update_arrow") + " v" + catalogue_version;
}

// An index outside the current catalogue starts nothing and returns false. Indexes are positions
// in the list as DrawCatalogue sorted it this frame.
bool StartCatalogueDownload(int index) {
    if (index < 0 || index >= static_cast<int>(catalogue.size())) return false;
    return DownloadManager::StartEntryDownload(catalogue[index]);
}

// Asks the entry's job to stop through its status; an out-of-range index does nothing.
void CancelCatalogueDownload(int index) {
    if (index < 0 || index >= static_cast<int>(catalogue.size())) return;
    DownloadManager::RequestCancel(*catalogue[index].status);
}

std::string CatalogueFilter() { return filter_text; }

// Text longer than 255 bytes is cut, and that may split a UTF-8 sequence. FoldForSearch then
// copies the leftover bytes unchanged.
void SetCatalogueFilter(const std::string& text) {
    const size_t n = std::min(text.size(), sizeof filter_text - 1);
    text.copy(filter_text, n);
    filter_text[n] = '\0';
}

// Called on each frame of the view. It does nothing while the registry exists or another launcher
// manages the mods; otherwise it creates the registry empty.
void EnsureRegistryFile() {
    if (FileExists(kRegistryPath) || ModsManagedElsewhere()) return;
    // "x": a registry a finishing download has just renamed into place is
    // never truncated.
    if (std::FILE* f = std::fopen(ToFsPath(kRegistryPath).c_str(), "wx")) std::fclose(f);
}

// [SECTION] Widgets

namespace {

// The spinner's arc around `centre`, turning with ImGui's clock.
void DrawSpinnerAt(ImDrawList* draw, ImVec2 centre, float radius, ImU32 colour) {
    // The path is cleared before and after, so the draw list's shared path holds no points from
    // elsewhere and keeps none of these.
    draw->PathClear();
    const double t = ImGui::GetTime();
    const float s = std::sin(static_cast<float>(t * 1.8));
    // The arc's start moves back and forth with |sin(1.8t)| over 25/30 of a turn while its end
    // stays fixed, so the arc grows and shrinks as it turns.
    const float start = std::fabs(s * 25.0f);
    const float a_min = IM_PI * 2.0f * start / 30.0f;
    const float a_max = 5.654867f;
    for (int i = 0; i < 30; ++i) {
        const float a = a_min + (static_cast<float>(i) / 30.0f) * (a_max - a_min);
        // The whole arc also rotates by 8 radians per second of ImGui's clock.
        const float phi = static_cast<float>(a + t * 8.0);
        draw->PathLineTo(ImVec2(centre.x + std::cos(phi) * radius, centre.y + std::sin(phi) * radius));
    }
    // The polyline is drawn open, with flags none, so the two ends of the arc stay apart.
    draw->AddPolyline(draw->_Path.Data, draw->_Path.Size, colour, ImDrawFlags_None, Px(2));
    draw->PathClear();
}

}  // namespace

// Reserves an item 2r wide and 2(r + frame padding) high, so it lines up with framed widgets on
// the same line. A clipped item draws nothing.
void DrawSpinner(float radius, ImU32 colour) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return;
    ImGuiContext& g = *GImGui;
    const ImGuiID id = window->GetID("##spinner");
    const ImVec2 pos = window->DC.CursorPos;
    const float pad = g.Style.FramePadding.y;
    const ImVec2 size(radius * 2.0f, (radius + pad) * 2.0f);
    const ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
    ImGui::ItemSize(size, pad);
    if (!ImGui::ItemAdd(bb, id)) return;

    DrawSpinnerAt(window->DrawList, ImVec2(pos.x + radius, pos.y + radius + pad), radius, colour);
}

namespace {

// Draws an entry's picture in a square of the given side. The texture is loaded through a cache
// keyed by file, and a picture still arriving gets a spinner over its placeholder.
void DrawPreview(const std::string& id, float side) {
    // A row scrolled out of the list needs its space, not its picture: the
    // cache lookup (a stat of the file) is skipped.
    if (id.empty() || !ImGui::IsRectVisible(ImVec2(side, side))) {
        ImGui::Dummy(ImVec2(side, side));
        return;
    }
    // `preview_texture` is shared by every preview. It is cleared first so one row never draws the
    // previous row's picture; left null, the Image call shows the placeholder.
    preview_texture = nullptr;
    // Until this load has the file whole the placeholder is drawn; an id that
    // is not a plain file name never becomes a path to open.
    const bool plain = DownloadManager::IsPlainFileName(id);
    // LoadPreviewTexture sets `preview_texture` when it has the picture. The id is joined into a
    // path only after the plain-name check.
    if (plain && DownloadManager::PreviewReady(id)) LoadPreviewTexture("LauncherFiles\\ModsManager\\" + id + ".dds");
    ImGui::Image(preview_texture, ImVec2(side, side), ImVec2(0, 0), ImVec2(1, 1), ImVec4(1, 1, 1, 1), ImVec4(0, 0, 0, 0));
    // A picture the running load still brings (or that is still being
    // decoded) turns a spinner over its placeholder, and the frames keep
    // coming until it is drawn.
    if (plain && !preview_texture && DownloadManager::CatalogueLoadRunning()) {
        KeepAnimating();
        const ImVec2 min = ImGui::GetItemRectMin();
        DrawSpinnerAt(ImGui::GetWindowDrawList(), ImVec2(min.x + side / 2, min.y + side / 2), side / 6,
                      ImGui::GetColorU32(ImGuiCol_ButtonHovered));
        if (ProbeActive()) ProbeItem("catalogue.preview_loading." + id);
    }
}

// Every bar keeps frames coming, because its value changes without input. The overlay is converted
// to UTF-8 here.
void DrawProgressBar(float fraction, const std::string& overlay, float width) {
    KeepAnimating();
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, Px(4));
    ImGui::PushStyleColor(ImGuiCol_PlotHistogram, kBarFill);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, kBarBackground);
    ImGui::ProgressBar(fraction, ImVec2(width, Px(24)), ToUtf8(overlay).c_str());
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar();
}

// The atlas's first font, used for the entry names.
ImFont* DefaultFont() { return ImGui::GetIO().Fonts->Fonts[0]; }

// Draws one list row: the preview, then a text group with name, author, version, state lines and,
// while a job runs, a percentage with a spinner. The job is snapshotted once so all lines of this
// frame agree.
void DrawRow(int k) {
    const DownloadableMod& mod = catalogue[k];
    const ModStatus& status = *mod.status;
    const DownloadRecord job = status.job.Snapshot();  // what this frame draws of the download
    const bool active = JobActive(job.phase);
    ImGui::BeginGroup();
    DrawPreview(mod.id, Px(64));
    ImGui::SameLine(0, Px(8));
    ImGui::BeginGroup();
    ImGui::PushFont(DefaultFont());
    ImGui::TextUnformatted(mod.name.c_str());
    ImGui::PopFont();

    ImGui::PushStyleColor(ImGuiCol_Text, kGreyText);
    ImGui::PushFont(SmallFont);
    ImGui::Text("%s %s | v%s", Text("ui_launcher_mod_authors").c_str(), mod.author.c_str(), mod.version.c_str());
    if (DownloadManager::DownloadedNow(status, job))
        ImGui::TextColored(kDoneColour, "%s", Text("ui_launcher_already_download").c_str());
    if (DownloadManager::UpdateAvailable(mod)) {
        const std::string notice = UpdateNoticeText(status.recorded_version, mod.version);
        ImGui::TextColored(kRetryColour, "%s", ToUtf8(notice).c_str());
        if (ProbeActive()) ProbeItem("catalogue.update_notice." + mod.id, notice);
    }
    // A retry countdown is shown only while the job runs; a failure is shown only once the job has
    // failed with a reason.
    if (job.retry_in_s > 0 && active) {
        ImGui::TextColored(kRetryColour, "%s", ToUtf8(RetryText(job.retry_in_s)).c_str());
    } else if (job.phase == JobPhase::failed && job.failure) {
        ImGui::TextColored(kFailureColour, "%s", ToUtf8(FailureText(job.failure)).c_str());
    }
    ImGui::PopFont();
    ImGui::PopStyleColor();

    const bool transferring = active && job.stage == DownloadStage::transferring;
    if (transferring || (active && job.stage == DownloadStage::installing)) {
        const float fraction = transferring ? DownloadFraction(job) : InstallFraction(job);
        KeepAnimating();  // the percentage and the spinner move without input
        // Places the percentage about 50 scaled pixels before the right edge of the space left.
        ImGui::SameLine(ImGui::GetContentRegionAvail().x - Px(50));
        ImGui::BeginGroup();
        ImGui::TextUnformatted(RowPercentText(fraction).c_str());
        ImGui::SameLine();
        DrawSpinner(Px(6), ImGui::GetColorU32(ImGuiCol_ButtonHovered));
        ImGui::EndGroup();
    }
    ImGui::EndGroup();
    // Taken right after the inner group ends, so the click and the navigation spot cover the text
    // group only, not the preview beside it.
    const bool clicked = ImGui::IsItemClicked();
    // The row as one stop for the keyboard and a controller; it draws
    // nothing for the mouse.
    const bool picked = NavSpot(("##row" + mod.id).c_str(), ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    if (ProbeActive()) ProbeItem("catalogue.row." + mod.id);
    if (clicked || picked) {
        catalogue_view.selected_mod = k;
        catalogue_view.show_details = true;
        // Only a keyboard or controller pick moves the focus on to the details pane's button; a
        // mouse click leaves it.
        focus_start_button = picked;
    }
    ImGui::EndGroup();
}

// A running job's bar leaves room for its cancel button on the same line.
void DrawBarWithCancel(int index, const DownloadRecord& job, float fraction, const std::string& overlay) {
    // Leaves 110 scaled pixels on the line: 100 for the cancel button and the rest for spacing.
    ImGui::PushItemWidth(-Px(110));
    DrawProgressBar(fraction, overlay, ImGui::CalcItemWidth());
    ImGui::PopItemWidth();
    if (ProbeActive()) ProbeItem("catalogue.progress", overlay);
    ImGui::SameLine();
    // Pressed once, the job is on its way out: no second press.
    ImGui::BeginDisabled(job.cancel_requested);
    const std::string caption = Text("ui_launcher_cancel");
    const bool cancel = ImGui::Button(caption.c_str(), FitCaption(caption.c_str(), Px(ImVec2(100, 24))));
    ImGui::EndDisabled();
    if (ProbeActive()) ProbeControl("catalogue.cancel", caption);
    if (cancel) CancelCatalogueDownload(index);
}

// The download (or update) button of the details pane, waiting while
// another launcher manages the mods, and the last failure under it.
void DrawStartButton(int index, const char* caption_key, const char* probe, const DownloadRecord& job) {
    const bool elsewhere = ModsManagedElsewhere();
    ImGui::BeginDisabled(elsewhere);
    const std::string caption = Text(caption_key);
    const bool pressed = ImGui::Button(caption.c_str(), FitCaption(caption.c_str(), Px(ImVec2(100, 24))));
    ImGui::EndDisabled();
    // A pick made with the keyboard or a controller in DrawRow is consumed by the first button
    // drawn after it, then cleared.
    if (focus_start_button) NavFocusLastItem();
    focus_start_button = false;
    if (ProbeActive()) ProbeControl(probe, caption, elsewhere ? "disabled" : "");
    if (pressed) StartCatalogueDownload(index);
    // Only a failed job with a reason gets the failure line under the button.
    if (job.phase != JobPhase::failed || !job.failure) return;
    const std::string text = FailureText(job.failure);
    ImGui::TextColored(kFailureColour, "%s", ToUtf8(text).c_str());
    if (ProbeActive()) ProbeItem("catalogue.failure", text);
}

// A catalogue refused for its signature: the list below is the last one
// that checked out, and the line says so.
void DrawCatalogueRefusal() {
    const Why refused = DownloadManager::CatalogueLoadState().refused;
    if (!refused) return;
    const std::string text = ToUtf8(ReasonText(refused));
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextColored(kRefusedColour, "%s", text.c_str());
    ImGui::PopTextWrapPos();
    if (ProbeActive()) ProbeItem("catalogue.refused", text);
}

// Shows the first case that holds, in this order: transfer, install, any other running job, update
// available, already downloaded, and otherwise the download button. Update comes before
// downloaded, so an outdated entry offers its update.
void DrawStatusArea(int index) {
    const ModStatus& status = *catalogue[index].status;
    const DownloadRecord job = status.job.Snapshot();  // what this frame draws of the download
    const bool active = JobActive(job.phase);
    ImGui::BeginGroup();
    if (active && job.stage == DownloadStage::transferring) {
        const float fraction = DownloadFraction(job);
        // An entry with mirrors says which host serves it now.
        DrawBarWithCancel(index, job, fraction, DownloadOverlay(fraction) + (job.host.empty() ? "" : " (" + job.host + ")"));
        // Waiting for the game outranks the retry countdown, which outranks the byte counts.
        if (job.waiting_for_game) {
            const std::string text = LookupText("ui_launcher_waiting_for_game");
            ImGui::TextColored(kRetryColour, "%s", ToUtf8(text).c_str());
            if (ProbeActive()) ProbeItem("catalogue.waiting_for_game", text);
        } else if (job.retry_in_s > 0) {
            const std::string text = RetryText(job.retry_in_s);
            ImGui::TextColored(kRetryColour, "%s", ToUtf8(text).c_str());
            if (ProbeActive()) ProbeItem("catalogue.retrying", text);
        } else {
            const std::string text = TransferDetailsText(job.bytes_received, job.bytes_announced, job.bytes_per_second);
            ImGui::TextUnformatted(ToUtf8(text).c_str());
            if (ProbeActive()) ProbeItem("catalogue.transfer_details", text);
        }
    } else if (active && job.stage == DownloadStage::installing) {
        const float fraction = InstallFraction(job);
        DrawBarWithCancel(index, job, fraction, InstallOverlay(fraction, job.step, job.steps));
    } else if (active) {
        // The job is still probing for volumes: no transfer to measure yet,
        // but a second press would start a second job on the same files.
        DrawBarWithCancel(index, job, 0.0f, DownloadOverlay(0.0f));
    } else if (DownloadManager::UpdateAvailable(catalogue[index])) {
        const std::string notice = UpdateNoticeText(status.recorded_version, catalogue[index].version);
        ImGui::TextColored(kRetryColour, "%s", ToUtf8(notice).c_str());
        if (ProbeActive()) ProbeItem("catalogue.details_update_notice", notice);
        DrawStartButton(index, "ui_launcher_update", "catalogue.update", job);
    } else if (DownloadManager::DownloadedNow(status, job)) {
        ImGui::TextColored(kDoneColour, "%s", Text("ui_launcher_already_download").c_str());
    } else {
        DrawStartButton(index, "ui_launcher_download", "catalogue.download", job);
    }
    ImGui::EndGroup();
}

// A fixed-height child holding the picture, the texts and the status area beside it, with the
// description below.
void DrawDetails(int index) {
    const DownloadableMod& mod = catalogue[index];
    ImGui::BeginChild("##mod_details", ImVec2(0, Px(180)), true, ImGuiWindowFlags_NavFlattened);
    ImGui::BeginGroup();
    DrawPreview(mod.id, Px(96));
    ImGui::EndGroup();
    ImGui::SameLine(0, Px(16));
    ImGui::BeginGroup();
    ImGui::PushFont(DefaultFont());
    ImGui::TextUnformatted(mod.name.c_str());
    ImGui::PopFont();
    ImGui::PushStyleColor(ImGuiCol_Text, kGreyText);
    ImGui::PushFont(SmallFont);
    ImGui::Text("by %s | v%s", mod.author.c_str(), mod.version.c_str());
    DrawStatusArea(index);
    ImGui::PopFont();
    ImGui::PopStyleColor();
    ImGui::EndGroup();

    ImGui::PushFont(SmallFont);
    ImGui::TextWrapped("%s", Text("ui_launcher_mod_descr").c_str());
    ImGui::TextWrapped("%s", mod.description.c_str());
    ImGui::PopFont();
    ImGui::EndChild();
    // Clears a pick that DrawStatusArea drew no button for, so it cannot move the focus on a later
    // frame.
    focus_start_button = false;  // no button to take it (a job runs, or it is downloaded)
}

}  // namespace

// [SECTION] The view

void DrawCatalogue() {
    // Draws the whole view. It first makes sure the registry file exists and drops cached previews
    // once the catalogue generation has changed, then draws the header, the filter, the list or
    // its spinner, and the selected entry's details.
    EnsureRegistryFile();
    // A new catalogue list replaces the preview files, so the cached textures are dropped once per
    // generation.
    if (previews_of_generation != DownloadManager::catalogue_generation) {
        DropPreviewCache();
        previews_of_generation = DownloadManager::catalogue_generation;
    }

    const std::string back_caption = Text("ui_launcher_back");
    const bool back = ImGui::Button(back_caption.c_str(), FitCaption(back_caption.c_str(), Px(ImVec2(100, 30))));
    if (ProbeActive()) ProbeControl("catalogue.back", back_caption);
    if (back) catalogue_view.shown = false;
    // Pressed by navigation: the focus goes to the installed view's first item.
    if (back && ActivatedByNavigation()) RequestNavFocus(NavColumn::Right, true);
    ImGui::SameLine();
    ImGui::TextUnformatted(Text("ui_launcher_available_mods").c_str());
    // The list has arrived but the load still runs, which means pictures are still on their way.
    if (!DownloadManager::CatalogueListPending() && DownloadManager::CatalogueLoadRunning()) {
        // The list is here and its pictures are still arriving: a small
        // spinner beside the title says so until the load has ended.
        ImGui::SameLine();
        KeepAnimating();
        DrawSpinner(Px(6), ImGui::GetColorU32(ImGuiCol_ButtonHovered));
        if (ProbeActive()) ProbeItem("catalogue.previews_loading");
    }

    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::InputTextWithHint("##catalogue_filter", Text("ui_launcher_mods_search").c_str(), filter_text, sizeof filter_text);
    NavTextField();
    AskForKeyboardWhenFocused();
    if (ProbeActive()) ProbeItem("catalogue.filter", filter_text);
    DrawCatalogueRefusal();

    // Read after the header, and used both for the list and to decide whether details are drawn.
    const bool pending = DownloadManager::CatalogueListPending();
    ImGui::BeginChild("##mods_list", ImVec2(0, Px(250)), true, ImGuiWindowFlags_NavFlattened);
    if (ProbeActive()) ProbeRect("catalogue.list", ImGui::GetWindowPos(),
              ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowSize().x, ImGui::GetWindowPos().y + ImGui::GetWindowSize().y));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, Px(ImVec2(8, 4)));
    if (pending) {
        // The list is on its way; the old one is about to be replaced.
        KeepAnimating();
        DrawSpinner(Px(12), ImGui::GetColorU32(ImGuiCol_ButtonHovered));
        if (ProbeActive()) ProbeItem("catalogue.loading");
    } else {
        // Sorted in place on every frame. The sort is stable, so the order within a group and the
        // indexes held in `selected_mod` stay put until the list itself changes.
        SortCatalogue(catalogue);
        // The layout is rebuilt each frame from the filter as it is typed, so the list follows
        // each keystroke.
        for (const CatalogueLine& line : CatalogueLayout(catalogue, filter_text)) {
            switch (line.kind) {
            case CatalogueLine::kDoubleSeparator:
                ImGui::Separator();
                ImGui::Separator();
                break;
            case CatalogueLine::kHeading:
                ImGui::TextColored(kHeadingColour, "%s", catalogue[line.index].parent_mod.c_str());
                break;
            case CatalogueLine::kSeparator:
                ImGui::Separator();
                break;
            case CatalogueLine::kRow:
                DrawRow(line.index);
                break;
            }
        }
    }
    ImGui::PopStyleVar();
    ImGui::EndChild();

    // After a reload that shortened the list the position may name no entry.
    const int selected = catalogue_view.selected_mod;
    // Details appear only for a position the current list still has, and never while a new list is
    // pending.
    if (!pending && catalogue_view.show_details && selected >= 0 && selected < static_cast<int>(catalogue.size()))
        DrawDetails(selected);
}
