#!/usr/bin/env bash
# Downloads a player controls, on the demo with a file host of its own that
# paces its bodies and logs Range and If-Range: a throttled download cancelled
# from the window and then resumed with Range; a launcher killed halfway
# through a 40 MB download, whose next run resumes it; closing the window
# during a download asks first, and cancelling ends with 0; SIGTERM during a
# download ends the launcher with code 0. Each result is compared
# byte for byte with the archive's contents.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
ensure_display

launch_demo
HOST="$(dirname "$GAME")/host"
mkdir -p "$HOST/src"
HOST_PORT=$((20000 + ($$ * 13 + RANDOM) % 20000))
# Three 40 MB mods of incompressible data, stored, one per scenario.
for m in Cut Kill Term; do
    mkdir -p "$HOST/src/$m/gamedata"
    head -c 40000000 /dev/urandom > "$HOST/src/$m/gamedata/data.bin"
    (cd "$HOST/src" && zip -q -0 -r "$HOST/$m.zip" "$m")
done
python3 "$here/resumable_host.py" "$HOST" "$HOST_PORT" > "$GAME/host.out" 2>&1 &
HOST_PID=$!
trap 'kill $HOST_PID 2>/dev/null || true; cleanup_e2e' EXIT
eventually "$E2E_PATIENCE" curl -s -o /dev/null "http://127.0.0.1:$HOST_PORT/" || fail "the file host did not answer"
# No parent mod: the three sort first, above the demo's groups.
catalogue="$(dirname "$GAME")/server/mods/mods_descr.ini"
for m in Cut Kill Term; do
    printf '\n[big_%s]\nname = Big %s\nauthor = e2e\nversion = 1\nparent_mod =\ndownload_link = http://127.0.0.1:%s/%s.zip\n' \
        "$m" "$m" "$HOST_PORT" "$m" >> "$catalogue"
done
touch "$HOST/slow"

registry="$GAME/LauncherFiles/ModsManager/downloaded_mods.ini"
partial() { stat -c %s "$GAME/LauncherFiles/ModsManager/downloads/big_$1/$1.zip" 2>/dev/null || echo 0; }
partial_past() { [ "$(partial "$1")" -gt "$2" ]; }
open_catalogue() {
    click_probe mods_manager
    wait_probe download_mods || fail "no download-mods button"
    click_probe download_mods
    wait_probe catalogue.row.big_Cut || fail "catalogue not shown: $(cat "$VELMORA_UI_PROBE")"
}
select_and_download() {
    local id=$1
    click_probe "catalogue.row.$id"
    wait_probe_after_click catalogue.download || fail "selecting $id showed no download button"
    click_probe catalogue.download
}
installed_identical() {
    cmp -s "$GAME/available_addons/$1/gamedata/data.bin" "$HOST/src/$1/gamedata/data.bin"
}

# --- cancel from the window, then download again -----------------------------
open_catalogue
select_and_download big_Cut
eventually "$E2E_PATIENCE" partial_past Cut 1000000 || fail "the download did not start: $(cat "$GAME/launcher.out")"
wait_probe catalogue.cancel || fail "no cancel button beside the bar"
shot download-control-running
click_probe catalogue.cancel
# The entry offers its download button again long before the paced host
# could have sent the rest, and no bytes arrive after that.
wait_probe_after_click catalogue.download || fail "still running after cancel"
size_after=$(partial Cut)
sleep 1  # a second of quiet on the archive is what is checked here
[ "$(partial Cut)" = "$size_after" ] || fail "bytes still arrive after cancel"
[ -d "$GAME/available_addons/Cut" ] && fail "something installed after cancel"
grep -q big_Cut "$registry" 2>/dev/null && fail "cancelled download recorded"
pass "cancel stopped the transfer; partial archive of $size_after bytes kept"

rm -f "$HOST/slow"
click_probe catalogue.download
recorded() { grep -q "big_$1 = true" "$registry" 2>/dev/null; }
eventually $((E2E_PATIENCE * 2)) recorded Cut || fail "download after cancel not recorded: $(cat "$GAME/launcher.out")"
grep -q "GET /Cut.zip Range=bytes=$size_after- If-Range=\"" "$HOST/log.txt" || fail "no Range resume: $(cat "$HOST/log.txt")"
installed_identical Cut || fail "the resumed mod differs from the archive"
pass "downloading again resumed with Range and installed the same bytes"

# --- SIGKILL halfway, the next run resumes -----------------------------------
touch "$HOST/slow"
select_and_download big_Kill
eventually $((E2E_PATIENCE * 2)) partial_past Kill 20000000 || fail "the 40 MB download did not get halfway"
kill -9 "$LAUNCHER_PID"
wait "$LAUNCHER_PID" 2>/dev/null || true
killed_at=$(partial Kill)
rm -f "$HOST/slow"
start_launcher
wid=$(wait_for_window) || fail "no launcher window after the kill"
locate_window "$wid"
open_catalogue
select_and_download big_Kill
eventually $((E2E_PATIENCE * 2)) recorded Kill || fail "download after the kill not recorded: $(cat "$GAME/launcher.out")"
resumed_from=$(awk '$2 == "/Kill.zip" && $3 != "Range=" { sub("Range=bytes=", "", $3); sub("-", "", $3); print $3 }' "$HOST/log.txt" | tail -1)
[ -n "$resumed_from" ] && [ "$resumed_from" -ge $((killed_at / 2)) ] || fail "no resume after the kill: $(grep Kill "$HOST/log.txt")"
grep -q "GET /Kill.zip Range=bytes=$resumed_from- If-Range=\"" "$HOST/log.txt" || fail "Range without If-Range"
installed_identical Kill || fail "the mod resumed after the kill differs from the archive"
pass "killed at $killed_at bytes, resumed from $resumed_from, byte-identical"

# --- closing the window during a download asks first -------------------------
touch "$HOST/slow"
select_and_download big_Term
eventually "$E2E_PATIENCE" partial_past Term 1000000 || fail "the third download did not start"
press_alt_f4 "$wid"
wait_probe close_dialog.cancel_downloads || fail "no question when closing with a download running"
kill -0 "$LAUNCHER_PID" 2>/dev/null || fail "the window closed without asking"
shot download-control-close-dialog
click_probe close_dialog.cancel_downloads
wait_exit
[ "$EXIT_CODE" = 0 ] || fail "cancel and close: exit $EXIT_CODE"
closed_at=$(partial Term)
[ "$closed_at" -gt 0 ] || fail "partial archive not kept on close"
pass "closing asked first; cancel and close ended with 0, $closed_at bytes kept"

# --- SIGTERM during a download ------------------------------------------------
start_launcher
wid=$(wait_for_window) || fail "no launcher window after closing"
locate_window "$wid"
open_catalogue
select_and_download big_Term
eventually "$E2E_PATIENCE" partial_past Term "$closed_at" || fail "the download did not continue"
kill -TERM "$LAUNCHER_PID"
wait_exit
[ "$EXIT_CODE" = 0 ] || fail "SIGTERM during a download: exit $EXIT_CODE"
[ "$(partial Term)" -gt 0 ] || fail "partial archive not kept"
grep -q big_Term "$registry" && fail "interrupted download recorded"
pass "SIGTERM during a download ended the launcher with code 0, partial archive kept"
