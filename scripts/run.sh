#!/usr/bin/env bash
# Builds Kestrano (installing what it needs) and starts it.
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
echo "kestrano: starting $top/build/app/kestrano"
exec "$top/build/app/kestrano"
