#!/usr/bin/env bash
# A real Windows program as the engine: built here with the mingw cross
# compiler (with a version resource), placed as bin/Halcyon.exe, started by
# "start game" through the runner the launcher finds by itself, in the
# launcher's own prefix. It records its command line, which must be the one
# the launcher built; its version shows in the version line. Skips (exit 77)
# when the cross compiler or Wine is not installed.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

skip() { echo "skip: $*"; exit 77; }
command -v x86_64-w64-mingw32-gcc >/dev/null && command -v x86_64-w64-mingw32-windres >/dev/null ||
    skip "no mingw cross compiler (package gcc-mingw-w64-x86-64)"
runner=""
for r in umu-run wine wine64 /usr/lib/wine/wine64; do
    if command -v "$r" >/dev/null 2>&1; then runner=$(command -v "$r"); break; fi
done
[ -n "$runner" ] || skip "no Wine runner (package wine64)"
ensure_display

make_game
# The runner must not touch the player's ~/.wine: a home of the test's own.
export HOME="$GAME/home"
mkdir -p "$HOME"
# Quiet and headless: no debug channels, no Mono or Gecko installer dialogs.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPREFIX
win="$GAME/win-build"
mkdir -p "$win"
x86_64-w64-mingw32-windres "$here/wine/halcyon.rc" -O coff -o "$win/halcyon-res.o" || fail "windres failed"
x86_64-w64-mingw32-gcc -O1 -s -o "$GAME/bin/Halcyon.exe" "$here/wine/halcyon.c" "$win/halcyon-res.o" ||
    fail "the Windows program did not build"
[ "$(head -c 2 "$GAME/bin/Halcyon.exe")" = MZ ] || fail "bin/Halcyon.exe is no Windows program"

# Extra text with a quoted argument and a Windows path, so the command line
# the engine sees has to survive the runner's own quoting.
cat > "$GAME/launcher.ini" <<'INI'
[launcher_options]
engine_version_link = http://127.0.0.1:1/h
custom_user_key = " -nointro -name "Swamp camp" -path C:\games\halcyon"
INI
export VELMORA_UI_PROBE="$GAME/ui-probe.txt"
start_launcher
wid=$(wait_for_window) || fail "no launcher window"
locate_window "$wid"
wait_probe start_game || fail "no start button"
version=$(probe_text version_line)
case "$version" in *2.1.314*) ;; *) fail "version line '$version' lacks 2.1.314" ;; esac
pass "version line shows the program's version: $version"

click_probe start_game
wait_probe_after_click start_game_running || fail "the start button does not show the running engine"
# A new prefix runs wineboot first, which takes a while on a busy machine.
program_ran() {
    kill -0 "$LAUNCHER_PID" 2>/dev/null || fail "the launcher ended: $(cat "$GAME/launcher.out")"
    [ -s "$GAME/halcyon_cmdline.txt" ]
}
eventually 110 program_ran ||
    fail "the Windows program did not run; engine.log: $(tail -n 20 "$GAME/appdata/engine.log" 2>/dev/null)"
wait_probe start_game || fail "the start button did not come back after the engine ended"
shot wine-after-run

winpath="Z:$(printf '%s' "$GAME" | tr / '\\')\\bin\\Halcyon.exe"
expected="\"$winpath\" -nointro -name \"Swamp camp\" -path C:\\games\\halcyon"
got=$(cat "$GAME/halcyon_cmdline.txt")
[ "$got" = "$expected" ] || fail "command line
  got:      $got
  expected: $expected"
pass "the Windows program saw: $got"

prefix="$GAME/appdata/wineprefix"
[ "$(cat "$GAME/halcyon_prefix.txt")" = "$prefix" ] || fail "WINEPREFIX inside: $(cat "$GAME/halcyon_prefix.txt")"
# Wine's server writes the prefix's registry when it ends, a few seconds
# after the last program of the prefix: wait for that before looking.
server=$(dirname "$runner")/wineserver
[ -x "$server" ] || server=$(command -v wineserver || true)
[ -n "$server" ] && WINEPREFIX="$prefix" timeout 60 "$server" -w 2>/dev/null || true
[ -f "$prefix/system.reg" ] || fail "no Wine prefix made in $prefix: $(ls -A "$prefix" 2>&1 | tr '\n' ' ')"
[ ! -e "$HOME/.wine" ] || fail "the runner used ~/.wine"
grep -q "halcyon: started" "$GAME/appdata/engine.log" || fail "engine.log lacks the program's output"
if xdotool search --onlyvisible --name '^ERROR!!!$' >/dev/null 2>&1; then fail "an error box after a normal run"; fi
pass "ran through $runner in $prefix; its output is in engine.log"

kill -TERM "$LAUNCHER_PID"
wait_exit
[ "$EXIT_CODE" = 0 ] || fail "SIGTERM gave exit '$EXIT_CODE'"
# The wineserver of the test's prefix outlives the program for a moment.
[ -n "$server" ] && WINEPREFIX="$prefix" "$server" -k 2>/dev/null || true
pass "the launcher ends with 0"
