#!/usr/bin/env bash
# A version server that accepts the connection and never answers: the window
# still appears at once and takes clicks, and the version line shows the
# failed check once the request gives up.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
ensure_display

# Listens and never accepts: the kernel completes the handshake, the request
# then waits for an answer that never comes.
silent_port_file=$(mktemp)
E2E_TMP_ROOTS+=("$silent_port_file")
python3 -c '
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
time.sleep(600)
' "$silent_port_file" &
SERVER_PID=$!
for _ in $(seq 1 50); do [ -s "$silent_port_file" ] && break; sleep 0.1; done
port=$(cat "$silent_port_file")
[ -n "$port" ] || fail "no silent server"

make_game
# An engine with a version resource (1.6.0.2), so a failed check is a red line
# rather than "both empty, so latest".
cp "$SRC/fuzz/corpus/pe_version_fuzz/version_1_6_0_2.exe" "$GAME/bin/Halcyon.exe"
mkdir -p "$GAME/appdata/savedgames"
printf 'e2e save\n' > "$GAME/appdata/savedgames/e2e_first.kesp"
printf '[launcher_options]\r\nengine_version_link = http://127.0.0.1:%s/engine/build_version.h\r\n' "$port" > "$GAME/launcher.ini"
export VELMORA_UI_PROBE="$GAME/ui-probe.txt"

# Time to a visible window: first with a version address that is refused at
# once (what start-up itself costs on this machine), then with the silent one.
printf '[launcher_options]\r\nengine_version_link = http://127.0.0.1:1/h\r\n' > "$GAME/launcher.ini"
t0=$(date +%s%N)
start_launcher
wait_for_window "$WINDOW_NAME" 30 >/dev/null || fail "no launcher window"
baseline=$((($(date +%s%N) - t0) / 1000000))
kill -TERM "$LAUNCHER_PID"
wait_exit 3

printf '[launcher_options]\r\nengine_version_link = http://127.0.0.1:%s/engine/build_version.h\r\n' "$port" > "$GAME/launcher.ini"
rm -f "$VELMORA_UI_PROBE"
# The request gives up after 8 s without a byte instead of the players'
# minute: long enough that the window is up before, even on a busy machine.
export VELMORA_TEST_VERSION_STALL_SECONDS=8
start_launcher_at=$(date +%s%N)
start_launcher
wid=$(wait_for_window "$WINDOW_NAME" 30) || fail "no launcher window"
ms=$((($(date +%s%N) - start_launcher_at) / 1000000))
# Within 1 s of start; on a loaded machine, within 1 s of what start-up costs.
limit=$((baseline + 1000))
[ "$ms" -le "$limit" ] || fail "window visible after $ms ms with a silent version server (start-up alone: $baseline ms)"
pass "window visible after $ms ms (start-up alone: $baseline ms)"
locate_window "$wid"

wait_probe version_line 5 || fail "no version line"
checking=$(probe_text version_line)
case "$checking" in
    *checking*) ;;  # the text, or its key in a game folder without language files
    *) fail "version line while the server is silent: '$checking'" ;;
esac
pass "version line says it is checking: $checking"

# The window takes clicks while the request hangs.
xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || true
click_probe load_game
wait_probe "save:e2e_first" 5 || fail "the load-game click was not taken while the request hangs"
pass "clicks are taken while the request hangs"

# Then the failed check: red line with an empty latest version.
for _ in $(seq 1 100); do
    case "$(probe_text version_line)" in *"(Last version: )"*) break ;; esac
    sleep 0.1
done
line=$(probe_text version_line)
case "$line" in *"1.6.02 (Last version: )"*) ;; *) fail "no failed-check line, got '$line'" ;; esac
shot version-check-failed
pass "failed check shown: $line"

kill -TERM "$LAUNCHER_PID"
wait_exit 3
[ "$EXIT_CODE" = 0 ] || fail "SIGTERM gave exit '$EXIT_CODE'"
