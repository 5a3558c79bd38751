# Shared helpers of the end-to-end tests (sourced). They drive the real
# launcher window under Xvfb with xdotool and keep screenshots as artifacts.
set -euo pipefail
SRC=${VELMORA_SOURCE_DIR:?}
BIN=${VELMORA_BINARY_DIR:?}
ARTIFACTS="$BIN/e2e-artifacts"
mkdir -p "$ARTIFACTS"
WINDOW_NAME="Velmora Team Launcher"
# The bound of every wait for something the launcher or a helper does: long
# enough for a loaded 2-core machine, short enough to report a hang long
# before ctest's own time limit.
E2E_PATIENCE=${VELMORA_E2E_PATIENCE:-60}

fail() { echo "FAIL: $*" >&2; exit 1; }
pass() { echo "ok: $*"; }

# Runs under the Xvfb of scripts/test; starts a private one when run alone.
ensure_display() {
    if [ -z "${DISPLAY:-}" ]; then
        . "$SRC/scripts/xvfb.sh"
        start_xvfb
        E2E_OWN_XVFB=1
    fi
}

# A temporary game folder with the launcher in it: make_game [fsgame content]
E2E_TMP_ROOTS=()

make_game() {
    GAME=$(mktemp -d /tmp/velmora-e2e-XXXXXX)
    E2E_TMP_ROOTS+=("$GAME")
    cp "$BIN/velmora-launcher" "$GAME/"
    mkdir -p "$GAME/bin"
    cp "$BIN/tools/Halcyon.exe" "$GAME/bin/Halcyon.exe"
    if [ $# -gt 0 ]; then
        printf '%s' "$1" > "$GAME/fsgame.ltx"
    else
        printf '$app_data_root$ = true| false| $fs_root$| appdata\\\r\n$mod_dir$ = true| false| $fs_root$| mods\\\r\n' > "$GAME/fsgame.ltx"
    fi
}

# launcher.ini whose version address is refused at once: the check must not
# reach out of this machine.
no_version_server() {
    printf '[launcher_options]\nengine_version_link = http://127.0.0.1:1/h\n' > "$GAME/launcher.ini"
}

# The full demo game folder (scripts/layout-demo) in a temporary place.
make_demo_game() {
    GAME=$(mktemp -d /tmp/velmora-e2e-XXXXXX)
    E2E_TMP_ROOTS+=("$GAME")
    GAME="$GAME/game"
    "$SRC/scripts/layout-demo" "$BIN" "$GAME" >/dev/null
}

start_launcher() {
    (cd "$GAME" && exec ./velmora-launcher) > "$GAME/launcher.out" 2>&1 &
    LAUNCHER_PID=$!
}

# Prints the id of the visible launcher window, waiting up to N seconds.
wait_for_window() {
    local name=${1:-$WINDOW_NAME} seconds=${2:-$E2E_PATIENCE} id=""
    for _ in $(seq 1 $((seconds * 10))); do
        id=""
        # The launcher's own window: the one of the process just started (a
        # window of an earlier run may still be listed for a moment).
        for w in $(xdotool search --onlyvisible --name "^${name}\$" 2>/dev/null || true); do
            if [ "$name" != "$WINDOW_NAME" ] || [ "$(xdotool getwindowpid "$w" 2>/dev/null)" = "${LAUNCHER_PID:-}" ]; then
                id=$w
                break
            fi
        done
        # SDL's own message boxes are not always seen by xdotool's search.
        # Never the launcher's window this way: a window of an earlier run,
        # still listed while its process goes, would pass for this one.
        if [ -z "$id" ] && [ "$name" != "$WINDOW_NAME" ]; then
            id=$(xwininfo -root -tree 2>/dev/null | awk -v n="\"$name\":" 'index($0, " " n " ") {print $1; exit}' || true)
        fi
        if [ -n "$id" ] && xwininfo -id "$id" 2>/dev/null | grep -q "IsViewable"; then
            echo "$id"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# Waits up to N seconds for the launcher to end; sets EXIT_CODE to its exit
# code, or to "timeout". (Not in a subshell: only this shell can wait for it.)
wait_exit() {
    local seconds=${1:-$E2E_PATIENCE}
    EXIT_CODE=timeout
    for _ in $(seq 1 $((seconds * 20))); do
        if ! kill -0 "$LAUNCHER_PID" 2>/dev/null; then
            EXIT_CODE=0
            wait "$LAUNCHER_PID" || EXIT_CODE=$?
            LAUNCHER_PID=""
            return 0
        fi
        sleep 0.05
    done
}

shot() { import -window root "$ARTIFACTS/$1.png"; }

# Alt+F4 as a player presses it: real key events to the focused window, which
# the window manager turns into a close request.
# The key goes once, after the window manager has made the window the active
# one (a key pressed before that would go elsewhere).
press_alt_f4() {
    activate_window "$1"
    xdotool key alt+F4
}

# Makes a window the active one and waits until the window manager says so.
# The request goes once the window manager manages the window (it lists it
# in _NET_CLIENT_LIST): one sent while it is still taking the window on is
# dropped, and on a busy machine that moment lasts.
activate_window() {
    eventually "$E2E_PATIENCE" is_managed_window "$1" || fail "window $1 is not managed by the window manager"
    xdotool windowactivate "$1" >/dev/null 2>&1 || true
    eventually "$E2E_PATIENCE" is_active_window "$1" || fail "window $1 did not become active"
}
is_managed_window() {
    local list id
    list=$(xprop -root _NET_CLIENT_LIST 2>/dev/null) || return 1
    for id in $(echo "${list#*#}" | tr ',' ' '); do
        [ $((id)) = $(($1)) ] && return 0
    done
    return 1
}
is_active_window() {  # ids in hex (xwininfo) or decimal (xdotool) alike
    local active
    active=$(xdotool getactivewindow 2>/dev/null) || return 1
    [ $((active)) = $(($1)) ]
}

cleanup_e2e() {
    # Gone, windows and all, before the next test looks for its own.
    [ -n "${LAUNCHER_PID:-}" ] && kill -9 "$LAUNCHER_PID" 2>/dev/null && wait "$LAUNCHER_PID" 2>/dev/null || true
    [ -n "${SERVER_PID:-}" ] && kill "$SERVER_PID" 2>/dev/null || true
    [ -n "${E2E_OWN_XVFB:-}" ] && stop_xvfb
    [ "${VELMORA_E2E_KEEP:-0}" = 1 ] || for d in "${E2E_TMP_ROOTS[@]}"; do rm -rf "$d"; done
    return 0
}
trap cleanup_e2e EXIT

# --- driving the window through the UI probe (VELMORA_UI_PROBE) -------------

# A local demo server of this run on a port of its own, serving a copy of the
# demo server's files, with the game's links pointed at it.
start_demo_server() {
    local served attempt
    served=$(dirname "$GAME")/server
    cp -a "$BIN/demo-server" "$served"
    # A random port may be held by another socket (the range overlaps the
    # system's outgoing ports): the server then ends at once, and another
    # port is tried instead of waiting for an answer that cannot come.
    for attempt in 1 2 3 4 5; do
        DEMO_PORT=$((20000 + ($$ * 7 + RANDOM) % 20000))
        "$BIN/tools/demo_server" "$served" "$DEMO_PORT" > "$GAME/server.out" 2>&1 &
        SERVER_PID=$!
        eventually "$E2E_PATIENCE" demo_server_answers_or_ended || break
        demo_server_answers && break
        wait "$SERVER_PID" 2>/dev/null || true
    done
    demo_server_answers || fail "the demo server did not answer: $(cat "$GAME/server.out")"
    sed -i "s/127.0.0.1:8765/127.0.0.1:$DEMO_PORT/" "$GAME/launcher.ini" "$served/mods/mods_descr.ini"
}

demo_server_answers() { curl -s -o /dev/null "http://127.0.0.1:$DEMO_PORT/"; }
demo_server_answers_or_ended() { demo_server_answers || ! kill -0 "$SERVER_PID" 2>/dev/null; }

stop_demo_server() { [ -n "${SERVER_PID:-}" ] && kill "$SERVER_PID" 2>/dev/null || true; }

# The demo game folder with a catalogue server of its own and the UI probe,
# and the launcher started in it: sets GAME, wid, WX and WY.
launch_demo() {
    make_demo_game
    start_demo_server
    export VELMORA_UI_PROBE="$GAME/ui-probe.txt"
    start_launcher
    wid=$(wait_for_window) || fail "no launcher window"
    locate_window "$wid"
}

# Mean brightness (0..1) of a rectangle (window coordinates) of a screenshot:
# brightness SHOT X Y WIDTH HEIGHT
brightness() {
    convert "$ARTIFACTS/$1.png" -crop "$4x$5+$((WX + $2))+$((WY + $3))" -colorspace Gray -format '%[fx:mean]' info:
}

# Remembers where the launcher window is on the screen (WX, WY).
locate_window() {
    local wid=$1
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    WX=$X
    WY=$Y
}

# "x y" of the centre of a probed item in window coordinates, or nothing.
probe_centre() {
    awk -v n="$1" 'substr($0, 1, length(n) + 1) == n " " {
        split(substr($0, length(n) + 2), r, " "); printf "%d %d\n", (r[1] + r[3]) / 2, (r[2] + r[4]) / 2; exit }' \
        "$VELMORA_UI_PROBE" 2>/dev/null || true
}

# The text recorded with a probed item.
probe_text() {
    awk -v n="$1" 'substr($0, 1, length(n) + 1) == n " " {
        s = substr($0, length(n) + 2); for (i = 0; i < 4; i++) sub(/^[^ ]* /, "", s); print s; exit }' \
        "$VELMORA_UI_PROBE" 2>/dev/null || true
}

