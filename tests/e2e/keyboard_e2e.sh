#!/usr/bin/env bash
# The launcher played with the keyboard alone: real key presses on the window
# move the focus (the probe's "focus" line says where it is before each
# press), Return opens the graphics options, Right moves a slider a step
# (written to user.ltx at once), Escape brings the focus back to the left
# column with the options still shown, the language drop-down opens and
# closes and changes with a key, and the focused quit button ends the
# launcher with 0.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
ensure_display

launch_demo
user_ltx="$GAME/appdata/user.ltx"
wait_probe start_game || fail "no start button"
activate_window "$wid"

probe_focus() { awk '$1 == "focus" { print $2; exit }' "$VELMORA_UI_PROBE" 2>/dev/null || true; }
focus_is() { [ "$(probe_focus)" = "$1" ]; }
# Presses Down or Up, towards NAME as the probe places it, until NAME has
# the focus (at most 80 presses, each seen by the launcher before the focus
# is read again; a long panel takes many). A key held through a slow frame
# repeats in ImGui: a press that went one item too far is followed back.
move_focus_to() {
    local name=$1 n at to
    for n in $(seq 80); do
        focus_is "$name" && return 0
        at=$(probe_centre "$(probe_focus)" | cut -d' ' -f2)
        to=$(probe_centre "$name" | cut -d' ' -f2)
        [ -n "$to" ] || fail "$name is not drawn"
        if [ -n "$at" ] && [ "$to" -lt "$at" ]; then press_key Up; else press_key Down; fi
    done
    focus_is "$name" || fail "focus on '$(probe_focus)', not on $name after 80 presses"
}
setting() { tr -d '\r' < "$user_ltx" | awk -v n="$1" '$1 == n { print $2; exit }'; }

# The start button has the focus from the start; the first press only shows it.
eventually "$E2E_PATIENCE" focus_is start_game || fail "focus at start: '$(probe_focus)'"
shot keyboard-start
press_key Down
focus_is start_game || fail "the first press moved the focus to '$(probe_focus)'"
pass "the start button has the focus, the first key shows it"

move_focus_to graphic_opt
press_key Return
wait_probe slider:rs_vis_distance || fail "Return did not open the graphics options"
eventually "$E2E_PATIENCE" focus_is combo:renderer || fail "the panel opened with the focus on '$(probe_focus)'"
pass "Return opened the graphics options on their first setting"

move_focus_to slider:rs_vis_distance
before=$(setting rs_vis_distance)
[ -n "$before" ] || fail "no rs_vis_distance in user.ltx"
press_key Right
# One step of 0.02 to the right, onto the step grid; a key held through a
# slow frame repeats in ImGui, so a step or two more may follow.
stepped() {
    awk -v a="$(setting rs_vis_distance)" -v b="$before" 'BEGIN { k = (a - b) / 0.02; r = int(k + 0.5);
        g = a / 0.02; exit !(r >= 1 && r <= 3 && k - r < 0.03 && r - k < 0.03 && g - int(g + 0.5) < 0.03 && int(g + 0.5) - g < 0.03) }'
}
eventually "$E2E_PATIENCE" stepped || fail "rs_vis_distance $(setting rs_vis_distance) after Right (was $before): not a step of 0.02 to the right"
focus_is slider:rs_vis_distance || fail "Right moved the focus to '$(probe_focus)'"
shot keyboard-slider-stepped
pass "Right moved the slider by its step: $before -> $(setting rs_vis_distance) in user.ltx"

press_key Escape
eventually "$E2E_PATIENCE" focus_is graphic_opt || fail "Escape left the focus on '$(probe_focus)'"
probe_drawn slider:rs_vis_distance || fail "the graphics options closed with Escape"
pass "Escape brought the focus back to the left column, the options still shown"

# The language drop-down: Return opens it, Escape closes it (the focus stays
# on it); then left or right, towards English, changes the language at once.
move_focus_to language_combo
press_key Return
wait_probe language:eng || fail "Return did not open the language list"
wait_probe language:rus || fail "no Russian in the language list"
[ "$(probe_text language_combo)" = "$(probe_text language:rus)" ] || fail "the demo does not start in Russian: $(probe_text language_combo)"
eng_y=$(probe_centre language:eng | cut -d' ' -f2)
rus_y=$(probe_centre language:rus | cut -d' ' -f2)
english=$(probe_text language:eng)
press_key Escape
list_closed() { ! probe_drawn language:eng; }
eventually "$E2E_PATIENCE" list_closed || fail "Escape did not close the language list"
focus_is language_combo || fail "the focus went to '$(probe_focus)' when the list closed"
if [ "$eng_y" -lt "$rus_y" ]; then towards=Left; else towards=Right; fi
press_key "$towards"
in_english() { [ "$(probe_text language_combo)" = "$english" ] && grep -qx 'language = eng' <(tr -d '\r' < "$GAME/launcher.ini"); }
eventually "$E2E_PATIENCE" in_english || fail "$towards did not switch to English: shown '$(probe_text language_combo)', launcher.ini: $(cat "$GAME/launcher.ini")"
focus_is language_combo || fail "$towards moved the focus to '$(probe_focus)'"
pass "the language drop-down opened with Return, closed with Escape, and $towards chose English"

move_focus_to quit
# Held until the launcher has ended: it draws no frame after the press.
xdotool keydown Return
wait_exit
xdotool keyup Return 2>/dev/null || true
[ "$EXIT_CODE" = 0 ] || fail "quit gave exit '$EXIT_CODE'"
pass "the focused quit button ends the launcher with 0"
