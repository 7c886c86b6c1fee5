#!/bin/sh
# A man page renders without a warning from man or groff, and its NAME line reads as whatis wants.
# Skipped (77) where man-db is not installed.
set -eu
page=$1
command -v man >/dev/null && command -v lexgrog >/dev/null || { echo "no man-db: skipped"; exit 77; }
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
    printf '%s\n' "$warnings"
    exit 1
fi
lexgrog "$page"
