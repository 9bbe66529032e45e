#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what a desktop needs of it: the program,
# its codec module, a valid desktop entry and its icon; then starts the installed program from
# a folder of its own and waits for its window. Needs a display (ctest runs under xvfb-run).
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
tmp=$(mktemp -d)
pid=
cleanup() {
    [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
# The program's cell cache goes into the test's folder, never the user's.
export XDG_CACHE_HOME=$tmp/cache
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/picture-chooser lib/picture-chooser/libpc_opencv_codecs.so \
         share/applications/picture-chooser.desktop \
         share/icons/hicolor/scalable/apps/picture-chooser.svg; do
    [ -f "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
desktop-file-validate "$prefix/share/applications/picture-chooser.desktop"
grep -qx 'Exec=picture-chooser %f' "$prefix/share/applications/picture-chooser.desktop"
grep -q 'inode/directory' "$prefix/share/applications/picture-chooser.desktop"

"$prefix/bin/picture-chooser" --help | grep -q '^Usage: picture-chooser \[FOLDER\]'

mkdir "$tmp/work"
(cd "$tmp/work" && exec "$prefix/bin/picture-chooser") 2>"$tmp/stderr" &
pid=$!
# A loaded machine (the whole suite beside it) may take a while to show the window.
for _ in $(seq 1 900); do
    if xdotool search --onlyvisible --pid "$pid" >/dev/null 2>&1; then
        [ -f "$tmp/work/settings.json" ] || { echo "no settings.json written"; exit 1; }
        echo "installed program is up"
        exit 0
    fi
    kill -0 "$pid" 2>/dev/null || { echo "installed program ended:"; cat "$tmp/stderr"; exit 1; }
    sleep 0.1
done
echo "installed program showed no window in 90 s"
cat "$tmp/stderr"
exit 1
