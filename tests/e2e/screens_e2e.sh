#!/usr/bin/env bash
# Every screen as a player sees it, on displays of several sizes and in
# Steam's Game Mode: the main screen, the saves with a picked one, the
# graphics settings, the installed mods, the catalogue with its previews and a
# picked mod, the conflict dialog and the question on closing during a
# download. Each size runs on an X server of its own; the screenshots of the
# window are kept as e2e-artifacts/screens-<size>-<screen>.png. At 1920x1080
# each must equal its reference in tests/e2e/references/ pixel for pixel
# (but for the controls in MASKS below). On every other size, in every
# language, each screen must fit its window (check_fit): the UI probe's
# lines say what its controls cut, what is scrolled out of its list and the
# smallest font.
#
#   SCREENS_SIZES="1920x1080 1280x800" screens_e2e.sh   (default: all of them)
#   SCREENS_LANGUAGES=eng screens_e2e.sh   (default: rus and eng; shots of
#                                          another language than Russian are
#                                          named screens-LANGUAGE-SIZE-SCREEN)
#   SCREENS_RECORD=1 screens_e2e.sh   writes the 1920x1080 references instead
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
. "$SRC/scripts/xvfb.sh"
REFERENCES="$here/references"
SIZES=${SCREENS_SIZES:-"1920x1080 1280x800 2560x1440 3840x2160 gamemode-1280x800"}
SCREENS="main saves graphics installed catalogue conflict close"
# Russian is the demo's own; the references are Russian.
LANGUAGES=${SCREENS_LANGUAGES:-"rus eng"}

# A file host that takes the request and never answers: a download from it
# stays at its start, so the close question is asked over a still picture.
start_stalling_host() {
    STALL_PORT=$((20000 + ($$ * 11 + RANDOM) % 20000))
    python3 -c '
import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(8)
held = []
while True:
    c, _ = s.accept(); held.append(c)
' "$STALL_PORT" > /dev/null 2>&1 &
    STALL_PID=$!
    stall_listens() { ss -ltn 2>/dev/null | grep -q ":$STALL_PORT "; }
    eventually "$E2E_PATIENCE" stall_listens || fail "the stalling host does not listen"
}

# The frame counter stands still for a second: the launcher sleeps, and the
# screen shows what its last frame drew.
frames_settled() {
    local f
    f=$(probe_frame)
    local end=$(($(date +%s%N) + 1000000000))
    while [ "$(date +%s%N)" -lt "$end" ]; do
        [ "$(probe_frame)" = "$f" ] || return 1
        sleep 0.1
    done
}

# The mouse leaves the window, and a frame has seen it gone: no control is
# drawn hovered. Under Xvfb SDL learns where the mouse is from button
# events, not from moves: a click off the window (on the bare desktop; where
# the window fills the display, on its empty top-left corner) tells it.
mouse_away() {
    xdotool mousemove "$AWAY_X" "$AWAY_Y" click 1
    # Off the window it reads -1 (the window lost the focus to the desktop)
    # or a place outside it; on a window that fills the display, its corner.
    mouse_gone() {
        local x y
        read -r x y < <(awk '$1 == "mouse" { print $2, $3; exit }' "$VELMORA_UI_PROBE" 2>/dev/null)
        [ -n "${y:-}" ] || return 1
        if [ "$WX" = 0 ] && [ "$WY" = 0 ]; then
            [ "$x $y" = "0 0" ]
        else
            [ "$x" -lt 0 ] || [ "$y" -lt 0 ] || [ "$x" -ge "$WIDTH" ] || [ "$y" -ge "$HEIGHT" ]
        fi
    }
    eventually "$E2E_PATIENCE" mouse_gone || fail "the launcher still sees the mouse: $(sed -n 2p "$VELMORA_UI_PROBE")"
}

# Screenshot of the launcher window alone: window_shot SCREEN
window_shot() {
    local name="screens-$TAG-$1"
    mouse_away
    # Pictures on their way and downloads keep frames coming; settle only
    # once the screen no longer changes by itself. While they keep coming, a
    # question's darkening of the window behind it fades in over a fifth of a
    # second of frames: shot once many more frames than that have passed.
    if [ "${2:-}" = moving ]; then
        frames_past $(($(probe_frame) + 60)) || fail "$1: frames stopped"
    else
        eventually "$E2E_PATIENCE" frames_settled || fail "$1: frames never settle"
    fi
    import -window root -crop "${WIDTH}x${HEIGHT}+${WX}+${WY}" +repage "$ARTIFACTS/$name.png"
    cp "$VELMORA_UI_PROBE" "$ARTIFACTS/$name.probe.txt"
    check_fit "$1"
    SHOTS+=("$1")
}

