#!/usr/bin/env bash
# Takes a screenshot of the Kestrano window under a private Xvfb display (needs xvfb, xdotool and
# imagemagick). Usage: scripts/screenshot.sh [out.png] [seconds to wait before the shot]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$top/docs/kestrano.png}
wait=${2:-1}
display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp &
xvfb=$!
trap 'kill $kestrano $xvfb 2>/dev/null || true' EXIT
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
"$top/build/app/kestrano" &
kestrano=$!
xdotool search --sync --name '^Kestrano$' >/dev/null
sleep "$wait"
id=$(xdotool search --name '^Kestrano$' | head -n 1)
import -window "$id" "$out"
echo "kestrano: screenshot in $out"
