#pragma once
// Keyboard and controller navigation, shared by every screen. ImGui moves the
// focus (arrows, D-pad, left stick) and activates (Space, A); on top of that:
//  - Enter activates like Space (ImGui alone gives it to text input only);
//  - LB goes to the left column, RB to the right panel, Tab and Shift+Tab to
//    the other one of the two;
//  - B and Escape close the open dialog or drop-down, end a text field's
//    editing, and otherwise bring the focus back to the left column (the
//    right panel keeps what it shows);
//  - left and right change a focused slider or drop-down directly;
//  - A on a text field starts editing it (the text then comes as ordinary
//    text input, from an on-screen keyboard on a controller).
// The focus is drawn only once the keyboard or a controller is used: the first
// press only shows it, a mouse click hides it again (a mouse player sees no
// highlight). Frame thread only.
#include <imgui.h>

// Turns navigation on for the current ImGui context; after the platform back
// end has set io.KeyMap (Tab is taken over for the column switch).
void EnableNavigation();

// The frame's navigation input: after ImGui::NewFrame, before anything is
// drawn; and after the screens and their dialogs were drawn.
void BeginNavigationFrame();
void EndNavigationFrame();

enum class NavColumn { Left, Right };

// Right after a column's BeginChild and before its EndChild: moves a
// requested focus into the column and remembers where the focus was in it.
void BeginNavColumn(NavColumn column);
void EndNavColumn(NavColumn column);

// Right after the BeginChild of a region that is no part of its column's
// navigation (a scrolling list with its own focus): a column opening on its
// first item opens on the region's first item.
void NavEnterRegion();

// The focus goes to `column` (its first item when `first_item`, else the item
// it last had there).
void RequestNavFocus(NavColumn column, bool first_item);

// After the last drawn item: whether it was pressed by navigation (not by the
// mouse) in this frame.
bool ActivatedByNavigation();

// The focus to the last drawn item (the next step after one pressed by
// navigation: a save's load button, a catalogue entry's download button).
void NavFocusLastItem();

// After a slider or a drop-down: -1 or +1 when left or right was pressed while
// it had the focus (the caller changes the value and writes it as a mouse
// change would), else 0.
int NavStep();

// After a text field: A (or Enter) on it starts editing.
void NavTextField();

// A navigable spot over `rect` that draws nothing for a mouse player (a list
// row drawn from several pieces); true when activated by navigation.
bool NavSpot(const char* id, ImVec2 min, ImVec2 max);

// B or Escape in this frame, taken by an open dialog to close itself (once).
bool TakeNavBack();

// Whether the player is using a controller (the last navigation input came
// from one and the mouse has not been clicked since).
bool ControllerInUse();

// The size of one step of a slider from `left` to `right` (either order): a
// 1, 2 or 5 times a power of ten near a 50th of the range; at least 1 for an
// integer slider.
float SliderStepSize(float left, float right, bool integer);

// `value` moved one step towards `right` (direction +1) or `left` (-1), onto a
// multiple of the step, kept between the ends.
float SteppedSliderValue(float value, float left, float right, float step, int direction);

// A drop-down's position moved by `direction` among `count` choices, kept in
// range; a position outside (no choice shown) goes to the first or last.
int SteppedChoice(int position, int count, int direction);