probe_frame() { awk '$1 == "frame" { print $2; exit }' "$VELMORA_UI_PROBE" 2>/dev/null || echo 0; }

# One reading of the probe file (it is replaced whole after each frame, so one
# read sees one frame): "FRAME MOUSE_X MOUSE_Y BUTTON [X0 Y0 X1 Y1]", the
# rectangle of item NAME when it is drawn. BUTTON is 1 while the launcher sees
# the left button held.
probe_read() {
    awk -v n="$1" '$1 == "frame" && NR == 1 { f = $2 }
        $1 == "mouse" && m == "" { m = $2 " " $3 " " $4 }
        r == "" && substr($0, 1, length(n) + 1) == n " " {
            split(substr($0, length(n) + 2), q, " "); r = " " q[1] " " q[2] " " q[3] " " q[4] }
        END { if (m == "") m = "- - -"; print (f == "" ? 0 : f) " " m r }' "$VELMORA_UI_PROBE" 2>/dev/null || echo "0 - - -"
}

# Waits up to N seconds for a probed item to appear.
wait_probe() {
    local name=$1 seconds=${2:-$E2E_PATIENCE}
    eventually "$seconds" probe_drawn "$name"
}
probe_drawn() { [ -n "$(probe_centre "$1")" ]; }

# Waits until a probed item is drawn in the same place in two frames at least
# two frames apart, or in the same place while no frame is drawn for a second
# (the launcher sleeps while nothing moves, so then nothing can move it). A
# list still filling or a popup still sizing itself moves its items.
wait_stable() {
    local name=$1 seconds=${2:-$E2E_PATIENCE} f0="" r0="" flast="" f r since
    local end=$(($(date +%s) + seconds))
    while [ "$(date +%s)" -le "$end" ]; do
        read -r f _ _ _ r < <(probe_read "$name")
        if [ -z "$r" ] || [ "$r" != "$r0" ]; then
            f0=$f r0=$r
        elif [ "$f" -ge $((f0 + 2)) ]; then
            return 0
        elif [ "$f" = "$flast" ] && [ $((($(date +%s%N) - since) / 1000000)) -ge 1000 ]; then
            return 0  # drawn there, and no frame since for a second
        fi
        [ "$f" = "$flast" ] || { flast=$f; since=$(date +%s%N); }
        sleep 0.05
    done
    return 1
}

