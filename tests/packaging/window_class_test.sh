#!/usr/bin/env bash
# The program's window, on a real X server (Xvfb), is matched to its desktop entry as docks and
# task bars match them: the entry's StartupWMClass, or else its file name without .desktop, is
# the instance or the class in the window's WM_CLASS. Skipped (77) without Xvfb and xprop.
# Usage: window_class_test.sh KESTRANO DESKTOP-ENTRY
set -euo pipefail
kestrano=$1
entry=$2
for tool in Xvfb xprop; do
    command -v "$tool" >/dev/null || { echo "no $tool here: skipped"; exit 77; }
done
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -nolisten tcp -screen 0 800x600x24 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { cat "$work/xvfb.log"; echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=:$(head -n 1 "$work/display")
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
mkdir -m 700 "$work/runtime"
XDG_RUNTIME_DIR=$work/runtime "$kestrano" 2>"$work/kestrano.log" &
kestrano_pid=$!
pids+=($kestrano_pid)
# A sanitizer build on a busy machine can take many seconds to map its window: wait up to 45 s
# (the test's own time-out is 60 s), and not at all once the program has ended.
class=
SECONDS=0
while [ "$SECONDS" -lt 45 ] && kill -0 "$kestrano_pid" 2>/dev/null; do
    # The window may be found by its name a moment before its class is set ("WM_CLASS:  not
    # found."): look again until the class is there.
    class=$(xprop -name Kestrano WM_CLASS 2>/dev/null) && [[ $class == "WM_CLASS(STRING) = "* ]] &&
        break
    class=
    sleep 0.05
done
[ -n "$class" ] || { cat "$work/kestrano.log"; echo "FAIL: no window named Kestrano"; exit 1; }

# WM_CLASS(STRING) = "instance", "class"
instance=$(sed -n 's/^WM_CLASS(STRING) = "\([^"]*\)", "\([^"]*\)"$/\1/p' <<<"$class")
class=$(sed -n 's/^WM_CLASS(STRING) = "\([^"]*\)", "\([^"]*\)"$/\2/p' <<<"$class")
wanted=$(sed -n 's/^StartupWMClass=//p' "$entry")
wanted=${wanted:-$(basename "$entry" .desktop)}
if [ "$wanted" != "$instance" ] && [ "$wanted" != "$class" ]; then
    echo "FAIL: WM_CLASS is \"$instance\", \"$class\"; $(basename "$entry") wants \"$wanted\""
    exit 1
fi
echo "WM_CLASS \"$instance\", \"$class\" matches $(basename "$entry") (\"$wanted\")"
