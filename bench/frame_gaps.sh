#!/usr/bin/env bash
# The longest gap between two frames of the real window while a 200-entry
# catalogue's previews arrive: bench/frame_gaps.sh [BUILD_DIR] [RUNS]
#
# Each run lays out the demo game folder afresh, serves a generated catalogue
# of 200 entries with a preview each from tools/demo_server holding every
# answer back 50 ms, starts the launcher under Xvfb with the UI probe on,
# opens the mods manager and clicks "download mods". The probe's frame log
# (VELMORA_UI_PROBE + ".frames", one wall-clock time per frame) gives the gaps;
# those counted start between the click's frame and the moment the last
# preview file was written. Prints each run's longest gap and the worst, with
# the longest time the frame thread spent building one of those frames (the
# rest of a gap is llvmpipe drawing and presenting the frame, which a loaded
# machine slows down: the load average is printed beside).
#
# FRAME_GAPS_PREVIEWS=large serves 1024 x 1024 PNG pictures (the largest a
# preview may be; about 600 kB each) in place of the demo's 64 x 64 DXT1 ones.
# FRAME_GAPS_KEEP=folder keeps each run's frame log there (run-N.frames).
# FRAME_GAPS_LAUNCHER=path runs another launcher binary (an older build, for a
# before/after figure); FRAME_GAPS_DELAY_MS changes the server's delay.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export VELMORA_SOURCE_DIR=${VELMORA_SOURCE_DIR:-$(dirname "$here")}
VELMORA_BINARY_DIR=$(cd "${1:-$VELMORA_SOURCE_DIR/build}" && pwd)
export VELMORA_BINARY_DIR
RUNS=${2:-10}
ENTRIES=200
DELAY_MS=${FRAME_GAPS_DELAY_MS:-50}
PREVIEWS=${FRAME_GAPS_PREVIEWS:-demo}
GOAL_MS=50
. "$VELMORA_SOURCE_DIR/tests/e2e/lib.sh"
ensure_display

