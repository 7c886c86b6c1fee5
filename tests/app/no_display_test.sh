#!/usr/bin/env bash
# The program started where the window system cannot start: exit code 1 (no abort), and for a
# display that cannot be reached one line that says so; another failure keeps Qt's own words.
# Usage: no_display_test.sh KESTRANO
set -euo pipefail
kestrano=$1
n=5000
while [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
failed=0
# environment | all of stderr, as an extended regular expression (one line: no newline in it)
while IFS='|' read -r environment expected; do
    status=0
    # shellcheck disable=SC2086 # the environment is words
    err=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM $environment \
        timeout 30 "$kestrano" 2>&1 >/dev/null) || status=$?
    if [ "$status" -ne 1 ] || ! [[ $err =~ ^$expected$ ]]; then
        echo "FAIL with ${environment:-no display}: exit code $status (1 expected), stderr:"
        printf '%s\n' "$err"
        failed=1
    fi
done <<EOT
|kestrano: no display could be reached \(DISPLAY is unset\): start Kestrano from a terminal on the desktop, or log in with ssh -X
DISPLAY=:$n|kestrano: no display could be reached \(DISPLAY=:$n names no X server that answers\): [^[:cntrl:]]*
WAYLAND_DISPLAY=wayland-$n|kestrano: no display could be reached \(DISPLAY is unset\): [^[:cntrl:]]*
QT_QPA_PLATFORM=nonesuch|.*Could not find the Qt platform plugin "nonesuch".*kestrano: the window system could not be started
EOT
exit "$failed"
