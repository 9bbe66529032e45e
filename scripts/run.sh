#!/usr/bin/env bash
# Fresh Debian 12: installs what is missing, builds, and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
exec build/picture-chooser
