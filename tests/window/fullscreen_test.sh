#!/usr/bin/env bash
# F11 as a user presses it: the program on a display of its own with a window manager (full
# screen is the window manager's to grant), the key sent with xdotool, the window's state read
# back with xprop. Exits 77 (skipped) without openbox.
#   fullscreen_test.sh PROGRAM
set -euo pipefail
program=$1
command -v openbox >/dev/null || { echo "openbox is not installed"; exit 77; }
tmp=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$tmp"
}
trap cleanup EXIT
# The program's cell cache goes into the test's folder, never the user's.
export XDG_CACHE_HOME=$tmp/cache
exec 3>"$tmp/displayfd"
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 300); do [ -s "$tmp/displayfd" ] && break; sleep 0.1; done
export DISPLAY=:$(head -1 "$tmp/displayfd")
openbox >/dev/null 2>&1 &
pids+=($!)
mkdir "$tmp/work"
(cd "$tmp/work" && exec "$program") 2>"$tmp/stderr" &
pid=$!
pids+=($pid)
win=
# A loaded machine (the whole suite beside it) may take a while to show the window.
for _ in $(seq 1 900); do
    win=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -1) && [ -n "$win" ] && break
    sleep 0.1
done
[ -n "$win" ] || { echo "no window"; cat "$tmp/stderr"; exit 1; }
state() { xprop -id "$win" _NET_WM_STATE; }
wait_state() { # wait_state yes|no
    for _ in $(seq 1 200); do
        if state | grep -q _NET_WM_STATE_FULLSCREEN; then [ "$1" = yes ] && return 0
        else [ "$1" = no ] && return 0; fi
        sleep 0.1
    done
    echo "full screen should be $1: $(state)"; exit 1
}
wait_state no
xdotool windowactivate --sync "$win" key --window "$win" F11
wait_state yes
xdotool key --window "$win" F11
wait_state no
echo "F11 toggles full screen"
