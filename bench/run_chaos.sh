#!/usr/bin/env bash
# The chaos test of tests/chaos_test.cpp with many more rounds than the test
# command runs: bench/run_chaos.sh BUILD_DIR [ROUNDS] (500 by default).
set -euo pipefail
build=${1:?build folder}
rounds=${2:-500}
VELMORA_CHAOS_ROUNDS=$rounds "$build/tests/chaos_test" 2>&1 | grep -E "note|OK|FAILED|Failure|round"
