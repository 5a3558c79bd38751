#!/usr/bin/env bash
# The engine runs while the launcher keeps drawing: while the stub engine
# runs (until the test lets it end), frames keep coming, the saves panel
# opens, the start button says that the game runs and a press on it starts
# nothing; afterwards the start button is back. Then an engine that fails at once: its status and
# last lines in a box, and engine.log holding them.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
ensure_display

make_game
no_version_server
export VELMORA_UI_PROBE="$GAME/ui-probe.txt"
# The engine runs until this file appears, however slow the machine.
export VELMORA_STUB_UNTIL_FILE="$GAME/engine-may-end"
start_launcher
wid=$(wait_for_window) || fail "no launcher window"
locate_window "$wid"
wait_probe start_game || fail "no start button"

click_probe start_game
wait_probe start_game_running || fail "the start button does not show the running engine"
[ -z "$(probe_centre start_game)" ] || fail "a start button is still offered while the engine runs"
text=$(probe_text start_game_running)
[ -n "$text" ] || fail "the running button has no caption"
# A press on it starts nothing (the engine still runs after the press, and
# it runs until the test lets it end).
click_probe start_game_running
[ -n "$(probe_centre start_game_running)" ] || fail "the engine ended before the second press could be tried"

# Another screen meanwhile: the saves panel lists the save the engine wrote,
# and frames keep coming while the player moves the mouse.
f0=$(probe_frame)
click_probe load_game
save_listed() { grep -q '^save:stub_' "$VELMORA_UI_PROBE"; }
eventually "$E2E_PATIENCE" save_listed || fail "the saves panel did not open while the engine ran"
# Frames come for the mouse moving over the window while the engine runs.
xdotool mousemove $((WX + 520)) $((WY + 300))
frames_past $((f0 + 5)) || fail "no frame drawn for the mouse while the engine runs"
f1=$(probe_frame)
[ "$f1" -gt "$f0" ] || fail "no frame drawn while the engine runs ($f0 -> $f1)"
[ -n "$(probe_centre start_game_running)" ] || fail "the engine ended before the saves panel was seen"
shot engine-running
pass "frames $f0 -> $f1 while the engine runs; saves panel opened; caption '$text'"

# The engine ends: the start button is back, and only one engine ran.
touch "$VELMORA_STUB_UNTIL_FILE"
wait_probe start_game || fail "the start button did not come back"
[ "$(wc -l < "$GAME/engine_log.txt")" = 1 ] || fail "engine log: $(cat "$GAME/engine_log.txt")"
grep -qxF "stub engine: bin/Halcyon.exe" "$GAME/appdata/engine.log" || fail "engine.log: $(cat "$GAME/appdata/engine.log")"
pass "one engine ran; its output is in engine.log"

# An engine that fails at once: a box with its status and last lines.
kill -TERM "$LAUNCHER_PID"
wait_exit
[ "$EXIT_CODE" = 0 ] || fail "SIGTERM gave exit '$EXIT_CODE'"
unset VELMORA_STUB_UNTIL_FILE
export VELMORA_STUB_EXIT=3 VELMORA_STUB_LINES=12
rm -f "$VELMORA_UI_PROBE"
start_launcher
wid=$(wait_for_window) || fail "no launcher window for the failing engine"
locate_window "$wid"
wait_probe start_game || fail "no start button for the failing engine"
click_probe start_game
box=$(wait_for_window "ERROR!!!") || fail "no box for an engine that exits with 3"
shot engine-failed-box
grep -q "stub line 12" "$GAME/appdata/engine.log" || fail "engine.log lacks the engine's lines"
[ -f "$GAME/appdata/engine.log.1" ] || fail "the previous engine.log was not kept"
grep -qxF "stub engine: bin/Halcyon.exe" "$GAME/appdata/engine.log.1" || fail "engine.log.1 is not the previous log"
xdotool windowactivate --sync "$box" >/dev/null 2>&1 || true
xdotool key --window "$box" Return
box_gone() { ! xwininfo -id "$box" 2>/dev/null | grep -q IsViewable; }
eventually "$E2E_PATIENCE" box_gone || fail "Return did not close the box"
kill -TERM "$LAUNCHER_PID"
wait_exit
[ "$EXIT_CODE" = 0 ] || fail "SIGTERM after the box gave exit '$EXIT_CODE'"
pass "an engine exiting with 3 at once brings up the box; engine.log and engine.log.1"
