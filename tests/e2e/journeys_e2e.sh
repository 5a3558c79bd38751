#!/usr/bin/env bash
# The player's journeys through the real window on a fresh copy of the demo
# game folder with its local catalogue server: start, graphics, saves, mods,
# language, quit. Items are found through the launcher's UI probe, so a click
# that would land on nothing fails the test. Screenshots: e2e-artifacts/journey-*.png
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
ensure_display

# --- 1. Start: the window appears centred with the greeting and the version line.
launch_demo
user_ltx="$GAME/appdata/user.ltx"
# The window manager may show the window a moment before it has moved it to
# the place the launcher asked for.
centred() { locate_window "$wid"; [ "$WX,$WY" = "480,270" ]; }
eventually "$E2E_PATIENCE" centred || fail "window at $WX,$WY, expected centred at 480,270"
wait_probe greeting || fail "no greeting"
[ -n "$(probe_text version_line)" ] || fail "no version line"
[ -n "$(probe_text greeting)" ] || fail "the greeting has no text"
shot journey-1-start
pass "start: centred window, greeting '$(probe_text greeting)', version line '$(probe_text version_line)'"

# --- 2. Graphics: renderer and field of view land in user.ltx at once.
click_probe graphic_opt
wait_probe combo:renderer || fail "the graphics panel did not open"
click_probe combo:renderer
wait_probe entry:renderer:renderer_r4 || fail "the renderer list did not open"
click_probe entry:renderer:renderer_r4
renderer_written() { tr -d '\r' < "$user_ltx" | grep -qx "renderer renderer_r4"; }
eventually "$E2E_PATIENCE" renderer_written || fail "renderer not written: $(grep '^renderer ' "$user_ltx")"
wait_stable slider:cam_fov || fail "no field-of-view slider"
read -r x0 y0 x1 y1 < <(awk '$1 == "slider:cam_fov" { print $2, $3, $4, $5; exit }' "$VELMORA_UI_PROBE")
# Three quarters along a 5..180 slider: about 136 degrees.
click_at $((x0 + (x1 - x0) * 3 / 4)) $(((y0 + y1) / 2)) slider:cam_fov
fov_written() {
    fov=$(awk '$1 == "cam_fov" { print $2 }' "$user_ltx" | tr -d '\r')
    awk -v v="$fov" 'BEGIN { exit !(v > 120 && v < 150) }'
}
eventually "$E2E_PATIENCE" fov_written || fail "cam_fov is '$fov' after the click"
shot journey-2-graphics
pass "graphics: renderer_r4 and cam_fov $fov written"

# --- 3. Saves: pick a save (its preview shows), load it, the selection clears.
click_probe load_game
wait_probe save:quicksave || fail "the saves list shows no quicksave"
click_probe save:quicksave
picked() { [ "$(probe_text save_selection)" = "$1" ]; }
eventually "$E2E_PATIENCE" picked quicksave || fail "picking the save did not choose it"
wait_probe load_save || fail "picking the save showed no load button"
wait_stable save_preview || fail "the save's preview picture is not shown"
shot journey-3-save-picked
: > "$GAME/engine_log.txt"
click_probe load_save
engine_logged() { [ -s "$GAME/engine_log.txt" ]; }
eventually "$E2E_PATIENCE" engine_logged || fail "loading the save ran no engine"
expected="bin/Halcyon.exe -start server(quicksave/single/alife/load) client(localhost)"
[ "$(head -n 1 "$GAME/engine_log.txt")" = "$expected" ] || fail "engine command line: '$(cat "$GAME/engine_log.txt")'"
# The engine has ended once the start button is offered again.
wait_probe_after_click start_game || fail "the start button did not come back after the engine"
[ -z "$(probe_centre load_save)" ] && [ -z "$(probe_centre save_selection)" ] ||
    fail "a save is still chosen after the engine exited"
pass "saves: quicksave loaded with '$expected', selection cleared"

# --- 4. Mods: catalogue, two downloads while frames keep coming, installed,
#        enable without and with a conflict (cancel, then force).
click_probe mods_manager
wait_probe download_mods || fail "the mods manager did not open"
wait_probe "installed:Quiet Footsteps" || fail "the installed view lists no demo mods"
click_probe download_mods
wait_probe catalogue.row.hc_textures || fail "the catalogue did not load"
shot journey-4-catalogue
registry="$GAME/LauncherFiles/ModsManager/downloaded_mods.ini"
download() {  # id
    local id=$1
    scroll_into_view catalogue.list "catalogue.row.$id"
    click_probe "catalogue.row.$id"
    wait_probe_after_click catalogue.download || fail "no download button for $id"
    click_probe catalogue.download
}
download df_maps
# Frames keep coming while the large mod downloads: twenty more frames are
# drawn before its download ends.
frames_before=$(probe_frame)
enough_frames() { [ "$(probe_frame)" -gt $((frames_before + 20)) ]; }
df_maps_recorded() { grep -q "df_maps = true" "$registry" 2>/dev/null; }
frames_or_done() { enough_frames || df_maps_recorded; }
eventually "$E2E_PATIENCE" frames_or_done || true
frames_after=$(probe_frame)
enough_frames || fail "frames stalled during a download ($frames_before -> $frames_after)"
shot journey-4-downloading
download hc_textures
both_recorded() { grep -q "hc_textures = true" "$registry" 2>/dev/null && grep -q "df_maps = true" "$registry" 2>/dev/null; }
eventually "$E2E_PATIENCE" both_recorded || true
grep -q "hc_textures = true" "$registry" || fail "the multi-volume mod was not downloaded: $(cat "$GAME/launcher.out")"
grep -q "df_maps = true" "$registry" || fail "the large mod was not downloaded"
[ -f "$GAME/available_addons/HDTextures/gamedata/textures/readme.txt" ] || fail "HDTextures not installed"
pass "mods: two downloads installed while frames kept coming ($frames_before -> $frames_after during the first)"
click_probe catalogue.back
wait_probe "installed:HDTextures" || fail "HDTextures not in the installed view"
wait_probe "installed:FrontierMaps" || fail "FrontierMaps not in the installed view"
shot journey-4-installed

