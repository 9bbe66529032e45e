#!/usr/bin/env bash
# Builds and runs the benchmark of large TIFF files named .jpg: eight 16000x16000 decoded for the
# strip at once, two exported with album copies; prints each step's time and the peak RSS (must
# stay < 1.5 GB).
#   CORPUS_DIR  where the corpus is made once and kept (default /tmp/pc-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build}
corpus=${CORPUS_DIR:-/tmp/pc-bench}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$(nproc)" --target bench_huge_tiff
"$dir/bench_huge_tiff" --dir "$corpus/tiff" "$@"
