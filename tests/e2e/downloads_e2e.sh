#!/usr/bin/env bash
# Mod downloads on the demo: the mods manager's catalogue loads from the demo
# server with its previews, the multi-volume mod (two volumes and the main
# archive) downloads and installs, and it shows in the installed mods view.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
ensure_display

launch_demo
eventually "$E2E_PATIENCE" window_lit downloads-start || fail "the window stays black"

# Mods manager, then its download-mods button at the top of the right
# column: the catalogue and one preview per entry arrive.
open_catalogue() {
    click_probe mods_manager
    wait_probe download_mods || fail "no download-mods button"
    click_probe download_mods
}
click_probe mods_manager
wait_stable "installed:Quiet Footsteps" || fail "the installed view lists no demo mods"
shot downloads-installed-before
wait_probe download_mods || fail "no download-mods button"
click_probe download_mods
previews_fetched() { [ "$(ls "$GAME"/LauncherFiles/ModsManager/*.dds 2>/dev/null | wc -l)" -ge 12 ]; }
eventually "$E2E_PATIENCE" previews_fetched || fail "catalogue or previews not fetched"
installed_before=$(brightness downloads-installed-before 380 80 560 400)
[ -f "$GAME/LauncherFiles/ModsManager/downloaded_mods.ini" ] || fail "no registry file created"
wait_stable catalogue.row.hc_textures || fail "no row for the multi-volume mod: $(cat "$VELMORA_UI_PROBE" 2>/dev/null)"
shot downloads-catalogue
pass "catalogue loaded with previews"

# The first row is the multi-volume mod, under the first heading: its text
# column selects it, and the details pane offers the download button.
click_probe catalogue.row.hc_textures
wait_probe_after_click catalogue.download || fail "selecting the row showed no download button"
shot downloads-details
recorded() { grep -q "hc_textures = true" "$GAME/LauncherFiles/ModsManager/downloaded_mods.ini" 2>/dev/null; }
click_probe catalogue.download
eventually $((E2E_PATIENCE * 2)) recorded || fail "download not recorded: $(cat "$GAME/launcher.out")"
shot downloads-done
readme="$GAME/available_addons/HDTextures/gamedata/textures/readme.txt"
[ "$(cat "$readme" 2>/dev/null)" = "HDTextures: textures/readme.txt" ] || fail "not installed"
for f in ground/grass walls/brick foliage/leaves; do
    [ -f "$GAME/available_addons/HDTextures/gamedata/textures/$f.dds.txt" ] || fail "missing $f from the volumes"
done
ls "$GAME"/available_addons/Pack*.zip >/dev/null 2>&1 && fail "archives left after installation"
ls "$GAME"/LauncherFiles/ModsManager/downloads/*/*.zip >/dev/null 2>&1 && fail "downloaded archives left after installation"
grep -q "Найдено частей: 2" "$GAME/launcher.out" || fail "volumes not found: $(cat "$GAME/launcher.out")"
pass "multi-volume mod downloaded and installed"

# Back to the installed view: one more check box fills the list.
click_probe catalogue.back
wait_stable installed:HDTextures || fail "no box for the new mod"
shot downloads-installed-after
installed_after=$(brightness downloads-installed-after 380 80 560 400)
awk -v a="$installed_after" -v b="$installed_before" 'BEGIN { exit !(a > b) }' \
    || fail "installed view unchanged ($installed_before -> $installed_after)"
pass "the new mod shows in the installed view"

# The mod in use, then a newer version in the catalogue: the row tells, and
# the update button puts the new version in place of the old, in use again.
click_probe installed:HDTextures
enabled() { [ -d "$GAME/mods/HDTextures" ] && [ ! -e "$GAME/available_addons/HDTextures" ]; }
eventually "$E2E_PATIENCE" enabled || fail "the new mod was not enabled"
grep -q "^hc_textures = 2.0" "$GAME/LauncherFiles/ModsManager/downloaded_mods.ini" || fail "version not recorded"
echo mine > "$GAME/mods/HDTextures/mine.txt"  # the player's own: an update keeps it
sed -i '/^\[hc_textures\]/,/^\[/ s/^version = 2.0/version = 2.1/' "$(dirname "$GAME")/server/mods/mods_descr.ini"
open_catalogue
wait_probe catalogue.update_notice.hc_textures || fail "no update notice: $(cat "$VELMORA_UI_PROBE")"
probe_text catalogue.update_notice.hc_textures | grep -q "2.0.*2.1" || fail "notice names the wrong versions"
shot downloads-update-notice
click_probe catalogue.row.hc_textures
wait_probe_after_click catalogue.update || fail "selecting the row showed no update button"
readme_enabled="$GAME/mods/HDTextures/gamedata/textures/readme.txt"
updated() {
    grep -q "^hc_textures = 2.1" "$GAME/LauncherFiles/ModsManager/downloaded_mods.ini" 2>/dev/null &&
        [ -f "$readme_enabled" ] && [ ! -e "$GAME/available_addons/HDTextures" ]
}
click_probe catalogue.update
eventually $((E2E_PATIENCE * 2)) updated || fail "update not installed and enabled: $(cat "$GAME/launcher.out")"
[ "$(cat "$GAME/mods/HDTextures/mine.txt" 2>/dev/null)" = mine ] || fail "the update took the player's own file"
[ -f "$GAME/LauncherFiles/ModsManager/manifests/$(printf %s hc_textures | sha256sum | cut -c1-64).manifest" ] ||
    fail "no install manifest for the entry"
shot downloads-updated
notice_gone() { [ -z "$(probe_centre catalogue.update_notice.hc_textures)" ]; }
eventually "$E2E_PATIENCE" notice_gone || fail "notice still shown after the update"
pass "update put the new version in place of the enabled mod, kept the player's file and enabled it again"
