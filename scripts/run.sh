#!/usr/bin/env bash
# Builds Kestrano (installing what it needs) and starts it. Where no serial adapter is plugged in
# (no /dev/ttyUSB*, /dev/ttyACM*), it also starts kestrano-devsim, the device's stand-in, on a
# pseudo-terminal linked at a per-user path, and stops it when Kestrano exits. Builds in
# $KESTRANO_BUILD_DIR, else ./build.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KESTRANO_BUILD_DIR:-$top/build}
export KESTRANO_BUILD_DIR=$build
"$top/scripts/deps.sh"
# build/ is shared with the test command, which treats warnings as errors. The cache keeps that
# setting, so taking turns with the test command rebuilds nothing; but a warning that the
# developers' compiler does not give must not keep the program from starting: build again without.
if ! "$top/scripts/build.sh"; then
    grep -qE '\[-Werror|warnings being treated as errors' "$build/kestrano-build.log" || exit 1
    echo "kestrano: a warning stopped the build as an error; building again with warnings allowed"
    "$top/scripts/build.sh" -DCMAKE_COMPILE_WARNING_AS_ERROR=OFF
fi
kestrano=$build/app/kestrano

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
    echo "kestrano: built, but there is no graphical session here (DISPLAY and WAYLAND_DISPLAY" \
        "are unset): start this command from a terminal on the desktop" >&2
    exit 1
fi

shopt -s nullglob
adapters=(/dev/ttyUSB* /dev/ttyACM*)
shopt -u nullglob
if [ ${#adapters[@]} -gt 0 ]; then
    echo "kestrano: serial adapter ${adapters[*]}; starting $kestrano"
    exec "$kestrano"
fi

# The link lives in a folder of the user's own, so that users of one machine keep apart.
if [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -d "$XDG_RUNTIME_DIR" ] && [ -O "$XDG_RUNTIME_DIR" ]; then
    folder=$XDG_RUNTIME_DIR
else
    folder=/tmp/kestrano-$(id -un)
    [ -e "$folder" ] || [ -L "$folder" ] || mkdir -m 700 "$folder"
    if [ -L "$folder" ] || [ ! -O "$folder" ]; then
        echo "kestrano: $folder is not a folder of your own; remove it and try again" >&2
        exit 1
    fi
fi
# Each session has a link of its own: kestrano-device, and for a second session started while the
# first runs kestrano-device-2, and so on. A session holds its name by a lock on NAME.lock for as
# long as it (or what it started) runs; the lock files stay, so that two sessions never lock two
# files of one name.
for n in $(seq 1 99); do
    link=$folder/kestrano-device$([ "$n" -eq 1 ] || echo "-$n")
    exec {lock}>"$link.lock"
    flock -n "$lock" && break
    exec {lock}>&-
    link=
done
if [ -z "$link" ]; then
    echo "kestrano: 99 sessions already run in $folder; end one of them first" >&2
    exit 1
fi
rm -f "$link"

# The simulator prints a line for every frame it gets; its own port and link lines would only
# repeat the path printed below.
"$build/tools/devsim/kestrano-devsim" --link "$link" \
    > >(sed -u -e '/^port /d' -e '/^link /d' -e 's/^/kestrano-devsim: /') &
devsim=$!
stop_devsim() {
    kill "$devsim" 2>/dev/null || true
    wait "$devsim" 2>/dev/null || true
}
trap stop_devsim EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

for _ in $(seq 250); do
    [ -L "$link" ] && break
    if ! kill -0 "$devsim" 2>/dev/null; then
        echo "kestrano: kestrano-devsim could not start" >&2
        exit 1
    fi
    sleep 0.02
done
if [ ! -L "$link" ]; then
    echo "kestrano: kestrano-devsim made no link at $link" >&2
    exit 1
fi

echo "kestrano: no serial adapter found; kestrano-devsim stands in for the device."
echo "kestrano: type this path into ПОРТ and press Открыть:"
echo
echo "    $link"
echo
echo "kestrano: starting $kestrano (closing it stops the simulator)"
# bash runs a trap only once the command in the foreground has ended, but cuts a `wait` short for
# it: so Kestrano runs in the background, and a signal to this command is passed on to it at once.
# Kestrano ends on it as when its window is closed, and its exit code is this command's.
app=
pass_on() {
    if [ -n "$app" ]; then
        kill "-$1" "$app" 2>/dev/null || true
    else
        exit "$2"
    fi
}
trap 'pass_on INT 130' INT
trap 'pass_on TERM 143' TERM
trap 'pass_on HUP 129' HUP
"$kestrano" &
app=$!
while kill -0 "$app" 2>/dev/null; do
    wait "$app" || true
done
# bash keeps the exit code of a child it has waited for.
status=0
wait "$app" || status=$?
exit "$status"
