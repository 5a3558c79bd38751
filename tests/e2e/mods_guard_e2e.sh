#!/usr/bin/env bash
# What the mods manager refuses and why, as a player meets it: a second
# launcher in the same game folder shows the mods read-only until the first
# one ends, then takes over; while the game runs (started by this launcher or
# left running by one that quit) the boxes, the graphics settings and the
# shader cache removal are refused with a visible reason, and free again once
# the game has ended.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
ensure_display

make_demo_game
no_version_server
mkdir -p "$GAME/appdata/shaders_cache" && echo cache > "$GAME/appdata/shaders_cache/a.bin"
# The stub engine started in step 4 runs until this file appears.
export VELMORA_STUB_UNTIL_FILE="$GAME/end-the-game"

# 1. The first launcher manages the folder's mods: it has taken the lock by
# the time its window shows (start-up takes it before the first frame).
start_launcher
FIRST_PID=$LAUNCHER_PID
trap 'kill -9 "$FIRST_PID" 2>/dev/null || true; touch "$GAME/end-the-game" || true; cleanup_e2e' EXIT
wait_for_window >/dev/null || fail "no window of the first launcher"
mv "$GAME/launcher.out" "$GAME/first.out"

# 2. The second one, driven through its probe: read-only, and it says why.
export VELMORA_UI_PROBE="$GAME/ui-probe.txt"
start_launcher
wid=$(wait_for_window) || fail "no window of the second launcher"
locate_window "$wid"
activate_window "$wid"
click_probe mods_manager
wait_probe mods.read_only || fail "the second launcher's mods manager is not read-only: $(cat "$VELMORA_UI_PROBE")"
probe_text mods.read_only | grep -q "Another launcher\|другой лаунчер" || fail "the notice names no other launcher: $(probe_text mods.read_only)"
grep -q "another launcher manages the mods" "$GAME/launcher.out" || fail "no line about the other launcher"
shot guard-second-launcher
click_probe "installed:Quiet Footsteps"
[ -d "$GAME/available_addons/QuietFootsteps" ] || [ -d "$GAME/available_addons/Quiet Footsteps" ] ||
    fail "a box of the read-only mods manager moved a mod"
pass "a second launcher shows the mods read-only and says why"

# 3. The first one ends: the second takes over within a few seconds.
kill -TERM "$FIRST_PID"
wait "$FIRST_PID" || true
read_only_gone() { [ -z "$(probe_centre mods.read_only)" ]; }
eventually "$E2E_PATIENCE" read_only_gone || fail "the second launcher never took over"
grep -q "now manages the mods" "$GAME/launcher.out" || fail "no line about taking over"
pass "the second launcher takes over once the first has ended"

# 4. The game runs (the stub engine waits for a file): the boxes, the
# graphics settings and the shader cache removal are refused, and say why.
click_probe start_game
wait_probe start_game_running || fail "the game did not start"
running_record() { [ -s "$GAME/LauncherFiles/ModsManager/engine.running" ]; }
eventually "$E2E_PATIENCE" running_record || fail "the running game is not recorded"
click_probe mods_manager
wait_probe mods.read_only || fail "the boxes are not refused while the game runs"
probe_text mods.read_only | grep -q "game is running\|запущена игра" || fail "wrong reason: $(probe_text mods.read_only)"
wait_probe delete_shaders_cache_reason || fail "the shader cache removal is not refused"
click_probe graphic_opt
wait_probe graphics.refused || fail "the graphics settings are not refused"
shot guard-game-running
pass "while the game runs, mods, graphics and the shader cache are refused with a reason"

# 5. The game ends: everything is free again, the record gone.
touch "$GAME/end-the-game"
wait_probe start_game || fail "the game did not end"
record_gone() { [ ! -e "$GAME/LauncherFiles/ModsManager/engine.running" ]; }
eventually "$E2E_PATIENCE" record_gone || fail "the record outlived the game"
refused_gone() { [ -z "$(probe_centre graphics.refused)" ]; }
eventually "$E2E_PATIENCE" refused_gone || fail "the graphics settings stay refused after the game"
click_probe delete_shaders_cache
cache_gone() { [ ! -e "$GAME/appdata/shaders_cache" ]; }
eventually "$E2E_PATIENCE" cache_gone || fail "the shader cache was not removed after the game"
pass "once the game has ended, the refusals are lifted"
