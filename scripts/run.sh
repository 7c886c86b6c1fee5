#!/usr/bin/env bash
# Builds Kestrano (installing what it needs) and starts it. Where no serial adapter is plugged in
# (no /dev/ttyUSB*, /dev/ttyACM*), it also starts kestrano-devsim, the device's stand-in, on a
# pseudo-terminal linked at a per-user path, and stops it when Kestrano exits.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
# build/ is shared with the test command, which treats warnings as errors. The cache keeps that
# setting, so taking turns with the test command rebuilds nothing; but a warning that the
# developers' compiler does not give must not keep the program from starting: build again without.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! "$top/scripts/build.sh" 2>&1 | tee "$log"; then
    grep -qE '\[-Werror|warnings being treated as errors' "$log" || exit 1
    echo "kestrano: a warning stopped the build as an error; building again with warnings allowed"
    "$top/scripts/build.sh" -DCMAKE_COMPILE_WARNING_AS_ERROR=OFF
fi
rm -f "$log"
trap - EXIT
kestrano=$top/build/app/kestrano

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
link=$folder/kestrano-device
rm -f "$link"

# The simulator prints a line for every frame it gets; its own port and link lines would only
# repeat the path printed below.
"$top/build/tools/kestrano-devsim" --link "$link" \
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
"$kestrano"
