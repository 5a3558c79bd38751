#!/usr/bin/env bash
# Sharing profiles through the window: a code pasted into the import dialog
# shows its plan (an id the catalogue lacks is named as skipped), "import"
# downloads the mods and the new profile records them; the export shows the
# active profile's code and writes its file.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
ensure_display

launch_demo
eventually "$E2E_PATIENCE" window_lit share-start || fail "the window stays black"

# A code made against the demo catalogue: two small mods and one unknown id
# (the layout README.md's "Profile codes" describes).
catalogue=$(sed -n 's/^mods_ini_link *= *//p' "$GAME/launcher.ini" | tr -d '\r')
[ -n "$catalogue" ] || fail "no catalogue address in launcher.ini"
code=$(python3 - "$catalogue" <<'PY'
import base64, struct, sys, zlib
address = sys.argv[1].encode()
mods = [(b"ct_fonts", b"1.0"), (b"no_such_mod", b"1"), (b"hc_lights", b"1.0")]
body = struct.pack(">H", len(address)) + address + bytes([len(b"Friends")]) + b"Friends" + struct.pack(">H", len(mods))
for mod_id, version in mods:
    body += bytes([len(mod_id)]) + mod_id + bytes([len(version)]) + version + b"\0"
print("VLP1:" + base64.urlsafe_b64encode(zlib.compress(body, 9)).decode().rstrip("="))
PY
)

click_probe mods_manager
click_probe share.import_profile
wait_probe_after_click share.input || fail "no import field: $(cat "$VELMORA_UI_PROBE")"
activate_window "$wid"
click_probe share.input
eventually "$E2E_PATIENCE" probe_text_input || fail "the field did not take the keyboard"
xdotool type --delay 20 "$code"
wait_probe share.line:no_such_mod || fail "no plan for the code: $(cat "$VELMORA_UI_PROBE")"
probe_text share.line:no_such_mod | grep -qi "skipped\|пропущен" || fail "the unknown id is not named as skipped"
wait_probe share.line:ct_fonts || fail "the plan lacks a mod"
wait_stable share.import || fail "no import button"
shot share-plan
pass "the pasted code shows its plan"

press_key Return
click_probe share.import
recorded() {
    grep -q "^ct_fonts = true" "$GAME/LauncherFiles/ModsManager/downloaded_mods.ini" 2>/dev/null &&
        grep -q "^hc_lights = true" "$GAME/LauncherFiles/ModsManager/downloaded_mods.ini" 2>/dev/null
}
eventually $((E2E_PATIENCE * 2)) recorded || fail "mods not downloaded: $(cat "$GAME/launcher.out")"
wait_probe share.done || fail "the import never ends: $(cat "$VELMORA_UI_PROBE")"
shot share-done
profile=$(grep -l "^name = Friends" "$GAME"/LauncherFiles/ModsManager/profiles/p*.profile 2>/dev/null | head -n 1)
[ -n "$profile" ] || fail "no profile Friends: $(ls "$GAME"/LauncherFiles/ModsManager/profiles)"
grep -q "^id = ct_fonts" "$profile" && grep -q "^id = hc_lights" "$profile" || fail "profile lacks its mods: $(cat "$profile")"
grep -q "no_such_mod" "$profile" && fail "the unknown id was recorded"
pass "import downloaded the mods into a new profile"

# The export of the active profile ("Default", made at the first start):
# its code and the file beside LauncherFiles.
click_probe share.close
click_probe share.export_profile
wait_probe_after_click share.code || fail "no code shown: $(cat "$VELMORA_UI_PROBE")"
case "$(probe_text share.code)" in VLP1:*) ;; *) fail "not a code: $(probe_text share.code)" ;; esac
file=$(probe_text share.file)
[ "$file" = "$GAME/shared_profiles/Default.txt" ] || fail "the file is at '$file'"
grep -q "^name = Default" "$file" || fail "the file: $(cat "$file")"
wait_stable share.copy || fail "no copy button"
shot share-export
pass "export shows the code and writes the file"

click_probe share.close
click_probe quit
wait_exit
[ "$EXIT_CODE" = 0 ] || fail "quit gave exit '$EXIT_CODE'"
