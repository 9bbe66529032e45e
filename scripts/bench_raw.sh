#!/usr/bin/env bash
# Raw files against JPEGs: the import of 300 raw files with a 1616 x 1080 embedded preview (the
# RW2 fixture, padded to the 20 MB of a real raw file so that reading it costs what a
# camera's does; hard links to one file) against 300 camera JPEGs of 6000 x 4000 and 4000 x 3000
# with a camera's EXIF preview (hard links to the 56 of bench_app.sh's corpus), on 2 and on 8
# cores (taskset). Prints the import figures of each, then the ratio raw / JPEG of the time to
# every cell in the strip ("import_done"), and the peak memory of each. First, the cells of the
# 300 raw files alone against LibRaw's own preview extraction on the same threads
# (bench_raw_cells), with warm and with cold page caches.
#   CORPUS_DIR  where the corpora are made once and kept (default /tmp/pc-bench)
#   RAW_FIXTURE the RW2 file (default: tests/fixtures/raw/Panasonic.rw2)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build}
corpus=${CORPUS_DIR:-/tmp/pc-bench}
fixture=${RAW_FIXTURE:-$PWD/tests/fixtures/raw/Panasonic.rw2}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$(nproc)" --target bench_import bench_thumbnails bench_raw_cells >/dev/null
display=(xvfb-run -a -s "-screen 0 1600x1200x24")
[ -d "$corpus/camera" ] || "$dir/bench_thumbnails" --dir "$corpus/camera" --count 56 --pngs 4 --repeat 1 >/dev/null
if [ ! -f "$corpus/raw-src/P.rw2" ]; then
    mkdir -p "$corpus/raw-src"
    cp "$fixture" "$corpus/raw-src/P.rw2"
    chmod u+w "$corpus/raw-src/P.rw2"
    truncate -s 20M "$corpus/raw-src/P.rw2" # LibRaw reads the preview by its offset
fi
if [ ! -d "$corpus/raw-300" ]; then
    mkdir -p "$corpus/raw-300"
    for i in $(seq 0 299); do ln "$corpus/raw-src/P.rw2" "$(printf "%s/img_%05d.rw2" "$corpus/raw-300" "$i")"; done
fi
"$dir/bench_raw_cells" --dir "$corpus/raw-300"
"$dir/bench_raw_cells" --dir "$corpus/raw-300" --cold
"${display[@]}" "$dir/bench_import" --dir "$corpus/camera-exif" --previews "$corpus/camera" --skip-baseline --runs 1 >/dev/null
out=$(mktemp)
for cores in 2 8; do
    cpus=$([ "$cores" = 2 ] && echo 0,1 || echo 0-7)
    echo "== $cores cores"
    "${display[@]}" taskset -c "$cpus" "$dir/bench_import" --dir "$corpus/raw-300" \
        --links 300 "$corpus/raw-src" --threads "$cores" --skip-baseline | sed 's/^/raw_/' | tee "$out.raw"
    "${display[@]}" taskset -c "$cpus" "$dir/bench_import" --dir "$corpus/jpeg-300" \
        --links 300 "$corpus/camera-exif" --threads "$cores" --skip-baseline | sed 's/^/jpeg_/' | tee "$out.jpeg"
    key="ours_${cores}_threads_import_done_ms_per_photo_median"
    r=$(awk -v k="raw_$key" '$1 == k {print $2}' "$out.raw")
    j=$(awk -v k="jpeg_$key" '$1 == k {print $2}' "$out.jpeg")
    awk -v r="$r" -v j="$j" -v c="$cores" 'BEGIN {printf "raw_vs_jpeg_import_done_ratio_%s_cores %.2f\n", c, r / j}'
done
rm -f "$out" "$out.raw" "$out.jpeg"
