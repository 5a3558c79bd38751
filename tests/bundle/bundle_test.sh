#!/usr/bin/env bash
# The portable bundle on a system that has none of the build's libraries: a
# minimal Debian root with only the base system the bundle leaves to the
# player's machine (base_root.sh) and Xvfb. The bundle of scripts/package is
# unpacked into a demo game folder inside it; there every library must
# resolve (those outside the base list from the bundle), the launcher must
# show its window under an Xvfb of the root, load the catalogue over HTTPS
# from a server whose certificate only a test CA at Fedora's place in the
# root vouches for, and download and install a mod.
#   bundle_test.sh    (VELMORA_SOURCE_DIR, VELMORA_BINARY_DIR set by ctest)
# Needs root (chroot, mounts) and this machine's apt sources; the root is
# kept in VELMORA_BUNDLE_ROOT_CACHE (/var/cache/velmora-bundle-test).
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../e2e/lib.sh"
. "$here/base_root.sh"

[ "$(id -u)" = 0 ] || { echo "skip: the bundle test needs root (chroot, mounts)"; exit 77; }
command -v mmdebstrap >/dev/null || { echo "skip: no mmdebstrap (scripts/setup installs it)"; exit 77; }

version=$(sed -n 's/.*kProgramVersion = "\(.*\)";/\1/p' "$SRC/screens/main_screen.cpp")
tarball="$SRC/dist/velmora-launcher-$version-linux-x86_64.tar.gz"
[ -f "$tarball" ] || fail "no bundle at $tarball: run scripts/package first"
[ "$tarball" -nt "$BIN/velmora-launcher" ] || fail "the bundle is older than $BIN/velmora-launcher: run scripts/package"

ensure_base_root "${VELMORA_BUNDLE_ROOT_CACHE:-/var/cache/velmora-bundle-test}"
R=$BASE_ROOT
unmount_below "$R" || fail "cannot unmount what an earlier run left mounted in $R"

# Nothing of the build's own libraries may be in the root: they would hide a
# library missing from the bundle.
for lib in libcurl.so.4 libSDL2-2.0.so.0 libarchive.so.13 libssl.so.3 libcrypto.so.3 libnghttp2.so.14 libstb.so.0; do
    found=$(find "$R/usr/lib" "$R/lib" -name "$lib*" 2>/dev/null | head -n 1)
    [ -z "$found" ] || fail "the base root has $lib (${found#"$R"}): not a system without the build's libraries"
done

# --- the game folder, the bundle unpacked into it ---------------------------
TEST_ROOT=$(mktemp -d /tmp/velmora-bundle-XXXXXX)
E2E_TMP_ROOTS+=("$TEST_ROOT")
rm -rf "$R/game" "$R/etc/pki" "$R/tmp/.X11-unix"
"$SRC/scripts/layout-demo" "$BIN" "$R/game" >/dev/null
rm -f "$R/game/velmora-launcher"
tar -C "$R/game" -xzf "$tarball"
[ -x "$R/game/velmora-launcher" ] || fail "no velmora-launcher at the top of the bundle"
GAME="$R/game"

