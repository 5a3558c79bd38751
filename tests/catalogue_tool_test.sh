#!/usr/bin/env bash
# The publishers' tool: the sha256 lines it prints for a folder of archives
# make a catalogue that its check passes, and the check names a replaced
# volume, a missing one, a replaced main archive and a missing archive.
set -euo pipefail
tool=${1:?catalogue_tool}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cd "$work"
mkdir -p files src/Pack src/Solo
echo one > src/Pack/a.txt; echo solo > src/Solo/s.txt
(cd src && zip -qr ../files/Pack.part1.zip Pack && echo two > Pack/b.txt && zip -qr ../files/Pack.part2.zip Pack \
    && echo main > Pack/c.txt && zip -qr ../files/Pack.zip Pack && zip -qr ../files/Solo.zip Solo)

"$tool" hash files > hashes.txt
grep -qx '\[Pack.zip\]' hashes.txt || fail "no Pack.zip in: $(cat hashes.txt)"
[ "$(grep -c '^sha256_volumes = ' hashes.txt)" = 1 ] || fail "one set has volumes: $(cat hashes.txt)"
grep -q "^sha256 = $(sha256sum files/Solo.zip | cut -d' ' -f1)$" hashes.txt || fail "Solo.zip's hash: $(cat hashes.txt)"
volumes="$(sha256sum files/Pack.part1.zip | cut -d' ' -f1), $(sha256sum files/Pack.part2.zip | cut -d' ' -f1)"
grep -qx "sha256_volumes = $volumes" hashes.txt || fail "volumes in order: $(cat hashes.txt)"

# The entries as a publisher writes them, with the printed lines pasted in.
awk -v host=https://example.org/m/ '/^\[/ { f = substr($0, 2, length($0) - 2); id = f; sub(/\.zip$/, "", id)
        printf "[%s]\nname = %s\ndownload_link = %s%s\n", id, id, host, f; next } { print }' hashes.txt > mods_descr.ini
"$tool" check mods_descr.ini files > report.txt || fail "a good catalogue fails: $(cat report.txt)"
grep -qx "Pack: ok (Pack.zip, 2 volumes)" report.txt || fail "report: $(cat report.txt)"

expect_problem() {  # what, expected words
    if "$tool" check mods_descr.ini files > report.txt; then fail "$1 passes the check"; fi
    grep -q "$2" report.txt || fail "$1: $(cat report.txt)"
}
cp files/Pack.part2.zip keep.zip
cp files/Solo.zip files/Pack.part2.zip
expect_problem "a replaced volume" "Pack.part2.zip does not match"
rm files/Pack.part2.zip
expect_problem "a missing volume" "1 volumes for 2 hashes"
mv keep.zip files/Pack.part2.zip
cp files/Solo.zip files/Pack.zip
expect_problem "a replaced main archive" "Pack.zip does not match its sha256"
rm files/Pack.zip
expect_problem "a missing archive" "Pack.zip is missing"
echo "ok: the tool's lines make a catalogue it passes, and it names each broken archive"
