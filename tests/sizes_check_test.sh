#!/usr/bin/env bash
# The size check against small trees, one case each: what it must let through
# and what it must refuse, with the place it must name.
set -uo pipefail
check="$(dirname "$0")/../scripts/check-sizes"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/check_case.sh"

# lines N TEXT: N lines of TEXT.
lines() { local i; for ((i = 0; i < $1; i++)); do printf '%s\n' "$2"; done; }

# case NAME EXPECTED_EXIT EXPECTED_TEXT: the tree is $work/NAME, filled before.
case_() { check_case "$1" "$2" "$3" "$check" "$work/$1"; }

# body NAME FILE CONTENT: writes the file of a tree.
body() { mkdir -p "$work/$1/$(dirname "$2")"; printf '%s' "$3" >"$work/$1/$2"; }

body fits mods/a.cpp "int F(int x) {
$(lines 78 '    x += 1;')
}
"
case_ fits 0 "within bounds"

body long mods/a.cpp "namespace n {
int Short() { return 1; }
int Long(int x) const {
$(lines 79 '    x += 1;')
}
}  // namespace n
"
case_ long 1 "mods/a.cpp:3: a function of 81 lines"

# A lambda's body counts toward the function it is written in; a long if too.
body lambda ui/b.cpp "void Outer() {
    auto f = [&](int y) {
$(lines 40 '        y += 1;')
    };
    if (true) {
$(lines 40 '        f(1);')
    }
}
"
case_ lambda 1 "ui/b.cpp:1: a function of 86 lines"

# A long class, namespace, enum or table is no function; braces in strings
# and comments are no braces.
body tables core/c.h "struct Table {
$(lines 90 '    int field;')
};
const char* kText = \"} { }\";
// a comment with a {
const int kRows[] = {
$(lines 90 '    1,')
};
enum class E {
$(lines 90 '    value_a,')
};
int Small() { return '}'; }
"
case_ tables 0 "within bounds"

# A raw string literal holding braces is blanked too.
body raw app/d.cpp "const char* kHelp = R\"x(
$(lines 120 '{ not code')
)x\";
int Fine() { return 0; }
"
case_ raw 0 "within bounds"

body bigfile platform/e.cpp "$(lines 601 'int v;')
"
case_ bigfile 1 "platform/e.cpp: 601 lines"

# What is not production (tests, benchmarks, build trees) is not read.
for folder in tests build-asan; do
    body notprod "$folder/t.cpp" "void T() {
$(lines 200 '    ;')
}
"
done
case_ notprod 0 "within bounds"

[ "$failures" -eq 0 ] && echo "sizes check: every case held"
exit $((failures > 0))
