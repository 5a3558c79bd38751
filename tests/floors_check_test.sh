#!/usr/bin/env bash
# The floors check against small trees, one case each: what it must let
# through and what it must refuse, with the line it must name.
set -uo pipefail
check="$(dirname "$0")/../scripts/check-floors"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/check_case.sh"

readme='# t

## Floors

1. `low/`: below (no ImGui)
2. `mid/`, `low/ui/`: the middle
3. `top/`: above

## Next
'

# case NAME EXPECTED_EXIT EXPECTED_TEXT FILE=CONTENT...
case_() {
    local name=$1 want_exit=$2 want_text=$3
    shift 3
    local tree="$work/$name"
    mkdir -p "$tree"
    printf '%s' "$readme" >"$tree/README.md"
    for spec in "$@"; do
        local file=${spec%%=*} content=${spec#*=}
        mkdir -p "$tree/$(dirname "$file")"
        printf '%b\n' "$content" >"$tree/$file"
    done
    check_case "$name" "$want_exit" "$want_text" "$check" "$tree"
}

case_ down_and_sideways 0 "every include points down" \
    'low/a.h=#pragma once' 'mid/b.h=#include "low/a.h"' 'low/ui/c.h=#include "mid/b.h"' \
    'top/d.cpp=#include "low/ui/c.h"\n#include "mid/b.h"\n#include <vector>'
case_ upward 1 'low/a.cpp:2: includes top/d.h, a floor above (top/ over low/)' \
    'low/a.cpp=#include "low/a.h"\n#include "top/d.h"' 'low/a.h=#pragma once' 'top/d.h=#pragma once'
case_ subfolder_is_its_own_floor 1 'low/x.cpp:1: includes low/ui/c.h, a floor above' \
    'low/x.cpp=#include "low/ui/c.h"' 'low/ui/c.h=#pragma once'
case_ circle_of_three 1 'include circle among: mid/a, mid/b, mid/c' \
    'mid/a.cpp=#include "mid/b.h"' 'mid/b.h=#pragma once' 'mid/b.cpp=#include "mid/c.h"' \
    'mid/c.h=#pragma once' 'mid/c.cpp=#include "mid/a.h"' 'mid/a.h=#pragma once'
case_ header_and_source_are_one_module 0 "no circles" \
    'mid/a.h=#include "mid/b.h"' 'mid/a.cpp=#include "mid/a.h"\n#include "mid/b.h"' 'mid/b.h=#pragma once'
case_ imgui_below_the_ui 1 'low/a.cpp:1: includes <imgui.h> on a floor without ImGui (low/)' \
    'low/a.cpp=#include <imgui.h>' 'mid/b.cpp=#include <imgui.h>'
case_ folder_without_floor 1 'stray/a.cpp: its folder has no floor' 'stray/a.cpp=int x;'
case_ tests_are_not_checked 0 "no circles" 'tests/a.cpp=#include "top/d.h"' 'top/d.h=#pragma once'

[ "$failures" = 0 ] || { echo "$failures case(s) failed"; exit 1; }
