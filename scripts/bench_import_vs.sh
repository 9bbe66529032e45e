#!/usr/bin/env bash
# Our import next to an earlier revision's, in one session on the same corpora, so the ratios
# come from the same machine load: three rounds, each running the earlier build's bench_import
# and then ours once per corpus and thread count; prints min and median of each figure and the
# ratios of the medians.
#   bench_import_vs.sh REV CORPUS... (folders of photos; see bench_app.sh for making them)
#   THREADS  thread counts (default "2 $(nproc)")
set -euo pipefail
cd "$(dirname "$0")/.."
rev=$1
shift
threads=${THREADS:-"2 $(nproc)"}
dir=${BUILD_DIR:-build}
old=${OLD_DIR:-/tmp/pc-bench-old-$(git rev-parse --short "$rev")}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j 6 --target bench_import >/dev/null
if [ ! -x "$old/build/bench_import" ]; then
    mkdir -p "$old"
    git archive "$rev" | tar -x -C "$old"
    cmake -S "$old" -B "$old/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$old/build" -j 6 --target bench_import >/dev/null
fi
display=(xvfb-run -a -s "-screen 0 1600x1200x24")
t_args=()
for t in $threads; do t_args+=(--threads "$t"); done
out=$(mktemp)
for round in 1 2 3; do
    for c in "$@"; do
        name=$(basename "$c")
        # The earlier import's figure is its whole first pass: folder choice to the last cell.
        "${display[@]}" "$old/build/bench_import" --dir "$c" "${t_args[@]}" --skip-baseline --timer 2>/dev/null |
            sed -n "s/^ours_\([0-9]*\)_threads_ms_per_photo /$name before_\1 /p;s/^ours_\([0-9]*\)_threads_longest_timer_gap_ms /$name before_gap_\1 /p;s/^ours_\([0-9]*\)_threads_peak_rss_mb /$name before_rss_\1 /p" >>"$out"
        "${display[@]}" "$dir/bench_import" --dir "$c" "${t_args[@]}" --skip-baseline --timer --runs 1 2>/dev/null |
            sed -n "s/^ours_\([0-9]*\)_threads_\(first_cells_ms\|import_done_ms_per_photo\|refined_done_ms_per_photo\|longest_timer_gap_ms\|peak_rss_mb\)_min /$name \2_\1 /p" >>"$out"
    done
done
/usr/bin/python3 - "$out" <<'PY'
import collections, statistics, sys
v = collections.defaultdict(list)
for line in open(sys.argv[1]):
    corpus, key, value = line.split()
    v[(corpus, key)].append(float(value))
for (corpus, key), xs in sorted(v.items()):
    print(f"{corpus} {key} min {min(xs):.3f} median {statistics.median(xs):.3f} n {len(xs)}")
for (corpus, key), xs in sorted(v.items()):
    if not key.startswith("before_") or key.startswith(("before_gap", "before_rss")):
        continue
    t = key.split("_")[1]
    before = statistics.median(xs)
    for now in ("import_done_ms_per_photo", "refined_done_ms_per_photo"):
        ys = v.get((corpus, f"{now}_{t}"))
        if ys:
            print(f"{corpus} ratio_before_over_{now}_{t}_threads {before / statistics.median(ys):.2f}")
PY
rm -f "$out"
