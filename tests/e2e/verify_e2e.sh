#!/usr/bin/env bash
# Trusting what gets installed, through the window: the catalogue names the
# SHA-256 of a mod's archive and the host serves other bytes under its name
# (a replaced archive): the download is refused with its reason on screen
# and nothing is installed. Then the installed view's file check: a mod put
# in place by hand says it cannot be checked.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
ensure_display

launch_demo
eventually "$E2E_PATIENCE" window_lit verify-start || fail "the window stays black"
served=$(dirname "$GAME")/server/mods
hash=$(sha256sum "$served/archives/ReadableFonts.zip" | cut -c1-64)
sed -i "/^\[ct_fonts\]/a sha256 = $hash" "$served/mods_descr.ini"
cp "$served/archives/DynamicWeather.zip" "$served/archives/ReadableFonts.zip"

click_probe mods_manager
click_probe download_mods
scroll_into_view catalogue.list catalogue.row.ct_fonts
click_probe catalogue.row.ct_fonts
wait_probe_after_click catalogue.download || fail "selecting the row showed no download button"
click_probe catalogue.download
wait_probe catalogue.failure || fail "no failure shown: $(cat "$GAME/launcher.out")"
# The catalogue's failure line is recorded in the language file's code page.
failure=$(probe_text catalogue.failure | iconv -f cp1251 -t utf-8)
echo "$failure" | grep -q "does not match the catalogue\|не совпадает с каталогом" ||
    fail "the failure does not say why: $failure"
shot verify-replaced-archive
[ -e "$GAME/available_addons/ReadableFonts" ] || [ -e "$GAME/available_addons/DynamicWeather" ] &&
    fail "the replaced archive was installed"
grep -q "^ct_fonts" "$GAME/LauncherFiles/ModsManager/downloaded_mods.ini" 2>/dev/null && fail "the download was recorded"
ls "$GAME"/LauncherFiles/ModsManager/downloads/*/ReadableFonts.zip >/dev/null 2>&1 && fail "the replaced archive was kept"
pass "a replaced archive is refused with its reason shown, nothing installed"

click_probe catalogue.back
click_probe "installed.check:Quiet Footsteps"
wait_probe "installed.check_result:Quiet Footsteps" || fail "no answer of the check: $(cat "$VELMORA_UI_PROBE")"
probe_text "installed.check_result:Quiet Footsteps" | grep -q "cannot be checked\|нельзя проверить" ||
    fail "a mod placed by hand: $(probe_text "installed.check_result:Quiet Footsteps")"
shot verify-check-by-hand
pass "a mod placed by hand cannot be checked"
