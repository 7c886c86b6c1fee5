#!/usr/bin/env bash
# The program's command line, started where no display can be reached: --help and --version
# answer on standard output and exit with code 0, without the window system; any other argument
# is ignored, so the program goes on to the window (and here fails for want of a display).
# Usage: command_line_test.sh KESTRANO VERSION
set -euo pipefail
kestrano=$1
version=${2//./\\.}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
n=5000
while [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
failed=0
# arguments; exit code; all of stdout, as an extended regular expression (. takes newlines too);
# all of stderr, so
while IFS=';' read -r arguments code out err; do
    status=0
    # shellcheck disable=SC2086 # the arguments are words
    env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=":$n" timeout 30 "$kestrano" $arguments \
        >"$work/out" 2>"$work/err" || status=$?
    got_out=$(cat "$work/out")
    got_err=$(cat "$work/err")
    if [ "$status" -ne "$code" ] || ! [[ $got_out =~ ^$out$ ]] || ! [[ $got_err =~ ^$err$ ]]; then
        echo "FAIL with '$arguments': exit code $status ($code expected), stdout:"
        printf '%s\n' "$got_out" "stderr:" "$got_err"
        failed=1
    fi
done <<EOT
--help;0;Usage: kestrano \[--help \| --version\].*--version  show the version and exit.*;
--version;0;kestrano $version;
-platform xcb --frobnicate --version --help;0;kestrano $version;
--frobnicate;1;;kestrano: no display could be reached .*
EOT
exit "$failed"
