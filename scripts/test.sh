#!/usr/bin/env bash
# Fresh Debian 12: installs what is missing, checks the formatting, builds with warnings as
# errors, and runs every test under a virtual display: first the normal build, then the same
# tests built with AddressSanitizer, UBSan and leak checking, then the threaded tests built with
# ThreadSanitizer.
#   SKIP_SANITIZERS=1  run only the normal build's tests
#   further arguments go to the normal and the ASan build's ctest (e.g. -R Viewer)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --test
jobs=$(nproc)
display=(xvfb-run -a -s "-screen 0 1600x1200x24")

# The tree stays as clang-format (the repository's .clang-format) writes it.
if git rev-parse --git-dir >/dev/null 2>&1; then
    git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
fi

bash scripts/build.sh -DPC_WERROR=ON
(cd build && "${display[@]}" ctest --output-on-failure -j "$jobs" "$@")

if [ "${SKIP_SANITIZERS:-0}" != 1 ]; then
    # Only what the sanitizer runs execute: no benchmarks.
    BUILD_DIR=build-asan BUILD_TYPE=Debug bash scripts/build.sh -DPC_SANITIZE=ON -DPC_WERROR=ON \
        -DPC_BENCHMARKS=OFF
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
    export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    (cd build-asan && "${display[@]}" ctest --output-on-failure -j "$jobs" "$@")

    # The tests whose code runs on several threads: the worker pool, the GUI hand-over, the
    # decoding pools, the export's copy workers, the journal's writer, the viewer's decoding
    # worker, the cell cache's writer and readers, and the imports and exports of the window.
    dir=build-tsan
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPC_TSAN=ON -DPC_WERROR=ON \
        -DPC_BENCHMARKS=OFF >/dev/null
    cmake --build "$dir" -j "$jobs" --target test_base test_tk test_imaging test_cache test_export \
        test_journal test_widgets test_app
    export TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp halt_on_error=1 second_deadlock_stack=1"
    for t in base tk imaging cache export journal widgets; do
        "${display[@]}" "$dir/test_$t" --gtest_brief=1
    done
    "${display[@]}" "$dir/test_app" --gtest_brief=1 --gtest_filter='ImportTest.*:RefiningPasses.*:ExportGuiTest.*:ExportProgressTest.*:ImportTitleTest.*:RawTest.*'
fi
