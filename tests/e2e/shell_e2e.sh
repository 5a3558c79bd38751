#!/usr/bin/env bash
# The launcher window appears centred with its icon and class, start-up
# creates the engine's files, and every way of ending the launcher gives the
# right exit code (signals within 3 s, whatever the launcher is doing).
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
ensure_display

# 1. Window title, geometry and start-up files.
make_game
no_version_server
# The probe tells when frames are drawn (see the idle wait below).
export VELMORA_UI_PROBE="$GAME/ui-probe.txt"
start_launcher
wid=$(wait_for_window) || fail "no launcher window"
# The window manager may show the window a moment before it has moved it to
# the place the launcher asked for.
centred() {
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    [ "$WIDTH" = 980 ] && [ "$HEIGHT" = 615 ] && [ "$X" = 480 ] && [ "$Y" = 270 ]
}
eventually "$E2E_PATIENCE" centred || fail "size ${WIDTH}x${HEIGHT} at $X,$Y, expected 980x615 at 480,270"
# The window shows before the first frame's start-up work has run.
started_up() { [ -f "$GAME/appdata/user.ltx" ] && [ -d "$GAME/appdata/savedgames" ]; }
eventually "$E2E_PATIENCE" started_up || fail "user.ltx or savedgames not created"
shot shell-window
pass "window 980x615 at 480,270 with user.ltx and savedgames"

# Desktop integration: our 64x64 icon and a window class to group by.
# (Whole outputs captured: a reader that stops early would break the pipe.)
class=$(xprop -id "$wid" WM_CLASS)
case "$class" in *'"velmora-launcher"'*) ;; *) fail "WM_CLASS: $class" ;; esac
icon=$(xprop -id "$wid" _NET_WM_ICON)
case "${icon%%$'\n'*}" in *"Icon (64 x 64)"*) ;; *) fail "no 64x64 _NET_WM_ICON: ${icon:0:80}" ;; esac
pass "WM_CLASS velmora-launcher and a 64x64 _NET_WM_ICON"

# 2. Alt+F4 through the window manager: exit code 0.
press_alt_f4 "$wid"
wait_exit
[ "$EXIT_CODE" = 0 ] || fail "Alt+F4 gave exit '$EXIT_CODE'"
pass "Alt+F4 ends with 0"

# Idle: no frame drawn for a second, so the loop sleeps in its event wait.
idle() {
    local f
    f=$(probe_frame)
    [ "$f" -gt 0 ] || return 1
    sleep 1  # the span without a frame that tells the loop sleeps
    [ "$(probe_frame)" = "$f" ]
}

# 3. SIGTERM and SIGINT on the idle main screen: exit code 0 (the launcher
# itself ends within 3 s; the wait is only bounded against a hang).
for sig in TERM INT; do
    rm -f "$VELMORA_UI_PROBE"
    start_launcher
    wait_for_window >/dev/null || fail "no window for SIG$sig"
    eventually "$E2E_PATIENCE" idle || fail "the launcher never went idle before SIG$sig"
    kill -"$sig" "$LAUNCHER_PID"
    wait_exit
    [ "$EXIT_CODE" = 0 ] || fail "SIG$sig gave exit '$EXIT_CODE'"
    pass "SIG$sig ends with 0"
done

# 3b. SIGTERM while the launcher waits for a running engine (quick start, no
# window): exit code 0 long before the engine ends; the engine itself is left
# alone.
cp "$GAME/bin/Halcyon.exe" "$GAME/stub-engine"
printf '#!/bin/sh\necho $$ > engine.pid\nexec sleep 600\n' > "$GAME/bin/Halcyon.exe"
printf '[launcher_options]\r\nquick_start = true\r\nengine_version_link = http://127.0.0.1:1/h\r\n' > "$GAME/launcher.ini"
start_launcher
engine_started() { [ -s "$GAME/engine.pid" ]; }
eventually "$E2E_PATIENCE" engine_started || fail "the engine did not start"
kill -TERM "$LAUNCHER_PID"
wait_exit
engine_alive=0
kill -0 "$(cat "$GAME/engine.pid")" 2>/dev/null && engine_alive=1
kill "$(cat "$GAME/engine.pid")" 2>/dev/null || true
[ "$EXIT_CODE" = 0 ] || fail "SIGTERM while the engine runs gave exit '$EXIT_CODE'"
[ "$engine_alive" = 1 ] || fail "the engine did not outlive the launcher"
pass "SIGTERM while the engine runs ends with 0"
rm -f "$GAME/launcher.ini" "$GAME/engine.pid"
mv "$GAME/stub-engine" "$GAME/bin/Halcyon.exe"

# 4. No display: exit code 1 with a line on standard error.
code=0
(cd "$GAME" && env -u DISPLAY -u WAYLAND_DISPLAY ./velmora-launcher) > "$GAME/nodisplay.out" 2>&1 || code=$?
[ "$code" = 1 ] || fail "without DISPLAY exit '$code', expected 1"
[ "$(wc -l < "$GAME/nodisplay.out")" -ge 1 ] || fail "no reason given on stderr"
pass "no display ends with 1"

# 5. fsgame.ltx missing: the configuration error box, then exit code 1.
rm "$GAME/fsgame.ltx"
start_launcher
box=$(wait_for_window "Configuration Error") || fail "no configuration error box"
shot shell-config-error
xdotool windowactivate --sync "$box" >/dev/null 2>&1 || true
xdotool key --window "$box" Return
wait_exit
[ "$EXIT_CODE" = 1 ] || fail "missing fsgame.ltx gave exit '$EXIT_CODE', expected 1"
pass "missing fsgame.ltx ends with 1"

# 6. SIGTERM while that box is up (it runs a loop of its own): exit code 0,
# and the box (which may be a process of its own) goes too.
box_shown() {
    local tree
    tree=$(xwininfo -root -tree 2>/dev/null || true)  # whole: grep -q would break the pipe
    case "$tree" in *'"Configuration Error": '*) return 0 ;; *) return 1 ;; esac
}
start_launcher
wait_for_window "Configuration Error" >/dev/null || fail "no configuration error box for SIGTERM"
kill -TERM "$LAUNCHER_PID"
wait_exit
[ "$EXIT_CODE" = 0 ] || fail "SIGTERM with the box up gave exit '$EXIT_CODE'"
box_gone() { ! box_shown; }
eventually "$E2E_PATIENCE" box_gone || fail "the message box is still shown after the launcher ended"
pass "SIGTERM with a message box up ends with 0 and takes the box along"
