# Sourced by the checks' own tests (floors, sizes): runs one check on one
# small tree and compares its exit code and output with what the case wants.
failures=0

# check_case NAME WANT_EXIT WANT_TEXT CHECK TREE: runs `python3 CHECK TREE`.
check_case() {
    local name=$1 want_exit=$2 want_text=$3 check=$4 tree=$5 out code
    out=$(python3 "$check" "$tree" 2>&1)
    code=$?
    if [ "$code" != "$want_exit" ] || ! grep -qF -- "$want_text" <<<"$out"; then
        echo "FAIL $name: exit $code (want $want_exit), output:"
        echo "$out" | sed 's/^/    /'
        echo "    (wanted a line with: $want_text)"
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}
