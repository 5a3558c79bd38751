# Sourced by bundle_test.sh: a minimal Debian root (mmdebstrap, variant
# minbase) with only the base system the portable bundle leaves to the
# player's machine, plus Xvfb to show its window. Made from this machine's
# apt sources and kept between runs, keyed by the package list, the suite and
# the sources.

# The declared base list (scripts/package, BASE_LIBRARIES) as Debian packages.
BASE_PACKAGES=(
    libc6
    libgl1 libglx0 libglx-mesa0 libopengl0 libegl1 libegl-mesa0 libgl1-mesa-dri libgbm1 libdrm2 zlib1g libexpat1
    libx11-6 libx11-xcb1 libxext6 libxcursor1 libxi6 libxfixes3 libxrandr2 libxrender1 libxss1 libxxf86vm1
    libxinerama1 libxkbcommon0
    libwayland-client0 libwayland-cursor0 libwayland-egl1 libdecor-0-0
    libasound2 libpulse0 libsamplerate0
)
# What the test needs inside besides: an X server.
TEST_PACKAGES=(xvfb)

# The machine's apt sources, as files mmdebstrap reads.
apt_source_files() {
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && grep -Eq '^[[:space:]]*(deb|URIs:)' "$f" && echo "$f"
    done
    return 0
}

# Unmounts what a killed run left mounted below a root (never removed
# through a mount: /dev of the machine is bound there while a test runs).
unmount_below() {
    local dir mounts
    dir=$(realpath "$1")
    mapfile -t mounts < <(awk -v d="$dir/" 'index($2 "/", d) == 1 { print $2 }' /proc/mounts | sort -r)
    for m in "${mounts[@]}"; do umount -l "$m" 2>/dev/null || true; done
    ! awk -v d="$dir/" 'index($2 "/", d) == 1 { found = 1 } END { exit !found }' /proc/mounts
}

remove_root() {
    unmount_below "$1" || fail "cannot unmount what is mounted below $1"
    rm -rf --one-file-system "$1"
}

# ensure_base_root CACHE_DIR: sets BASE_ROOT to a finished root below
# CACHE_DIR, making it first when there is none for this key.
ensure_base_root() {
    local cache=$1 suite key sources=() made
    suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
    mapfile -t sources < <(apt_source_files)
    [ ${#sources[@]} -gt 0 ] || fail "no apt sources on this machine to make a root from"
    key=$( { echo "$suite"; printf '%s\n' "${BASE_PACKAGES[@]}" "${TEST_PACKAGES[@]}"; cat "${sources[@]}"; } |
        sha256sum | cut -c1-16)
    BASE_ROOT="$cache/root-$key"
    [ -f "$cache/root-$key.done" ] && return 0
    local old
    for old in "$cache"/root-*; do
        [ -d "$old" ] && remove_root "$old"
    done
    rm -f "$cache"/root-*.done
    mkdir -p "$cache"
    made=$(date +%s)
    local include
    include=$(IFS=,; echo "${BASE_PACKAGES[*]},${TEST_PACKAGES[*]}")
    mmdebstrap --quiet --mode=root --variant=minbase --include="$include" \
        --aptopt='Acquire::Check-Valid-Until "false"' \
        "$suite" "$BASE_ROOT" "${sources[@]}" >&2 || fail "mmdebstrap could not make the base root"
    # mmdebstrap may leave the root's /proc mounted.
    unmount_below "$BASE_ROOT" || fail "cannot unmount what mmdebstrap left mounted in $BASE_ROOT"
    touch "$cache/root-$key.done"
    echo "base root made in $(($(date +%s) - made)) s: $BASE_ROOT" >&2
}