# Waits until the launcher's own frames have seen the mouse at window
# coordinates (X, Y) (give or take the few pixels the window manager's and
# SDL's idea of the window's place may differ by) with the left button up (0)
# or down (1), then prints the probe reading of that frame for item NAME:
# wait_mouse X Y BUTTON [NAME]
wait_mouse() {
    local x=$1 y=$2 button=$3 name=${4:-} end=$(($(date +%s) + E2E_PATIENCE)) f mx my b rest
    while [ "$(date +%s)" -le "$end" ]; do
        read -r f mx my b rest < <(probe_read "$name")
        if [ "$b" = "$button" ] && [ "$mx" != - ] && [ $((mx - x)) -ge -4 ] && [ $((mx - x)) -le 4 ] &&
            [ $((my - y)) -ge -4 ] && [ $((my - y)) -le 4 ]; then
            echo "$f $mx $my $b $rest"
            return 0
        fi
        sleep 0.02
    done
    return 1
}

# True when the mouse of a probe reading lies inside its item's rectangle.
inside() { # FRAME MX MY B X0 Y0 X1 Y1
    [ $# -ge 8 ] && [ "$2" -ge "$5" ] && [ "$2" -le "$7" ] && [ "$3" -ge "$6" ] && [ "$3" -le "$8" ]
}

# One click at window coordinates (x, y): the mouse goes there and presses
# (one connection to the X server, so in that order); the release goes once
# the launcher has drawn a frame that saw the press there, so even the slow
# frames of a busy machine take the click whole. (Under Xvfb SDL learns where
# the mouse is from button events, not from the move.) With an item NAME,
# that item must lie under the mouse in the frame that saw the press.
# click_at X Y [NAME]
click_at() {
    local x=$1 y=$2 name=${3:-} reading
    xdotool mousemove $((WX + x)) $((WY + y)) mousedown 1
    reading=$(wait_mouse "$x" "$y" 1 "$name") || fail "the launcher did not see the press at $x,$y ($name): $(head -n 2 "$VELMORA_UI_PROBE")"
    # shellcheck disable=SC2086
    [ -z "$name" ] || inside $reading || fail "$name moved away under the press: $reading"
    xdotool mouseup 1
    reading=$(wait_mouse "$x" "$y" 0) || fail "the launcher did not see the release at $x,$y ($name)"
    CLICK_FRAME=${reading%% *}
}

# Waits for an item drawn in a frame built after the last click had taken
# effect (the frame that saw the release acted on it; a reading of an earlier
# frame may still show the screen before it).
wait_probe_after_click() {
    eventually "${2:-$E2E_PATIENCE}" drawn_after_click "$1"
}
drawn_after_click() {
    local f r
    read -r f _ _ _ r < <(probe_read "$1")
    [ -n "$r" ] && [ "$f" -gt "${CLICK_FRAME:-0}" ]
}

# Clicks a probed item once it is drawn and stays in place; fails when it is
# not drawn within the patience.
click_probe() {
    wait_stable "$1" || fail "nothing to click: $1 is not drawn (or never stays in place): $(cat "$VELMORA_UI_PROBE")"
    local at
    at=$(probe_centre "$1")
    [ -n "$at" ] || fail "nothing to click: $1 is gone"
    # shellcheck disable=SC2086
    click_at $at "$1"
}

# Scrolls the list whose rectangle is probed as LIST with the mouse wheel
# until the probed item ITEM lies inside it: scroll_into_view LIST ITEM. Each
# turn of the wheel must move the item before the next one.
scroll_into_view() {
    local list=$1 item=$2 lx0 ly0 lx1 ly1 iy
    read -r lx0 ly0 lx1 ly1 < <(awk -v n="$list" '$1 == n { print $2, $3, $4, $5; exit }' "$VELMORA_UI_PROBE")
    [ -n "${ly1:-}" ] || fail "no list $list to scroll"
    item_y() { probe_centre "$item" | awk '{ print $2 }'; }
    item_moved_from() { local y; y=$(item_y); [ -n "$y" ] && [ "$y" != "$1" ]; }
    for _ in $(seq 1 40); do
        wait_stable "$item" || fail "no item $item in $list"
        iy=$(item_y)
        [ -n "$iy" ] || fail "no item $item in $list"
        if [ "$iy" -gt $((ly1 - 15)) ]; then
            xdotool mousemove $((WX + (lx0 + lx1) / 2)) $((WY + (ly0 + ly1) / 2)) click 5
        elif [ "$iy" -lt $((ly0 + 15)) ]; then
            xdotool mousemove $((WX + (lx0 + lx1) / 2)) $((WY + (ly0 + ly1) / 2)) click 4
        else
            return 0
        fi
        eventually "$E2E_PATIENCE" item_moved_from "$iy" || fail "the wheel did not move $item in $list"
    done
    fail "could not scroll $item into view"
}

# Waits up to SECONDS for a check to hold: eventually SECONDS CHECK [ARGS...]
# (a write that a slow machine finishes a moment after the click still counts).
eventually() {
    local seconds=$1
    shift
    local end=$(($(date +%s) + seconds))
    while [ "$(date +%s)" -lt "$end" ]; do
        "$@" && return 0
        sleep 0.1
    done
    "$@"
}


# True while a text field of the launcher takes the keyboard.
probe_text_input() { [ "$(awk '$1 == "mouse" { print $5; exit }' "$VELMORA_UI_PROBE" 2>/dev/null)" = 1 ]; }

# A key pressed once and held until the launcher has drawn two frames, so a
# frame sees it down whatever the load (a press and release inside one frame
# can be missed).
press_key() {
    local f
    f=$(probe_frame)
    xdotool keydown "$1"
    frames_past $((f + 2)) || fail "no frame drawn with $1 down"
    f=$(probe_frame)
    xdotool keyup "$1"
    frames_past $((f + 2)) || fail "no frame drawn after $1 went up"
}
frame_reached() { [ "$(probe_frame)" -ge "$1" ]; }
frames_past() { eventually "$E2E_PATIENCE" frame_reached "$1"; }

# Takes screenshot NAME and tells whether the window shows more than black
# (the window is mapped before llvmpipe has presented a frame into it on a
# busy machine).
window_lit() {
    shot "$1"
    awk -v m="$(brightness "$1" 0 0 980 615)" 'BEGIN { exit !(m > 0.02) }'
}