# The catalogue and its previews (the demo's pictures in turn, or the large
# one) in the served copy of the demo server's files.
generate_catalogue() {
    local served=$1 port=$2 pictures i
    if [ "$PREVIEWS" = large ]; then
        pictures=("$LARGE_PICTURE")
    else
        mapfile -t pictures < <(ls "$VELMORA_SOURCE_DIR"/demo/server/mods/previews/*.dds)
    fi
    rm -rf "$served/mods/previews"
    mkdir -p "$served/mods/previews"
    : > "$served/mods/mods_descr.ini"
    for i in $(seq 0 $((ENTRIES - 1))); do
        printf '[bench%03d]\nname = Bench mod %03d\ndescription = Entry %d of the frame-gap benchmark.\n' "$i" "$i" "$i"
        printf 'author = Bench\nversion = 1.0\nparent_mod = Group %d\n' $((i % 10))
        printf 'download_link = http://127.0.0.1:%d/mods/archives/none%03d.zip\n\n' "$port" "$i"
        cp "${pictures[$((i % ${#pictures[@]}))]}" "$served/mods/previews/bench$(printf %03d "$i").dds"
    done >> "$served/mods/mods_descr.ini"
}

previews_written() { [ "$(find "$GAME/LauncherFiles/ModsManager" -name 'bench*.dds' 2>/dev/null | wc -l)" -ge "$ENTRIES" ]; }

# One run: sets GAP to its longest gap and BUILD to its longest frame build,
# in milliseconds.
one_run() {
    make_demo_game
    [ -z "${FRAME_GAPS_LAUNCHER:-}" ] || cp "$FRAME_GAPS_LAUNCHER" "$GAME/velmora-launcher"
    DEMO_PORT=$((20000 + ($$ * 7 + RANDOM) % 20000))
    local served log start end
    served=$(dirname "$GAME")/server
    cp -a "$VELMORA_BINARY_DIR/demo-server" "$served"
    sed -i "s/127.0.0.1:8765/127.0.0.1:$DEMO_PORT/" "$GAME/launcher.ini"
    generate_catalogue "$served" "$DEMO_PORT"
    "$VELMORA_BINARY_DIR/tools/demo_server" "$served" "$DEMO_PORT" $((2 * 1024 * 1024)) "$DELAY_MS" \
        > "$GAME/server.out" 2>&1 &
    SERVER_PID=$!
    eventually "$E2E_PATIENCE" curl -s -o /dev/null "http://127.0.0.1:$DEMO_PORT/" || fail "the demo server did not answer"
    export VELMORA_UI_PROBE="$GAME/ui-probe.txt"
    log="$VELMORA_UI_PROBE.frames"
    start_launcher
    wid=$(wait_for_window) || fail "no launcher window"
    locate_window "$wid"
    eventually "$E2E_PATIENCE" window_lit frame-gaps-start >/dev/null || fail "the window stays black"
    click_probe mods_manager
    wait_probe download_mods || fail "no download-mods button"
    click_probe download_mods
    eventually $((E2E_PATIENCE * 2)) previews_written || fail "the previews did not arrive: $(cat "$GAME/launcher.out")"
    sleep 1  # the frames that show the last previews
    start=$(awk -v f="$CLICK_FRAME" '$1 == f { print $2; exit }' "$log")
    end=$(find "$GAME/LauncherFiles/ModsManager" -name 'bench*.dds' -printf '%T@\n' |
        awk '{ t = int($1 * 1000000); if (t > m) m = t } END { printf "%.0f\n", m }')
    [ -n "$start" ] || fail "frame $CLICK_FRAME is not in the frame log"
    # Gaps that begin from the click until the last preview was written (a
    # frame after that wakes on its arrival; later the window may sleep idle):
    # the longest, the longest once the loop's idle sleep in its event wait is
    # taken out of it (the time the player could have seen the window stuck),
    # the longest time the frame thread took to build one of those frames and
    # the longest time drawing and presenting one took (llvmpipe's work).
    read -r GAP BUSY BUILD PRESENT < <(awk -v s="$start" -v e="$end" '
        p != "" && p >= s && p <= e {
            if ($2 - p > g) g = $2 - p
            if ($2 - p - $5 > k) k = $2 - p - $5
            if ($3 > b) b = $3
            if ($4 > r) r = $4
        }
        { p = $2 } END { printf "%.1f %.1f %.1f %.1f\n", g / 1000, k / 1000, b / 1000, r / 1000 }' "$log")
    if [ -n "${FRAME_GAPS_KEEP:-}" ]; then
        mkdir -p "$FRAME_GAPS_KEEP"
        awk -v s="$start" -v e="$end" '{ print $0, ($2 >= s && $2 <= e) ? "counted" : "" }' "$log" \
            > "$FRAME_GAPS_KEEP/run-$run.frames"
    fi
    kill -9 "$LAUNCHER_PID" 2>/dev/null && wait "$LAUNCHER_PID" 2>/dev/null || true
    LAUNCHER_PID=""
    kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null || true
    SERVER_PID=""
}

if [ "$PREVIEWS" = large ]; then
    LARGE_PICTURE=$(mktemp /tmp/velmora-frame-gaps-XXXXXX.png)
    E2E_TMP_ROOTS+=("$LARGE_PICTURE")
    # A swirl of colours: a real decode (every row inflated and unfiltered),
    # a file small enough for 200 copies per run.
    convert -size 1024x1024 gradient:red-blue -swirl 180 "$LARGE_PICTURE"
fi
echo "frame gaps: $ENTRIES entries, $PREVIEWS previews, answers $DELAY_MS ms late, $RUNS runs"
worst=0
over=0
for run in $(seq 1 "$RUNS"); do
    one_run
    gap=$GAP
    echo "run $run: longest frame gap $gap ms, without idle sleep $BUSY ms (longest frame build $BUILD ms," \
        "present $PRESENT ms; load average $(cut -d' ' -f1 /proc/loadavg))"
    worst=$(awk -v a="$worst" -v b="$gap" 'BEGIN { print (b > a ? b : a) }')
    over=$(awk -v n="$over" -v b="$gap" -v g="$GOAL_MS" 'BEGIN { print n + (b > g ? 1 : 0) }')
done
echo "worst of $RUNS runs: $worst ms; runs with a gap over $GOAL_MS ms: $over"
