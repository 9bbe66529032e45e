#!/usr/bin/env bash
# Builds and runs the export benchmark; extra arguments go to bench_export (e.g. --count 100).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build-export}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j 8 --target bench_export
"$dir/bench_export" "$@"