MOUNTED=()
XVFB_ROOT_PID=""
HTTPS_PID=""
finish() {
    # Every step runs, whatever the one before it returned.
    stop_pid "${LAUNCHER_PID:-}" -9
    stop_pid "$XVFB_ROOT_PID"
    stop_pid "$HTTPS_PID"
    local i
    for ((i = ${#MOUNTED[@]} - 1; i >= 0; i--)); do umount -l "${MOUNTED[i]}" 2>/dev/null || true; done
    cleanup_e2e
}
stop_pid() {  # stop_pid PID [SIGNAL]
    [ -n "$1" ] || return 0
    kill "${2:--TERM}" "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
trap finish EXIT
mount_in_root() {  # mount_in_root TARGET MOUNT_ARGS...
    local target="$R/$1"
    shift
    mkdir -p "$target"
    mount "$@" "$target" || fail "cannot mount $target"
    MOUNTED+=("$target")
}
mount_in_root proc -t proc proc
mount_in_root dev --rbind /dev
mount --make-rslave "$R/dev"
mount_in_root tmp -t tmpfs tmpfs
in_root() { chroot "$R" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

# --- every library found, each one outside the base list from the bundle ----
in_root ldd /game/velmora-launcher > "$TEST_ROOT/ldd.txt" 2>&1 || fail "ldd failed in the root: $(cat "$TEST_ROOT/ldd.txt")"
! grep -q "not found" "$TEST_ROOT/ldd.txt" || fail "libraries not found in the root: $(grep "not found" "$TEST_ROOT/ldd.txt")"
! grep -Eq 'lib(stdc\+\+|gcc_s)\.so' "$TEST_ROOT/ldd.txt" || fail "the launcher needs a shared libstdc++ or libgcc"
# A bundled library that a library of the base system needs too (libffi of
# Wayland) may be the system's copy, loaded first by soname; every library
# the root does not have must come from the bundle.
from_system=()
for lib in "$R"/game/LauncherFiles/lib/*; do
    soname=$(basename "$lib")
    grep -q "^[[:space:]]*$soname => /game/LauncherFiles/lib/$soname " "$TEST_ROOT/ldd.txt" && continue
    grep -Eq "^[[:space:]]*$soname => /(usr/)?lib/" "$TEST_ROOT/ldd.txt" ||
        fail "$soname is loaded from neither the bundle nor the system: $(grep "$soname" "$TEST_ROOT/ldd.txt")"
    from_system+=("$soname")
done
for soname in libcurl.so.4 libSDL2-2.0.so.0 libssl.so.3 libcrypto.so.3 libnghttp2.so.14 libstb.so.0; do
    grep -q "^[[:space:]]*$soname => /game/LauncherFiles/lib/$soname " "$TEST_ROOT/ldd.txt" ||
        fail "$soname is not loaded from the bundle: $(grep "$soname" "$TEST_ROOT/ldd.txt")"
done
[ ${#from_system[@]} -eq 0 ] || echo "bundled, but the base system's copy loads: ${from_system[*]}"
pass "ldd finds every library in the root, $(ls "$R/game/LauncherFiles/lib" | wc -l) of them from the bundle"

# --- a test CA, only at Fedora's place in the root, and an HTTPS server -----
pki="$TEST_ROOT/pki"
mkdir -p "$pki"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Velmora Test CA" \
    -keyout "$pki/ca.key" -out "$pki/ca.crt" 2>/dev/null || fail "openssl could not make the test CA"
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout "$pki/server.key" -out "$pki/server.csr" 2>/dev/null
printf 'subjectAltName = IP:127.0.0.1\n' > "$pki/ext.cnf"
openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.crt" -CAkey "$pki/ca.key" -CAcreateserial -days 2 \
    -extfile "$pki/ext.cnf" -out "$pki/server.crt" 2>/dev/null || fail "openssl could not sign the server's certificate"
mkdir -p "$R/etc/pki/tls/certs"
cp "$pki/ca.crt" "$R/etc/pki/tls/certs/ca-bundle.crt"
for other in etc/ssl/certs/ca-certificates.crt etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem etc/ssl/ca-bundle.pem \
    etc/ssl/cert.pem; do
    [ ! -e "$R/$other" ] || fail "the root has /$other: the launcher must find the bundle at Fedora's place"
done

served="$TEST_ROOT/server"
cp -a "$BIN/demo-server" "$served"
python3 "$here/https_server.py" "$served" "$pki/server.crt" "$pki/server.key" "$TEST_ROOT/port" \
    > "$TEST_ROOT/https.out" 2>&1 &
HTTPS_PID=$!
port_written() { [ -s "$TEST_ROOT/port" ] || ! kill -0 "$HTTPS_PID" 2>/dev/null; }
eventually "$E2E_PATIENCE" port_written
[ -s "$TEST_ROOT/port" ] || fail "the HTTPS server did not start: $(cat "$TEST_ROOT/https.out")"
port=$(cat "$TEST_ROOT/port")
sed -i "s|http://127.0.0.1:8765|https://127.0.0.1:$port|" "$GAME/launcher.ini" "$served/mods/mods_descr.ini"
curl -sf --cacert "$pki/ca.crt" -o /dev/null "https://127.0.0.1:$port/mods/mods_descr.ini" ||
    fail "the HTTPS server does not answer: $(cat "$TEST_ROOT/https.out")"

# --- the launcher's window under the root's own Xvfb -------------------------
# (exec: the process id kept is Xvfb's own, through chroot and env.)
(exec chroot "$R" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp \
    3>"$TEST_ROOT/display" > "$TEST_ROOT/xvfb.out" 2>&1) &
XVFB_ROOT_PID=$!
display_written() { [ -s "$TEST_ROOT/display" ] || ! kill -0 "$XVFB_ROOT_PID" 2>/dev/null; }
eventually "$E2E_PATIENCE" display_written
[ -s "$TEST_ROOT/display" ] || fail "Xvfb did not start in the root: $(cat "$TEST_ROOT/xvfb.out")"
# The tools of this machine reach it through its abstract socket.
export DISPLAY=":$(cat "$TEST_ROOT/display")"
export VELMORA_UI_PROBE="$GAME/ui-probe.txt"
(exec chroot "$R" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 DISPLAY="$DISPLAY" \
    VELMORA_UI_PROBE=/game/ui-probe.txt /bin/sh -c 'cd /game && exec ./velmora-launcher') \
    > "$GAME/launcher.out" 2>&1 &
LAUNCHER_PID=$!
wid=$(wait_for_window) || fail "no launcher window in the root: $(cat "$GAME/launcher.out")"
locate_window "$wid"
eventually "$E2E_PATIENCE" window_lit bundle-window || fail "the window stays black"
pass "the launcher shows its window in the root"

# --- the catalogue over HTTPS, and a mod downloaded and installed -----------
click_probe mods_manager
wait_probe download_mods || fail "no download-mods button"
click_probe download_mods
wait_stable catalogue.row.hc_weather ||
    fail "no catalogue over HTTPS: $(cat "$GAME/launcher.out") $(cat "$TEST_ROOT/https.out")"
shot bundle-catalogue
pass "catalogue loaded over HTTPS, trusting the CA at /etc/pki/tls/certs/ca-bundle.crt"
scroll_into_view catalogue.list catalogue.row.hc_weather
click_probe catalogue.row.hc_weather
wait_probe_after_click catalogue.download || fail "selecting the row showed no download button"
recorded() { grep -q "hc_weather = true" "$GAME/LauncherFiles/ModsManager/downloaded_mods.ini" 2>/dev/null; }
click_probe catalogue.download
eventually $((E2E_PATIENCE * 2)) recorded || fail "download not recorded: $(cat "$GAME/launcher.out")"
[ "$(cat "$GAME/available_addons/DynamicWeather/gamedata/configs/weathers/storm.ltx" 2>/dev/null)" = \
    "DynamicWeather: configs/weathers/storm.ltx" ] || fail "the mod was not installed"
grep -q '"GET /mods/archives/DynamicWeather.zip' "$TEST_ROOT/https.out" || fail "the archive did not come from the HTTPS server"
shot bundle-installed
pass "a mod downloaded over HTTPS and installed by the bundled launcher"
