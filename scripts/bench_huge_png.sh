#!/usr/bin/env bash
# Builds and runs the huge-picture benchmark under a virtual display: four 30000x30000 PNGs
# imported (decoded for the strip), one pressed in the viewer, all exported with album copies;
# prints each step's time, the press's event-loop gap and the peak RSS (must stay < 1.5 GB).
#   CORPUS_DIR  where the corpus is made once and kept (default /tmp/pc-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build}
corpus=${CORPUS_DIR:-/tmp/pc-bench}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$(nproc)" --target bench_huge_png
xvfb-run -a -s "-screen 0 1600x1200x24" "$dir/bench_huge_png" --dir "$corpus/huge" "$@"