# The layout fits the window, read from the probe of the frame just shot: no
# control cuts its caption (a "clip" line), every item lies wholly inside the
# window unless it is scrolled out of its list (a "scrolled" line), and no
# text is smaller than 12 pixels. At 1920x1080 the pixels must not move, so
# only the captions are checked there.
check_fit() {
    local whole=1
    [ "$SIZE" != 1920x1080 ] || whole=0
    python3 - "$VELMORA_UI_PROBE" "$whole" <<'PY' || fail "$TAG: $1 does not fit its window (probe kept as screens-$TAG-$1.probe.txt)"
import re, sys
lines = open(sys.argv[1], encoding="utf-8", errors="replace").read().splitlines()
whole = sys.argv[2] == "1"
number = re.compile(r"^-?\d+$")
def rectangles(line):
    # "name x0 y0 x1 y1 [text]", where a name may hold spaces and end in a
    # number ("Arsenal Pack 2") and a text may be a number ("2048"): every
    # run of four numbers may be the rectangle.
    t = line.split(" ")
    return [[int(v) for v in t[k:k + 4]] for k in range(1, len(t) - 3) if all(number.match(v) for v in t[k:k + 4])]
width = height = font_min = None
problems = []
for line in lines:
    kind, _, rest = line.partition(" ")
    if kind == "window":
        width, height = (float(v) for v in rest.split())
    elif kind == "font_min":
        font_min = float(rest)
    elif kind == "clip":
        problems.append("caption cut: " + rest)
if width is None or font_min is None:
    sys.exit("no window or font_min line in the probe")
previous = ""
for line in lines:
    kind = line.split(" ")[0]
    excused = previous.startswith("scrolled ") and line.startswith(previous[len("scrolled "):] + " ")
    previous = line
    if kind in ("frame", "mouse", "window", "font_min", "clip", "scrolled") or excused or not whole:
        continue
    # Outside only when it is outside however the line is read.
    outside = [r for r in rectangles(line) if r[0] < 0 or r[1] < 0 or r[2] > width or r[3] > height]
    if outside and len(outside) == len(rectangles(line)):
        problems.append("outside the %gx%g window: %s" % (width, height, line))
if whole and font_min < 12:
    problems.append("smallest font %.2f px" % font_min)
for p in problems:
    print(p, file=sys.stderr)
sys.exit(1 if problems else 0)
PY
}

no_preview_on_its_way() { ! grep -q '^catalogue\.preview_loading\.\|^catalogue\.previews_loading ' "$VELMORA_UI_PROBE"; }

