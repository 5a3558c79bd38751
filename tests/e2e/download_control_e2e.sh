#!/usr/bin/env bash
# Downloads a player controls, on the demo with a file host of its own that
# paces its bodies and logs Range and If-Range: a throttled download cancelled
# from the window and then resumed with Range; a launcher killed halfway
# through a 40 MB download, whose next run resumes it; closing the window
# during a download asks first, and cancelling ends with 0; SIGTERM during a
# download ends the launcher within 3 s with code 0. Each result is compared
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
for _ in $(seq 1 50); do curl -s -o /dev/null "http://127.0.0.1:$HOST_PORT/" && break; sleep 0.1; done
# No parent mod: the three sort first, above the demo's groups.
catalogue="$(dirname "$GAME")/server/mods/mods_descr.ini"
for m in Cut Kill Term; do
    printf '\n[big_%s]\nname = Big %s\nauthor = e2e\nversion = 1\nparent_mod =\ndownload_link = http://127.0.0.1:%s/%s.zip\n' \
        "$m" "$m" "$HOST_PORT" "$m" >> "$catalogue"
done
touch "$HOST/slow"

registry="$GAME/LauncherFiles/ModsManager/downloaded_mods.ini"
partial() { stat -c %s "$GAME/LauncherFiles/ModsManager/downloads/big_$1/$1.zip" 2>/dev/null || echo 0; }
open_catalogue() {
    wait_probe mods_manager 10 || fail "no mods manager button"
    click_probe mods_manager 1
    wait_probe download_mods 10 || fail "no download-mods button"
    click_probe download_mods 2
}
catalogue_shown() { [ -n "$(probe_centre catalogue.row.big_Cut)" ]; }
select_and_download() {
    local id=$1
    select_row() { click_at $(probe_centre "catalogue.row.$id"); }
    details_shown() { [ -n "$(probe_centre catalogue.download)" ]; }
    retry 3 3 select_row details_shown || fail "selecting $id showed no download button"
    click_probe catalogue.download 0.3
}
installed_identical() {
    cmp -s "$GAME/available_addons/$1/gamedata/data.bin" "$HOST/src/$1/gamedata/data.bin"
}

# --- cancel from the window, then download again -----------------------------
retry 3 8 open_catalogue catalogue_shown || fail "catalogue not shown: $(cat "$VELMORA_UI_PROBE")"
select_and_download big_Cut
for _ in $(seq 1 100); do [ "$(partial Cut)" -gt 1000000 ] && break; sleep 0.1; done
[ "$(partial Cut)" -gt 1000000 ] || fail "the download did not start: $(cat "$GAME/launcher.out")"
wait_probe catalogue.cancel 5 || fail "no cancel button beside the bar"
shot download-control-running
click_probe catalogue.cancel 0
cancelled_at=$(date +%s%N)
# Within a second the entry offers its download button again, no bytes arrive.
until [ -n "$(probe_centre catalogue.download)" ]; do
    [ $(( ($(date +%s%N) - cancelled_at) / 1000000 )) -lt 1500 ] || fail "still running 1.5 s after cancel"
    sleep 0.05
done
size_after=$(partial Cut)
sleep 1
[ "$(partial Cut)" = "$size_after" ] || fail "bytes still arrive after cancel"
[ -d "$GAME/available_addons/Cut" ] && fail "something installed after cancel"
grep -q big_Cut "$registry" 2>/dev/null && fail "cancelled download recorded"
pass "cancel stopped the transfer; partial archive of $size_after bytes kept"

rm -f "$HOST/slow"
click_probe catalogue.download 0.3
recorded() { grep -q "big_$1 = true" "$registry" 2>/dev/null; }
for _ in $(seq 1 300); do recorded Cut && break; sleep 0.1; done
recorded Cut || fail "download after cancel not recorded: $(cat "$GAME/launcher.out")"
grep -q "GET /Cut.zip Range=bytes=$size_after- If-Range=\"" "$HOST/log.txt" || fail "no Range resume: $(cat "$HOST/log.txt")"
installed_identical Cut || fail "the resumed mod differs from the archive"
pass "downloading again resumed with Range and installed the same bytes"

# --- SIGKILL halfway, the next run resumes -----------------------------------
touch "$HOST/slow"
select_and_download big_Kill
for _ in $(seq 1 600); do [ "$(partial Kill)" -gt 20000000 ] && break; sleep 0.1; done
[ "$(partial Kill)" -gt 20000000 ] || fail "the 40 MB download did not get halfway"
kill -9 "$LAUNCHER_PID"
wait "$LAUNCHER_PID" 2>/dev/null || true
killed_at=$(partial Kill)
rm -f "$HOST/slow"
start_launcher
wid=$(wait_for_window "$WINDOW_NAME" 30) || fail "no launcher window after the kill"
locate_window "$wid"
retry 3 8 open_catalogue catalogue_shown || fail "catalogue not shown after the kill"
select_and_download big_Kill
for _ in $(seq 1 300); do recorded Kill && break; sleep 0.1; done
recorded Kill || fail "download after the kill not recorded: $(cat "$GAME/launcher.out")"
resumed_from=$(awk '$2 == "/Kill.zip" && $3 != "Range=" { sub("Range=bytes=", "", $3); sub("-", "", $3); print $3 }' "$HOST/log.txt" | tail -1)
[ -n "$resumed_from" ] && [ "$resumed_from" -ge $((killed_at / 2)) ] || fail "no resume after the kill: $(grep Kill "$HOST/log.txt")"
grep -q "GET /Kill.zip Range=bytes=$resumed_from- If-Range=\"" "$HOST/log.txt" || fail "Range without If-Range"
installed_identical Kill || fail "the mod resumed after the kill differs from the archive"
pass "killed at $killed_at bytes, resumed from $resumed_from, byte-identical"

# --- closing the window during a download asks first -------------------------
touch "$HOST/slow"
select_and_download big_Term
for _ in $(seq 1 100); do [ "$(partial Term)" -gt 1000000 ] && break; sleep 0.1; done
[ "$(partial Term)" -gt 1000000 ] || fail "the third download did not start"
press_alt_f4 "$wid"
wait_probe close_dialog.cancel_downloads 5 || fail "no question when closing with a download running"
kill -0 "$LAUNCHER_PID" 2>/dev/null || fail "the window closed without asking"
shot download-control-close-dialog
click_probe close_dialog.cancel_downloads 0
wait_exit 3
[ "$EXIT_CODE" = 0 ] || fail "cancel and close: exit $EXIT_CODE"
closed_at=$(partial Term)
[ "$closed_at" -gt 0 ] || fail "partial archive not kept on close"
pass "closing asked first; cancel and close ended with 0, $closed_at bytes kept"

# --- SIGTERM during a download ------------------------------------------------
start_launcher
wid=$(wait_for_window "$WINDOW_NAME" 30) || fail "no launcher window after closing"
locate_window "$wid"
retry 3 8 open_catalogue catalogue_shown || fail "catalogue not shown after closing"
select_and_download big_Term
for _ in $(seq 1 100); do [ "$(partial Term)" -gt "$closed_at" ] && break; sleep 0.1; done
[ "$(partial Term)" -gt "$closed_at" ] || fail "the download did not continue"
kill -TERM "$LAUNCHER_PID"
wait_exit 3
[ "$EXIT_CODE" = 0 ] || fail "SIGTERM during a download: exit $EXIT_CODE"
[ "$(partial Term)" -gt 0 ] || fail "partial archive not kept"
grep -q big_Term "$registry" && fail "interrupted download recorded"
pass "SIGTERM ended the launcher within 3 s with code 0, partial archive kept"
