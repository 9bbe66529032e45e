#!/usr/bin/env bash
# Builds and runs the whole-window benchmarks under a virtual display: the photo import end to
# end (camera-sized corpus without and with embedded EXIF previews, also on two cores only, then
# 500 photos with the event-loop stall, then 10,000 hard links to the camera files for memory
# and stalls, then 10,000 small photos, then both opened again from the cell cache), the viewer (press, Next, wheel step; zoom steps at 11 %,
# 100 % and 400 % and the loupe key), the selection
# journal (event-loop gaps while a 10,000-photo selection is journalled, and the journal's size),
# warm start-up against a bare wish, and the export of 300 camera-sized photos with album
# folders (total time and event-loop gap, worker against the GUI thread), and the first showing
# of a 500-photo album after a restore (event-loop gap while its cells fill in), and what
# regrouping the bursts of a 10,000-photo strip and redrawing their bands costs the window.
#   CORPUS_DIR  where the corpora are made once and kept (default /tmp/pc-bench)
# For ratios against an earlier revision in the same session see bench_import_vs.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build}
corpus=${CORPUS_DIR:-/tmp/pc-bench}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$(nproc)" --target bench_import bench_thumbnails bench_viewer_gui bench_zoom_gui bench_journal \
    bench_startup bench_export_gui bench_album_strip bench_bursts_gui picture-chooser
display=(xvfb-run -a -s "-screen 0 1600x1200x24")
# 56 JPEGs of 6000x4000 and 4000x3000 and 4 PNGs; bench_thumbnails keeps the corpus it makes.
[ -d "$corpus/camera" ] || "$dir/bench_thumbnails" --dir "$corpus/camera" --count 56 --pngs 4 --repeat 1 >/dev/null
"${display[@]}" "$dir/bench_import" --dir "$corpus/camera" --timer
# The same JPEGs with a camera's 160x120 EXIF preview in front.
"${display[@]}" "$dir/bench_import" --dir "$corpus/camera-exif" --previews "$corpus/camera" --timer
# A two-core machine: the first cells and the whole first pass.
"${display[@]}" taskset -c 0,1 "$dir/bench_import" --dir "$corpus/camera-exif" --threads 2 --skip-baseline
"${display[@]}" taskset -c 0,1 "$dir/bench_import" --dir "$corpus/camera" --threads 2 --skip-baseline
"${display[@]}" "$dir/bench_import" --dir "$corpus/500" --make 500 4000x3000 --skip-baseline --timer
# 10,000 hard links to the 56 camera files with previews: memory and stalls while refining.
"${display[@]}" "$dir/bench_import" --dir "$corpus/10000-24mp" --links 10000 "$corpus/camera-exif" --threads 8 --skip-baseline --timer --runs 1
"${display[@]}" "$dir/bench_import" --dir "$corpus/10000" --make 10000 640x480 --threads 8 --skip-baseline --timer
# The cell cache: the first opening's cost for writing it, and a second opening's time until
# every cell is exact, for photos with previews (refined) and without.
"${display[@]}" "$dir/bench_import" --dir "$corpus/10000-24mp" --reopen --threads 8 --runs 1
"${display[@]}" "$dir/bench_import" --dir "$corpus/10000" --reopen --threads 8
"${display[@]}" "$dir/bench_viewer_gui"
# Zoom steps at 11 %, 100 % and 400 % of a 24 MP photo, the loupe key, memory at 400 %.
"${display[@]}" "$dir/bench_zoom_gui"
"${display[@]}" "$dir/bench_zoom_gui" --geometry 1400x1000
"${display[@]}" "$dir/bench_journal"
"${display[@]}" "$dir/bench_startup"
# 300 camera-sized photos exported with album folders: on the GUI thread as before, and on a worker.
"${display[@]}" "$dir/bench_export_gui" --dir "$corpus/export"
# A restored 500-photo album of phone-size photos, selected for the first time.
"${display[@]}" "$dir/bench_album_strip" --dir "$corpus/album"
# Bursts of a 10,000-photo strip: regrouping and redrawing their bands and marks.
"${display[@]}" "$dir/bench_bursts_gui"
