#!/usr/bin/env bash
# Runs every fuzz target for N seconds on a copy of its committed seed corpus:
# fuzz/run_all.sh BUILD_DIR SECONDS. Any crash fails. A target runs on one
# core, so as many run at once as there are cores (VELMORA_FUZZ_JOBS).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
seconds=${2:-60}
jobs_max=${VELMORA_FUZZ_JOBS:-$(nproc)}
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
status=0

# One target; what it printed goes to $results/NAME.out, a crash also leaves
# $results/NAME.failed.
run_one() {
    local name=$1 bin=$2 work
    work=$(mktemp -d)
    mkdir -p "$work/corpus" "$work/run"
    [ -d "$here/corpus/$name" ] && cp -a "$here/corpus/$name/." "$work/corpus/"
    {
        echo "fuzz: $name for ${seconds}s"
        # Targets that touch the file system work inside their own scratch folder.
        # A single allocation may exceed the RSS limit: an LZMA entry's header can
        # ask liblzma for a 4 GiB dictionary, which is reserved but never touched;
        # what a run really uses stays bounded by -rss_limit_mb.
        if ! (cd "$work/run" && "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
                -malloc_limit_mb=8192 -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" >"$work/log" 2>&1); then
            echo "fuzz: $name FAILED"
            tail -n 60 "$work/log"
            touch "$results/$name.failed"
        else
            grep -E "stat::number_of_executed_units|Done" "$work/log" | tail -n 2 || true
        fi
    } >"$results/$name.out" 2>&1
    rm -rf "$work"
}

for src in "$here"/*_fuzz.cpp; do
    [ -e "$src" ] || continue
    name=$(basename "$src" .cpp)
    bin="$build/fuzz/$name"
    [ -x "$bin" ] || { echo "missing fuzz target $bin" >&2; status=1; continue; }
    run_one "$name" "$bin" &
    while [ "$(jobs -rp | wc -l)" -ge "$jobs_max" ]; do wait -n || true; done
done
wait
for out in "$results"/*.out; do
    [ -e "$out" ] && cat "$out"
done
if compgen -G "$results/*.failed" >/dev/null; then
    status=1
    echo "fuzz: failed: $(cd "$results" && ls ./*.failed | sed 's|^\./||; s|\.failed$||' | tr '\n' ' ')" >&2
fi
exit $status
