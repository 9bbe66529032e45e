#!/usr/bin/env bash
# Fresh Debian 12: installs what is missing, builds, and runs every test under a virtual display:
# first the normal build, then the same tests built with AddressSanitizer and UBSan.
#   SKIP_SANITIZERS=1  run only the normal build's tests
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --test
jobs=$(nproc)
display=(xvfb-run -a -s "-screen 0 1600x1200x24")

bash scripts/build.sh
(cd build && "${display[@]}" ctest --output-on-failure -j "$jobs" "$@")

if [ "${SKIP_SANITIZERS:-0}" != 1 ]; then
    BUILD_DIR=build-asan BUILD_TYPE=Debug bash scripts/build.sh -DPC_SANITIZE=ON
    # Tcl/Tk and fontconfig keep allocations until exit by design; those are not leaks of ours.
    export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    (cd build-asan && "${display[@]}" ctest --output-on-failure -j "$jobs" "$@")
fi
