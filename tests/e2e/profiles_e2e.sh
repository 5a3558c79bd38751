#!/usr/bin/env bash
# Profiles as a player uses them: a new profile B as a copy of the first one
# (A), switched to, a mod ticked in it, the game played in it (a new save,
# a changed user.ltx); back to A, whose saves and user.ltx are as they were,
# byte for byte, while B's wait aside; and B again, as it was left.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
ensure_display

make_game
no_version_server
mkdir -p "$GAME/appdata/savedgames" "$GAME/mods/Base/gamedata" "$GAME/available_addons/Alpha/gamedata"
printf 'base\n' > "$GAME/mods/Base/gamedata/base.ltx"
printf 'alpha\n' > "$GAME/available_addons/Alpha/gamedata/alpha.ltx"
printf 'save of A\n' > "$GAME/appdata/savedgames/a1.kesp"
printf 'renderer renderer_r2\r\nvid_mode 1920x1080\r\n' > "$GAME/appdata/user.ltx"
# What A has, to compare with after the round trip.
A_KEPT=$(mktemp -d /tmp/velmora-e2e-XXXXXX)
B_KEPT=$(mktemp -d /tmp/velmora-e2e-XXXXXX)
E2E_TMP_ROOTS+=("$A_KEPT" "$B_KEPT")
cp -a "$GAME/appdata/savedgames" "$GAME/appdata/user.ltx" "$A_KEPT/"
# The game started in B changes a setting as its menu would.
export VELMORA_STUB_USER_LTX="profile_b_setting 1"
export VELMORA_UI_PROBE="$GAME/ui-probe.txt"
PROFILES="$GAME/LauncherFiles/ModsManager/profiles"

start_launcher
wid=$(wait_for_window) || fail "no launcher window: $(cat "$GAME/launcher.out")"
locate_window "$wid"
activate_window "$wid"
wait_probe quit || fail "no main screen"
[ -z "$(probe_centre main.profile)" ] || fail "the main screen names a profile while there is one"

# 1. B, a copy of A.
click_probe mods_manager
wait_probe profile.combo || fail "no profile drop-down"
[ "$(probe_text profile.combo)" = Default ] || fail "the first profile is not Default: $(probe_text profile.combo)"
click_probe profile.new
wait_probe profile.dialog.name || fail "no dialog for a new profile"
[ "$(probe_text profile.dialog.copy)" = on ] || fail "a new profile is not a copy of the active one by default"
click_probe profile.dialog.name
eventually "$E2E_PATIENCE" probe_text_input || fail "the name field did not take the keyboard"
xdotool type --delay 60 "B"
named() { [ "$(probe_text profile.dialog.name)" = B ]; }
eventually "$E2E_PATIENCE" named || fail "the name field holds '$(probe_text profile.dialog.name)'"
click_probe profile.dialog.ok
b_made() { grep -qx "name = B" "$PROFILES/p2.profile" 2>/dev/null; }
eventually "$E2E_PATIENCE" b_made || fail "no profile B: $(ls "$PROFILES")"
grep -qx "folder = Base" "$PROFILES/p2.profile" || fail "B is not a copy of A: $(cat "$PROFILES/p2.profile")"
pass "a new profile B, a copy of A"

# 2. Switched to B; a mod ticked there changes B's record.
active_is() { [ "$(cat "$PROFILES/active" 2>/dev/null)" = "$1" ]; }
switch_to() {
    click_probe profile.combo
    click_probe "profile:$1"
    eventually "$E2E_PATIENCE" active_is "$2" || fail "not switched to $1: active $(cat "$PROFILES/active")"
    shown() { [ "$(probe_text profile.combo)" = "$1" ]; }
    eventually "$E2E_PATIENCE" shown "$1" || fail "the drop-down shows $(probe_text profile.combo)"
}
switch_to B p2
wait_probe main.profile || fail "the main screen does not name the profile with two of them"
probe_text main.profile | grep -q "B$" || fail "main screen line: $(probe_text main.profile)"
click_probe "installed:Alpha"
alpha_enabled() { [ -d "$GAME/mods/Alpha" ] && [ "$(probe_text installed:Alpha)" = on ]; }
eventually "$E2E_PATIENCE" alpha_enabled || fail "Alpha was not enabled"
b_records_alpha() { grep -qx "folder = Alpha" "$PROFILES/p2.profile"; }
eventually "$E2E_PATIENCE" b_records_alpha || fail "B's record lacks Alpha: $(cat "$PROFILES/p2.profile")"
pass "switched to B, Alpha ticked and recorded in B"

# 3. The game played in B: a new save, a changed user.ltx.
click_probe start_game
played() { ls "$GAME/appdata/savedgames"/stub_*.kesp >/dev/null 2>&1 && grep -q profile_b_setting "$GAME/appdata/user.ltx"; }
eventually "$E2E_PATIENCE" played || fail "the game left no save or setting"
wait_probe start_game || fail "the game did not end"
game_ended() { [ ! -e "$GAME/LauncherFiles/ModsManager/engine.running" ]; }
eventually "$E2E_PATIENCE" game_ended || fail "the running game's record stays"
cp -a "$GAME/appdata/savedgames" "$GAME/appdata/user.ltx" "$B_KEPT/"
pass "B played: a new save and a changed user.ltx"

# 4. Back to A: its saves and user.ltx byte for byte, B's aside.
switch_to Default p1
diff -r "$A_KEPT/savedgames" "$GAME/appdata/savedgames" || fail "A's saves differ after the switch back"
cmp "$A_KEPT/user.ltx" "$GAME/appdata/user.ltx" || fail "A's user.ltx differs after the switch back"
diff -r "$B_KEPT/savedgames" "$GAME/appdata/profiles/p2/savedgames" || fail "B's saves were not kept aside"
cmp "$B_KEPT/user.ltx" "$GAME/appdata/profiles/p2/user.ltx" || fail "B's user.ltx was not kept aside"
[ -d "$GAME/available_addons/Alpha" ] && [ -d "$GAME/mods/Base" ] || fail "A's mods are not A's"
[ "$(probe_text installed:Alpha)" = off ] && [ "$(probe_text installed:Base)" = on ] ||
    fail "the boxes do not show A's mods: Alpha $(probe_text installed:Alpha), Base $(probe_text installed:Base)"
probe_text main.profile | grep -q "Default$" || fail "main screen line: $(probe_text main.profile)"
shot profiles-back-to-a
pass "A back byte for byte, B kept aside"

# 5. B again, as it was left.
switch_to B p2
diff -r "$B_KEPT/savedgames" "$GAME/appdata/savedgames" || fail "B's saves differ"
cmp "$B_KEPT/user.ltx" "$GAME/appdata/user.ltx" || fail "B's user.ltx differs"
[ -d "$GAME/mods/Alpha" ] && [ -d "$GAME/mods/Base" ] || fail "B's mods are not enabled"
alpha_on() { [ "$(probe_text installed:Alpha)" = on ]; }
eventually "$E2E_PATIENCE" alpha_on || fail "Alpha's box is not ticked in B"
pass "B again as it was"

click_probe quit
wait_exit
[ "$EXIT_CODE" = 0 ] || fail "quit gave exit '$EXIT_CODE'"
