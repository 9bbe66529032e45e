#!/usr/bin/env bash
# The screen's scale as the desktop states it: a window run on displays of their own, with
# Xft.dpi in the X resource database or GDK_SCALE in the environment, against one at 96 dpi.
# At twice the scale the cells, the album cells, the frame and the window twice as large, the
# labels too, and the loupe still one photo pixel per screen pixel; at 1.25 nothing changes.
#   screen_scale_test.sh TEST_APP_CHILD
set -euo pipefail
child=$(realpath "$1")
tmp=$(mktemp -d)
xvfb=
cleanup() {
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
mkdir "$tmp/pics"
for i in 1 2 3; do convert -size 1600x1200 "gradient:red-blue" "$tmp/pics/p$i.jpg"; done

# measure DPI RESOURCES [VAR=VALUE]: into $got the child's figures on a fresh display at DPI
# whose resource database holds RESOURCES (none when empty), one "name value" a line.
measure() {
    rm -f "$tmp/displayfd"
    exec 3>"$tmp/displayfd"
    # -noreset: the resources set below outlive the client that set them.
    Xvfb -displayfd 3 -noreset -dpi "$1" -screen 0 1920x1400x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    exec 3>&-
    for _ in $(seq 1 100); do [ -s "$tmp/displayfd" ] && break; sleep 0.1; done
    local display=:$(head -1 "$tmp/displayfd")
    [ -z "$2" ] || DISPLAY=$display xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "$2"
    (cd "$tmp" && env -u GDK_SCALE DISPLAY="$display" ${3:+"$3"} "$child" measure 1) \
        >"$tmp/out" 2>"$tmp/stderr" || { echo "the window failed:"; cat "$tmp/stderr"; exit 1; }
    kill "$xvfb"
    wait "$xvfb" 2>/dev/null || true
    xvfb=
    got=$(cat "$tmp/out")
}
figure() { awk -v n="$1" '$1 == n { $1 = ""; sub(/^ /, ""); print; exit }' <<<"$2"; }
fail=0
expect() { # expect WHAT GOT WANTED
    if [ "$2" != "$3" ]; then echo "$1: $2, should be $3"; fail=1; fi
}

measure 96 ""
plain=$got
expect "96 dpi: cell" "$(figure cell "$plain")" 120x120
expect "96 dpi: album cell" "$(figure album_cell "$plain")" 100x100
expect "96 dpi: frame" "$(figure frame "$plain")" 3.0
expect "96 dpi: window" "$(figure window "$plain")" 800x600
expect "96 dpi: loupe" "$(figure loupe "$plain")" "1600x1200 of 1600x1200"
label=$(figure label "$plain")

twice() { # twice WHAT FIGURES
    expect "$1: cell" "$(figure cell "$2")" 240x240
    expect "$1: album cell" "$(figure album_cell "$2")" 200x200
    expect "$1: frame" "$(figure frame "$2")" 6.0
    expect "$1: window" "$(figure window "$2")" 1600x1200
    expect "$1: loupe" "$(figure loupe "$2")" "1600x1200 of 1600x1200"
    # tk scaling: 192 dpi is 2.667 pixels a point (Tk keeps it as whole millimetres).
    awk -v s="$(figure scaling "$2")" 'BEGIN { exit !(s > 2.64 && s < 2.69) }' ||
        { echo "$1: tk scaling $(figure scaling "$2"), should be 192/72"; fail=1; }
    # The labels fit their room: twice the room, twice the text, to a pixel or two.
    awk -v a="$label" -v b="$(figure label "$2")" 'BEGIN {
        split(a, x, "x"); split(b, y, "x")
        exit !(y[1] >= 2 * x[1] - 2 && y[1] <= 2 * x[1] + 2 && y[2] >= 2 * x[2] - 2 && y[2] <= 2 * x[2] + 2) }' ||
        { echo "$1: label $(figure label "$2"), should be twice $label"; fail=1; }
}
measure 192 "Xft.dpi:	192"
twice "192 dpi, Xft.dpi 192" "$got"
# A server that says 96 dpi while the desktop says 192: Tk alone would draw text at 96.
measure 96 "Xcursor.size:	48
Xft.dpi:	192
Xft.hinting:	1"
twice "96 dpi, Xft.dpi 192" "$got"
measure 96 "" GDK_SCALE=2
twice "96 dpi, GDK_SCALE=2" "$got"

measure 96 "Xft.dpi:	120"
small=$got
for f in scaling cell album_cell frame window label loupe; do
    expect "Xft.dpi 120: $f" "$(figure $f "$small")" "$(figure $f "$plain")"
done
[ "$fail" = 0 ] && echo "the window follows the screen's scale"
exit "$fail"
