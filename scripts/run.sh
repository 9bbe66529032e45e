#!/usr/bin/env bash
# Fresh Debian 12: installs what is missing, builds the program alone (the tests and benchmarks
# are built by scripts/test.sh), and starts it; arguments go to the program (e.g. a folder).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
TARGETS=picture-chooser bash scripts/build.sh
exec build/picture-chooser "$@"
