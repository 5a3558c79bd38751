#include "ui/navigation.h"

#include "platform/session.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Where the focus was in a column, to come back to it. Windows are kept by
// id: a new ImGui context (a test's) has windows of its own.
struct ColumnMemory {
    ImGuiID window_id = 0;  // the column's own child window
    ImGuiID nav_window_id = 0;  // the (flattened) window that held the item
    ImGuiID item = 0;
    ImRect rect_rel;
};

struct Navigation {
    ColumnMemory columns[2];
    NavColumn current = NavColumn::Left;
    // A focus move waiting for its column to be drawn; a session starts with
    // the left column's first item (the start button).
    bool request = true;
    NavColumn request_column = NavColumn::Left;
    bool request_first = true;
    // The last frame's end: something was active (a text field being edited,
    // a slider held), a popup or dialog was open.
    bool active_was = false;
    bool popup_was = false;
    // B or Escape in this frame: free for a dialog, taken, or neither (the
    // focus goes back to the left column).
    bool back = false;
    bool back_taken = false;
    bool back_blocked = false;
    // Sliders and drop-downs, text fields: drawn in this frame and the last.
    // (std::vector: ImGui's ImVector hands memcpy a null pointer when an
    // empty one is copied, as a new session's state is.)
    std::vector<ImGuiID> steppable, steppable_last, text_fields, text_fields_last;
    bool seeking_first = false;  // a column's first item is being looked for this frame
    // The press that showed the focus is still held: its repeats move nothing.
    bool showing_press_held = false;
    ImGuiID step_item = 0;
    int step = 0;
};

Navigation nav;
int tab_key = -1;  // io.KeysDown index of Tab, taken from ImGui's own use

const Session::Part part("ui/navigation", Session::Stage::State, [] { nav = Navigation{}; });

bool Enabled() {
    return GImGui && (GImGui->IO.ConfigFlags & (ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad));
}

int Index(NavColumn column) { return column == NavColumn::Left ? 0 : 1; }

bool Holds(const std::vector<ImGuiID>& ids, ImGuiID id) {
    return id != 0 && std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool Pressed(ImGuiNavInput input) { return ImGui::IsNavInputTest(input, ImGuiInputReadMode_Pressed); }

bool KeyPressed(int key) {
    const ImGuiIO& io = ImGui::GetIO();
    return key >= 0 && key < IM_ARRAYSIZE(io.KeysDown) && io.KeysDown[key] && io.KeysDownDuration[key] == 0.0f;
}

bool EnterPressed() {
    const ImGuiIO& io = ImGui::GetIO();
    return KeyPressed(io.KeyMap[ImGuiKey_Enter]) || KeyPressed(io.KeyMap[ImGuiKey_KeyPadEnter]);
}

// Any key or button of navigation went down in this frame (Alt is none: it
// reaches ImGui as a modifier, so Alt+Tab to another window shows nothing).
// A key or button of navigation is down (the stick left out: a worn one
// may never quite come back to rest).
bool AnyNavHeld() {
    const ImGuiIO& io = ImGui::GetIO();
    for (int i = 0; i < ImGuiNavInput_COUNT; ++i) {
        const bool stick = i >= ImGuiNavInput_LStickLeft && i <= ImGuiNavInput_LStickDown;
        if (!stick && io.NavInputs[i] > 0.0f) return true;
    }
    const auto down = [&io](int key) { return key >= 0 && key < IM_ARRAYSIZE(io.KeysDown) && io.KeysDown[key]; };
    return down(tab_key) || down(io.KeyMap[ImGuiKey_Enter]) || down(io.KeyMap[ImGuiKey_KeyPadEnter]);
}

bool AnyNavPress() {
    const ImGuiIO& io = ImGui::GetIO();
    for (int i = 0; i < ImGuiNavInput_COUNT; ++i)
        if (io.NavInputsDownDuration[i] == 0.0f) return true;
    return KeyPressed(tab_key) || EnterPressed();
}

void Reveal() {
    ImGuiContext& g = *GImGui;
    g.NavDisableHighlight = false;
    g.NavDisableMouseHover = true;
}

// LB, RB, Tab and Shift+Tab: the focus to a column.
void TakeColumnSwitch() {
    NavColumn to = nav.current;
    bool asked = false;
    if (Pressed(ImGuiNavInput_FocusPrev)) to = NavColumn::Left, asked = true;
    if (Pressed(ImGuiNavInput_FocusNext)) to = NavColumn::Right, asked = true;
    if (KeyPressed(tab_key)) {
        to = nav.current == NavColumn::Left ? NavColumn::Right : NavColumn::Left;
        asked = true;
    }
    if (!asked || GImGui->OpenPopupStack.Size > 0) return;
    if (GImGui->ActiveId != 0) ImGui::ClearActiveID();
    RequestNavFocus(to, false);
}

// Left or right on a focused slider or drop-down changes it instead of moving
// the focus.
void TakeStep() {
    ImGuiContext& g = *GImGui;
    if (!g.NavMoveSubmitted || g.ActiveId != 0 || !Holds(nav.steppable_last, g.NavId)) return;
    if (g.NavMoveDir != ImGuiDir_Left && g.NavMoveDir != ImGuiDir_Right) return;
    nav.step_item = g.NavId;
    nav.step = g.NavMoveDir == ImGuiDir_Left ? -1 : +1;
    ImGui::NavMoveRequestCancel();
}

// A, Space or Enter: on a text field it starts editing (ImGui leaves that to
// the keyboard's Enter alone); elsewhere Enter presses like Space.
void TakeActivation(bool highlight_was_visible) {
    ImGuiContext& g = *GImGui;
    if (!highlight_was_visible || g.ActiveId != 0 || g.NavId == 0) return;
    const bool activate = Pressed(ImGuiNavInput_Activate);
    const bool enter = EnterPressed();
    if (Holds(nav.text_fields_last, g.NavId) && (activate || enter)) {
        g.NavActivateId = g.NavActivateDownId = g.NavActivatePressedId = 0;  // a multi-line field is no child to enter
        g.NavActivateInputId = g.NavId;
        g.NavActivateFlags = ImGuiActivateFlags_PreferInput;
    } else if (enter) {
        g.NavActivateId = g.NavActivateDownId = g.NavActivatePressedId = g.NavId;
        g.NavActivateFlags = ImGuiActivateFlags_PreferTweak;
    }
}

// B or Escape: ends editing or holding first; otherwise it is the frame's
// "back" for a dialog or the column.
void TakeBack() {
    ImGuiContext& g = *GImGui;
    if (!Pressed(ImGuiNavInput_Cancel)) return;
    if (nav.active_was) {
        if (g.ActiveId != 0) ImGui::ClearActiveID();  // the text typed so far stays
        return;
    }
    nav.back = true;
    nav.back_blocked = nav.popup_was;  // the open drop-down or dialog closes, the focus stays
}

bool FocusInside(ImGuiWindow* column) {
    ImGuiContext& g = *GImGui;
    return g.NavWindow && (g.NavWindow == column || ImGui::IsWindowChildOf(g.NavWindow, column, false));
}

}  // namespace

