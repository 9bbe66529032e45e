#!/usr/bin/env bash
# Builds and runs the imaging benchmarks (import thumbnails, then viewer loads). Arguments go to
# bench_thumbnails (e.g. --count 40 --repeat 5); set VIEWER_ARGS for bench_viewer and BURSTS_ARGS
# for bench_bursts.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build-imaging}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j 8 --target bench_thumbnails bench_viewer bench_bursts
"$dir/bench_thumbnails" "$@"
# shellcheck disable=SC2086
"$dir/bench_viewer" ${VIEWER_ARGS:-}
# shellcheck disable=SC2086
"$dir/bench_bursts" ${BURSTS_ARGS:-}