run_size() { # SIZE LANGUAGE
    local size=${1#gamemode-}
    SIZE=$1
    TAG=$1
    [ "$2" = rus ] || TAG="$2-$1"
    SHOTS=()
    start_xvfb "$size" || fail "no X server of $size"
    if [ "$size" != "$1" ]; then
        export XDG_CURRENT_DESKTOP=gamescope
    else
        unset XDG_CURRENT_DESKTOP
    fi
    make_demo_game
    # The saves screen shows when each save was written, newest first: the
    # same second on every run (not the time this checkout's files were
    # made), apart by parts of it so the order holds too.
    local saves="$GAME/appdata/savedgames"
    touch -d "2026-12-13 16:02:57.3" "$saves/autosave.sav"
    touch -d "2026-12-13 16:02:57.2" "$saves/quicksave.kesp"
    touch -d "2026-12-13 16:02:57.1" "$saves/Swamp camp.kesp"
    # The demo speaks Russian; another language is chosen in launcher.ini.
    [ "$2" = rus ] || printf 'language = %s\n' "$2" >> "$GAME/launcher.ini"
    start_demo_server
    start_stalling_host
    printf '\n[stalled]\nname = Stalled Download\nauthor = e2e\nversion = 1\nparent_mod =\ndownload_link = http://127.0.0.1:%s/stalled.zip\n' \
        "$STALL_PORT" >> "$(dirname "$GAME")/server/mods/mods_descr.ini"
    export VELMORA_UI_PROBE="$GAME/ui-probe.txt"
    start_launcher
    wid=$(wait_for_window) || fail "$TAG: no launcher window"
    locate_window "$wid"
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    # A spot off the window, or its top-left corner where it fills the display.
    AWAY_X=0 AWAY_Y=0
    wait_probe greeting || fail "$TAG: no greeting"
    wait_probe_text_ready
    window_shot main

    click_probe load_game
    wait_stable "save:Swamp camp" || fail "$TAG: no saves"
    click_probe "save:Swamp camp"
    wait_stable save_preview || fail "$TAG: no preview for the picked save"
    window_shot saves

    click_probe graphic_opt
    wait_stable combo:renderer || fail "$TAG: no graphics panel"
    window_shot graphics

    click_probe mods_manager
    wait_stable "installed:Weather Overhaul" || fail "$TAG: no installed mods"
    window_shot installed

    click_probe download_mods
    wait_stable catalogue.row.hc_textures || fail "$TAG: no catalogue"
    click_probe catalogue.row.hc_textures
    wait_probe_after_click catalogue.download || fail "$TAG: no details of the picked mod"
    eventually "$E2E_PATIENCE" no_preview_on_its_way || fail "$TAG: previews never arrive"
    window_shot catalogue

    click_probe catalogue.back
    wait_stable "installed:Weather Overhaul" || fail "$TAG: no installed view after the catalogue"
    click_probe "installed:Weather Overhaul"
    wait_stable conflict_cancel || fail "$TAG: no conflict dialog"
    window_shot conflict
    click_probe conflict_cancel
    dialog_closed() { [ -z "$(probe_centre conflict_cancel)" ]; }
    eventually "$E2E_PATIENCE" dialog_closed || fail "$TAG: the conflict dialog stayed"

    click_probe download_mods
    wait_stable catalogue.row.stalled || fail "$TAG: no stalled entry"
    eventually "$E2E_PATIENCE" no_preview_on_its_way || fail "$TAG: previews never arrive the second time"
    click_probe catalogue.row.stalled
    wait_probe_after_click catalogue.download || fail "$TAG: no download button"
    click_probe catalogue.download
    press_alt_f4 "$wid"
    wait_stable close_dialog.cancel_downloads || fail "$TAG: no question on closing during a download (launcher $(kill -0 "$LAUNCHER_PID" 2>/dev/null && echo running || echo ended); its output: $(tail -5 "$GAME/launcher.out"); probe: $(grep -c '^catalogue.progress ' "$VELMORA_UI_PROBE" 2>/dev/null) progress bar)"
    window_shot close moving
    click_probe close_dialog.cancel_downloads
    wait_exit
    [ "$EXIT_CODE" = 0 ] || fail "$TAG: closing gave exit '$EXIT_CODE'"
    kill "$STALL_PID" "$SERVER_PID" 2>/dev/null || true
    stop_xvfb
    unset XVFB_PID WM_PID
    pass "$TAG: ${#SHOTS[@]} screens shot (window ${WIDTH}x${HEIGHT})"
}

# The version line answers from the demo server (its latest version is
# 1.6.02): shot once it is there.
wait_probe_text_ready() {
    version_answered() { probe_text version_line | grep -q "1\.6\.02"; }
    eventually "$E2E_PATIENCE" version_answered || fail "$TAG: the version line never answers"
}

# Controls that grew to fit their caption since the references were taken,
# painted over in both pictures before they are compared: SCREEN X0 Y0 X1 Y1
# (the window's pixels, both corners inside the rectangle). Nothing else may
# differ.
MASKS=(
    # "Всё равно включить" was cut by its 200-pixel button; the button is as
    # wide as its caption now and the cancel button beside it moved right.
    "conflict 285 441 710 481"
    # "Дальность источников света" and "Блики от источников света" ran past
    # the panel's edge; their slider and drop-down are narrower now, so the
    # labels are read whole (the rows between them are as they were).
    "graphics 382 278 946 382"
)

masked() { # SCREEN IN OUT
    local mask args=()
    for mask in "${MASKS[@]}"; do
        read -r m_screen x0 y0 x1 y1 <<<"$mask"
        [ "$m_screen" = "$1" ] && args+=(-draw "rectangle $x0,$y0 $x1,$y1")
    done
    convert "$2" -fill black "${args[@]}" "$3"
}

compare_with_references() {
    local screen ref got diff
    for screen in $SCREENS; do
        ref="$REFERENCES/1920x1080-$screen.png"
        got="$ARTIFACTS/screens-1920x1080-$screen.png"
        if [ "${SCREENS_RECORD:-0}" = 1 ]; then
            mkdir -p "$REFERENCES"
            cp "$got" "$ref"
            continue
        fi
        [ -f "$ref" ] || fail "no reference for $screen"
        masked "$screen" "$ref" "$ARTIFACTS/ref-$screen-masked.png"
        masked "$screen" "$got" "$ARTIFACTS/got-$screen-masked.png"
        diff=$(compare -metric AE "$ARTIFACTS/ref-$screen-masked.png" "$ARTIFACTS/got-$screen-masked.png" \
            "$ARTIFACTS/screens-1920x1080-$screen-diff.png" 2>&1 || true)
        [ "$diff" = 0 ] || fail "$screen at 1920x1080 differs from its reference in $diff pixels (see screens-1920x1080-$screen-diff.png)"
    done
    pass "1920x1080: every screen equals its reference"
}

for language in $LANGUAGES; do
    for size in $SIZES; do
        run_size "$size" "$language"
        [ "$size" != 1920x1080 ] || [ "$language" != rus ] || compare_with_references
    done
done
