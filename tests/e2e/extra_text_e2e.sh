#!/usr/bin/env bash
# Started from another working folder (as a desktop entry would), the
# launcher works in its own; the extra command-line field keeps one line
# whatever keys the player presses (Return ends the editing), and the engine
# gets the text on its command line.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
ensure_display

make_game
no_version_server
export VELMORA_UI_PROBE="$GAME/ui-probe.txt"
elsewhere=$(mktemp -d /tmp/velmora-e2e-XXXXXX)
E2E_TMP_ROOTS+=("$elsewhere")
(cd "$elsewhere" && exec "$GAME/velmora-launcher") > "$GAME/launcher.out" 2>&1 &
LAUNCHER_PID=$!
wid=$(wait_for_window) || fail "no launcher window: $(cat "$GAME/launcher.out")"
locate_window "$wid"
[ -d "$GAME/appdata/savedgames" ] && [ -f "$GAME/appdata/user.ltx" ] || fail "per-user files not in the game folder"
[ -z "$(ls -A "$elsewhere")" ] || fail "files made in the starting folder: $(ls -A "$elsewhere")"
pass "started elsewhere, works in its own folder"

wait_probe switch:enter_keys || fail "no extra-text switch"
[ "$(probe_text switch:enter_keys)" = off ] || fail "switch starts on"
click_probe switch:enter_keys
wait_probe user_key_field || fail "no extra-text field after ticking the switch"
activate_window "$wid"
click_probe user_key_field
eventually "$E2E_PATIENCE" probe_text_input || fail "the field did not take the keyboard after the click"
xdotool type --delay 60 " -nointro"
typed() { grep -qxF "custom_user_key = \"$1\"" "$GAME/launcher.ini"; }
eventually "$E2E_PATIENCE" typed " -nointro" || fail "launcher.ini after typing: $(cat "$GAME/launcher.ini")"
# Return ends the editing (no line break); a click on the field goes on.
press_key Return
not_editing() { ! probe_text_input; }
eventually "$E2E_PATIENCE" not_editing || fail "the field still takes the keyboard after Return"
click_probe user_key_field
eventually "$E2E_PATIENCE" probe_text_input || fail "the field did not take the keyboard after the second click"
xdotool type --delay 60 " -x"
eventually "$E2E_PATIENCE" typed " -nointro -x" || fail "launcher.ini after Return: $(cat "$GAME/launcher.ini")"
lines=$(grep -c '^custom_user_key = ' "$GAME/launcher.ini" || true)
[ "$lines" = 1 ] || fail "custom_user_key lines: $lines in $(cat "$GAME/launcher.ini")"
grep -qxF 'custom_user_key = " -nointro -x"' "$GAME/launcher.ini" || fail "launcher.ini: $(cat "$GAME/launcher.ini")"
[ "$(wc -l < "$GAME/launcher.ini")" -le 4 ] || fail "stray lines in launcher.ini: $(cat "$GAME/launcher.ini")"
shot extra-text-field
pass "Enter in the field adds no line"

click_probe start_game
engine_ran() { [ "$(tail -n 1 "$GAME/engine_log.txt" 2>/dev/null)" = "bin/Halcyon.exe -nointro -x" ]; }
eventually "$E2E_PATIENCE" engine_ran || fail "engine log: $(cat "$GAME/engine_log.txt" 2>/dev/null)"
pass "the engine got the extra text"

click_probe quit
wait_exit
[ "$EXIT_CODE" = 0 ] || fail "quit gave exit '$EXIT_CODE'"
pass "quit ends with 0"