click_probe "installed:Quiet Footsteps"
in_use() { [ -d "$GAME/mods/$1" ] && [ "$(probe_text "installed:$1")" = on ]; }
eventually "$E2E_PATIENCE" in_use "Quiet Footsteps" || fail "Quiet Footsteps was not moved into the mod folder"
pass "mods: Quiet Footsteps enabled (folder moved)"

click_probe "installed:Weather Overhaul"
wait_probe conflict_cancel || fail "no conflict dialog for Weather Overhaul"
shot journey-4-conflict
click_probe conflict_cancel
dialog_closed() { drawn_after_click "installed:Weather Overhaul" && [ -z "$(probe_centre conflict_cancel)" ]; }
eventually "$E2E_PATIENCE" dialog_closed || fail "the conflict dialog stayed after cancel"
[ -d "$GAME/available_addons/Weather Overhaul" ] || fail "cancel moved the folder"
[ "$(probe_text "installed:Weather Overhaul")" = off ] || fail "cancel left the box ticked"
click_probe "installed:Weather Overhaul"
wait_probe_after_click conflict_force || fail "no conflict dialog the second time"
click_probe conflict_force
eventually "$E2E_PATIENCE" in_use "Weather Overhaul" || fail "force did not move the folder"
pass "mods: conflict cancelled, then forced"

# Uninstall a disabled mod: the row's button asks first, naming it, then the folder goes.
wait_probe "installed.uninstall:FrontierMaps" || fail "no uninstall button for the disabled FrontierMaps"
[ -z "$(probe_centre "installed.uninstall:Weather Overhaul")" ] || fail "the enabled Weather Overhaul offers uninstall"
click_probe "installed.uninstall:FrontierMaps"
wait_probe installed.uninstall_yes || fail "no confirmation for the uninstall"
[ "$(probe_text installed.uninstall_question)" = FrontierMaps ] \
    || fail "the confirmation names '$(probe_text installed.uninstall_question)'"
[ -d "$GAME/available_addons/FrontierMaps" ] || fail "removed before the answer"
shot journey-4-uninstall
click_probe installed.uninstall_yes
uninstalled() { [ ! -d "$GAME/available_addons/FrontierMaps" ] && [ -z "$(probe_centre "installed:FrontierMaps")" ]; }
eventually "$E2E_PATIENCE" uninstalled || true
[ ! -d "$GAME/available_addons/FrontierMaps" ] || fail "uninstall left the folder"
[ -z "$(probe_centre "installed:FrontierMaps")" ] || fail "FrontierMaps still listed"
pass "mods: FrontierMaps uninstalled after its confirmation"

# --- 5. Language: English is written to launcher.ini (shown from the next start).
russian_caption=$(probe_text start_game)
click_probe language_combo
wait_probe language:eng || fail "the language list offers no eng"
click_probe language:eng
english_chosen() { grep -q "^language = eng$" "$GAME/launcher.ini"; }
eventually "$E2E_PATIENCE" english_chosen || fail "launcher.ini: $(cat "$GAME/launcher.ini")"
pass "language: launcher.ini holds language = eng"

# --- 6. Quit with the quit button: exit code 0.
click_probe quit
wait_exit
[ "$EXIT_CODE" = 0 ] || fail "the quit button gave exit '$EXIT_CODE'"
pass "quit button: exit code 0"

# The next start is in English; Alt+F4 also ends with 0.
rm -f "$VELMORA_UI_PROBE"
start_launcher
wid=$(wait_for_window) || fail "no window at the second start"
wait_probe start_game || fail "no start button at the second start"
english_caption=$(probe_text start_game)
expected_caption=$(sed -n 's:.*<string id="ui_launcher_start_game">.*<text>\(.*\)</text>.*:\1:p' \
    "$GAME/LauncherFiles/text/eng/st_velmora_launcher.xml" | head -n 1)
[ -n "$expected_caption" ] || expected_caption=$(awk '/id="ui_launcher_start_game"/ { f = 1 } f && /<text>/ {
    sub(/.*<text>/, ""); sub(/<\/text>.*/, ""); print; exit }' "$GAME/LauncherFiles/text/eng/st_velmora_launcher.xml")
[ "$english_caption" = "$expected_caption" ] || fail "start button reads '$english_caption', expected '$expected_caption'"
[ "$english_caption" != "$russian_caption" ] || fail "the caption did not change language"
shot journey-5-english
pass "language: the next start shows '$english_caption'"
press_alt_f4 "$wid"
wait_exit
[ "$EXIT_CODE" = 0 ] || fail "Alt+F4 gave exit '$EXIT_CODE'"
pass "Alt+F4: exit code 0"
