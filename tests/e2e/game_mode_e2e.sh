#!/usr/bin/env bash
# Steam's Game Mode, as gamescope's environment announces it: the window steps
# aside while the engine started from it runs and comes back when it ends;
# Steam's on-screen keyboard is asked for when a text field (the extra
# command-line text, the catalogue filter) takes the focus, and only then,
# and the field takes what is typed. A desktop run (no such variable) never
# asks. The system's opener is a stand-in on PATH that logs what it opens.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
ensure_display

export XDG_CURRENT_DESKTOP=gamescope
make_demo_game
start_demo_server
mkdir -p "$GAME/opener"
printf '#!/bin/sh\necho "$@" >> "%s/opened.txt"\n' "$GAME" > "$GAME/opener/xdg-open"
chmod +x "$GAME/opener/xdg-open"
export PATH="$GAME/opener:$PATH"
# The stub engine runs until the test lets it end.
export VELMORA_STUB_UNTIL_FILE="$GAME/let-engine-end"
export VELMORA_UI_PROBE="$GAME/ui-probe.txt"
start_launcher
wid=$(wait_for_window) || fail "no launcher window"
locate_window "$wid"
wait_probe start_game || fail "no start button"

keyboard_requests() { [ -f "$GAME/opened.txt" ] && grep -c . "$GAME/opened.txt" || echo 0; }
mapped() { xwininfo -id "$wid" 2>/dev/null | grep -q "IsViewable"; }
unmapped() { xwininfo -id "$wid" 2>/dev/null | grep -q "IsUnMapped"; }

# --- out of the engine's way
click_probe start_game
engine_logged() { [ -s "$GAME/engine_log.txt" ]; }
eventually "$E2E_PATIENCE" engine_logged || fail "the engine did not start"
eventually "$E2E_PATIENCE" unmapped || fail "the window stayed shown while the engine runs"
kill -0 "$LAUNCHER_PID" || fail "the launcher ended with the engine running"
shot game-mode-engine-running
touch "$GAME/let-engine-end"
eventually "$E2E_PATIENCE" mapped || fail "the window did not come back after the engine ended"
wait_probe_after_click start_game || fail "no start button after the engine"
pass "hidden while the engine ran, shown again after"

# --- the on-screen keyboard
[ "$(keyboard_requests)" = 0 ] || fail "the keyboard was asked for before any field took the focus: $(cat "$GAME/opened.txt")"
click_probe switch:enter_keys
wait_probe_after_click user_key_field || fail "no field for the extra text"
[ "$(keyboard_requests)" = 0 ] || fail "showing the field asked for the keyboard"
click_probe user_key_field
asked_once() { [ "$(keyboard_requests)" = "$1" ]; }
eventually "$E2E_PATIENCE" asked_once 1 || fail "focusing the field asked $(keyboard_requests) times"
[ "$(cat "$GAME/opened.txt")" = "steam://open/keyboard" ] || fail "opened '$(cat "$GAME/opened.txt")'"
eventually "$E2E_PATIENCE" probe_text_input || fail "the field does not take the keyboard"
# What the on-screen keyboard types arrives as text input.
xdotool type --delay 50 -- "-nointro"
typed() { [ "$(probe_text user_key_field)" = "-nointro" ]; }
eventually "$E2E_PATIENCE" typed || fail "the field shows '$(probe_text user_key_field)'"
frames_past $(($(probe_frame) + 5)) || fail "no frames while the field is focused"
asked_once 1 || fail "typing asked for the keyboard again ($(keyboard_requests))"
pass "the keyboard asked for once when the extra-text field took the focus, and the field took the text"

click_probe mods_manager
wait_probe download_mods || fail "no mods manager"
click_probe download_mods
wait_stable catalogue.filter || fail "no catalogue filter"
asked_once 1 || fail "opening the catalogue asked for the keyboard"
click_probe catalogue.filter
eventually "$E2E_PATIENCE" asked_once 2 || fail "focusing the filter: $(keyboard_requests) requests"
xdotool type --delay 50 "Fonts"
filtered() { [ "$(probe_text catalogue.filter)" = Fonts ]; }
eventually "$E2E_PATIENCE" filtered || fail "the filter shows '$(probe_text catalogue.filter)'"
shot game-mode-filter
pass "the keyboard asked for when the catalogue filter took the focus"

click_probe quit
wait_exit
[ "$EXIT_CODE" = 0 ] || fail "quit gave exit '$EXIT_CODE'"
pass "quit ends with 0 in Game Mode"

# --- a desktop never asks
unset XDG_CURRENT_DESKTOP
rm -f "$GAME/opened.txt" "$VELMORA_UI_PROBE"
start_launcher
wid=$(wait_for_window) || fail "no launcher window on the desktop"
locate_window "$wid"
wait_probe switch:enter_keys || fail "no switches on the desktop"
user_key_shown() { [ -n "$(probe_centre user_key_field)" ]; }
user_key_shown || { click_probe switch:enter_keys; wait_probe_after_click user_key_field || fail "no extra-text field"; }
click_probe user_key_field
eventually "$E2E_PATIENCE" probe_text_input || fail "the field does not take the keyboard on the desktop"
click_probe quit
wait_exit
[ "$EXIT_CODE" = 0 ] || fail "quit gave exit '$EXIT_CODE' on the desktop"
[ "$(keyboard_requests)" = 0 ] || fail "a desktop asked for the on-screen keyboard: $(cat "$GAME/opened.txt")"
pass "a desktop never asks for the on-screen keyboard"