void EnableNavigation() {
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    // ImGui's own Tab only visits text fields and sliders' text entry; here it
    // switches columns.
    if (io.KeyMap[ImGuiKey_Tab] >= 0) tab_key = io.KeyMap[ImGuiKey_Tab];
    io.KeyMap[ImGuiKey_Tab] = -1;
}

void BeginNavigationFrame() {
    nav.back = nav.back_taken = nav.back_blocked = false;
    nav.step_item = 0;
    nav.step = 0;
    nav.seeking_first = false;
    nav.steppable_last.swap(nav.steppable);
    nav.steppable.clear();
    nav.text_fields_last.swap(nav.text_fields);
    nav.text_fields.clear();
    if (!Enabled()) return;
    ImGuiContext& g = *GImGui;
    // The first press of a key or button only shows where the focus is, also
    // while it is held (a slow frame would make ImGui repeat it).
    if (g.NavDisableHighlight && g.ActiveId == 0 && AnyNavPress()) {
        Reveal();
        nav.showing_press_held = true;
    }
    if (nav.showing_press_held && AnyNavHeld()) {
        ImGui::NavMoveRequestCancel();
        g.NavActivateId = g.NavActivateDownId = g.NavActivatePressedId = g.NavActivateInputId = 0;
        return;
    }
    nav.showing_press_held = false;
    const bool highlight_was_visible = !g.NavDisableHighlight;
    TakeBack();
    TakeColumnSwitch();
    TakeStep();
    TakeActivation(highlight_was_visible);
}

void EndNavigationFrame() {
    if (!Enabled()) return;
    ImGuiContext& g = *GImGui;
    if (nav.back && !nav.back_taken && !nav.back_blocked) RequestNavFocus(NavColumn::Left, false);
    nav.active_was = g.ActiveId != 0;
    nav.popup_was = g.OpenPopupStack.Size > 0;
}

