#!/usr/bin/env bash
# A version server that leaves the request hanging without a byte: the window
# appears while the request still hangs and takes clicks, and the version line
# shows the failed check once the request fails (here the server then closes
# the connection without an answer; a server that stays silent is given up
# after the HTTP policy's stall limit, which the unit tests cover).
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
ensure_display

# Listens and does not accept until the test says so: the kernel completes
# the handshake, the request then waits for an answer that does not come.
# Once the file `release` names exists, every connection is accepted and
# closed without a byte.
silent_port_file=$(mktemp)
release=$(mktemp -u)
E2E_TMP_ROOTS+=("$silent_port_file" "$release")
python3 -c '
import os, socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
deadline = time.time() + 600
while not os.path.exists(sys.argv[2]) and time.time() < deadline:
    time.sleep(0.05)
while True:
    c, _ = s.accept()
    c.close()
' "$silent_port_file" "$release" &
SERVER_PID=$!
eventually "$E2E_PATIENCE" test -s "$silent_port_file" || fail "no silent server"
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

# The request hangs until the test releases the server, so a window shown
# while the line still says "checking" did not wait for it (how fast the
# window comes up is the benchmarks' business).
start_launcher_at=$(date +%s%N)
start_launcher
wid=$(wait_for_window) || fail "no launcher window"
ms=$((($(date +%s%N) - start_launcher_at) / 1000000))
locate_window "$wid"

wait_probe version_line || fail "no version line"
checking=$(probe_text version_line)
case "$checking" in
    *checking*) ;;  # the text, or its key in a game folder without language files
    *) fail "version line while the server is silent: '$checking'" ;;
esac
pass "window visible after $ms ms while the request hangs; the line says: $checking"

# The window takes clicks while the request hangs.
click_probe load_game
wait_probe "save:e2e_first" || fail "the load-game click was not taken while the request hangs"
case "$(probe_text version_line)" in
    *checking*) ;;
    *) fail "the request ended before the click could be tried: '$(probe_text version_line)'" ;;
esac
pass "clicks are taken while the request hangs"

# Then the server closes the connection without an answer: the failed check,
# a red line with an empty latest version.
touch "$release"
check_failed() { case "$(probe_text version_line)" in *"(Last version: )"*) return 0 ;; esac; return 1; }
eventually "$E2E_PATIENCE" check_failed || true
line=$(probe_text version_line)
case "$line" in *"1.6.02 (Last version: )"*) ;; *) fail "no failed-check line, got '$line'" ;; esac
shot version-check-failed
pass "failed check shown: $line"

kill -TERM "$LAUNCHER_PID"
wait_exit
[ "$EXIT_CODE" = 0 ] || fail "SIGTERM gave exit '$EXIT_CODE'"
