#!/usr/bin/env bash
# A version server that accepts the connection and never answers: the window
# appears while the request still hangs and takes clicks, and the version line
# shows the failed check once the request gives up.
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

# The request gives up after 30 s without a byte instead of the players'
# minute: far longer than a busy machine takes to show the window, so a
# window shown while the line still says "checking" did not wait for it (how
# fast the window comes up is the benchmarks' business).
export VELMORA_TEST_VERSION_STALL_SECONDS=30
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

# Then the failed check: red line with an empty latest version.
check_failed() { case "$(probe_text version_line)" in *"(Last version: )"*) return 0 ;; esac; return 1; }
eventually "$E2E_PATIENCE" check_failed || true
line=$(probe_text version_line)
case "$line" in *"1.6.02 (Last version: )"*) ;; *) fail "no failed-check line, got '$line'" ;; esac
shot version-check-failed
pass "failed check shown: $line"

kill -TERM "$LAUNCHER_PID"
wait_exit
[ "$EXIT_CODE" = 0 ] || fail "SIGTERM gave exit '$EXIT_CODE'"