void BeginNavColumn(NavColumn column) {
    if (!Enabled()) return;
    ImGuiContext& g = *GImGui;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ColumnMemory& memory = nav.columns[Index(column)];
    memory.window_id = window->ID;
    if (!nav.request || nav.request_column != column) return;
    nav.request = false;
    nav.current = column;
    ImGuiWindow* held_in = memory.item ? ImGui::FindWindowByID(memory.nav_window_id) : nullptr;
    if (!nav.request_first && held_in) {
        ImGui::FocusWindow(held_in);
        ImGui::SetNavID(memory.item, ImGuiNavLayer_Main, 0, memory.rect_rel);
        g.NavIdIsAlive = false;
    } else {
        // The first item drawn from here on.
        ImGui::FocusWindow(window);
        ImGui::NavInitWindow(window, true);
        nav.seeking_first = true;
    }
}

void EndNavColumn(NavColumn column) {
    if (!Enabled()) return;
    ImGuiContext& g = *GImGui;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (!FocusInside(window) || g.NavId == 0 || !g.NavIdIsAlive) return;
    nav.current = column;
    ColumnMemory& memory = nav.columns[Index(column)];
    memory.nav_window_id = g.NavWindow->ID;
    memory.item = g.NavId;
    memory.rect_rel = g.NavWindow->NavRectRel[ImGuiNavLayer_Main];
}

void NavEnterRegion() {
    ImGuiContext& g = *GImGui;
    if (!Enabled() || !nav.seeking_first || !g.NavInitRequest || g.NavInitResultId != 0) return;
    nav.seeking_first = false;
    ImGuiWindow* region = ImGui::GetCurrentWindow();
    ImGui::FocusWindow(region);
    ImGui::NavInitWindow(region, true);
}

void RequestNavFocus(NavColumn column, bool first_item) {
    nav.request = true;
    nav.request_column = column;
    nav.request_first = first_item;
}

bool ActivatedByNavigation() {
    const ImGuiContext& g = *GImGui;
    return Enabled() && g.NavActivateId != 0 && g.NavActivateId == g.LastItemData.ID;
}

void NavFocusLastItem() {
    ImGuiContext& g = *GImGui;
    const ImGuiID id = g.LastItemData.ID;
    if (!Enabled() || id == 0) return;
    const bool hidden = g.NavDisableHighlight;
    ImGui::SetFocusID(id, g.CurrentWindow);
    g.NavDisableHighlight = hidden;  // shown or not as before
}

int NavStep() {
    const ImGuiID id = GImGui->LastItemData.ID;
    if (id == 0) return 0;
    nav.steppable.push_back(id);
    return id == nav.step_item ? nav.step : 0;
}

void NavTextField() {
    const ImGuiID id = GImGui->LastItemData.ID;
    if (id != 0) nav.text_fields.push_back(id);
}

bool NavSpot(const char* str_id, ImVec2 min, ImVec2 max) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (!Enabled() || window->SkipItems) return false;
    const ImGuiID id = window->GetID(str_id);
    const ImRect bb(min, max);
    // Laid over what is drawn already: no room is taken.
    if (!ImGui::ItemAdd(bb, id)) return false;
    ImGui::RenderNavHighlight(bb, id);
    return GImGui->NavActivateId == id;
}

bool TakeNavBack() {
    if (!nav.back || nav.back_taken) return false;
    nav.back_taken = true;
    return true;
}

bool ControllerInUse() {
    const ImGuiContext* g = GImGui;
    return Enabled() && g->NavInputSource == ImGuiInputSource_Gamepad && !g->NavDisableHighlight;
}

float SliderStepSize(float left, float right, bool integer) {
    const float range = std::fabs(right - left);
    if (!(range > 0.0f)) return integer ? 1.0f : 0.0f;
    const float target = range / 50.0f;
    const float power = std::pow(10.0f, std::floor(std::log10(target)));
    float step = power;
    for (const float m : {2.0f, 5.0f, 10.0f})
        if (m * power <= target * 1.0001f) step = m * power;
    if (integer) step = std::max(1.0f, std::round(step));
    return step;
}

float SteppedSliderValue(float value, float left, float right, float step, int direction) {
    const float low = std::min(left, right), high = std::max(left, right);
    if (!(step > 0.0f) || direction == 0) return std::clamp(value, low, high);
    const float towards = (right >= left ? 1.0f : -1.0f) * static_cast<float>(direction > 0 ? 1 : -1);
    const float moved = std::round((value + towards * step) / step) * step;
    return std::clamp(moved, low, high);
}

int SteppedChoice(int position, int count, int direction) {
    if (count <= 0) return position;
    if (position < 0 || position >= count) return direction < 0 ? count - 1 : 0;
    return std::clamp(position + (direction > 0 ? 1 : direction < 0 ? -1 : 0), 0, count - 1);
}
