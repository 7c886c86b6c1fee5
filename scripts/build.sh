#!/usr/bin/env bash
# Configures and builds Kestrano (incremental after the first run), in $KESTRANO_BUILD_DIR or else
# ./build. Arguments go to cmake as cache settings (-DNAME=VALUE); the cache keeps them for the
# next run, so a setting not given again stays as it was.
# Quiet while nothing fails: one line (with the build's percentage on a terminal), the build's own
# output only when it fails. That output is kept in kestrano-build.log in the build folder.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KESTRANO_BUILD_DIR:-$top/build}
mkdir -p "$build"
log=$build/kestrano-build.log
# Two commands building one folder at once would trip over each other: the second waits.
exec {lock}>"$build/kestrano-build.lock"
flock "$lock"

: >"$log"
if [ -t 1 ]; then
    # The build's percentage, on one line that the next overwrites.
    progress() {
        local line
        while IFS= read -r line; do
            printf '%s\n' "$line" >>"$log"
            if [[ $line =~ ^\[\ *([0-9]+)%\] ]]; then
                printf '\rkestrano: building in %s: %s%% ' "$build" "${BASH_REMATCH[1]}"
            fi
        done
        printf '\r\033[K'
    }
else
    progress() { cat >>"$log"; }
fi

started=$SECONDS
echo "kestrano: building in $build"
if ! { cmake -S "$top" -B "$build" "$@" && cmake --build "$build" --parallel "$(nproc)"; } 2>&1 |
    progress; then
    cat "$log" >&2
    echo "kestrano: the build failed (its output is above, and in $log)" >&2
    exit 1
fi
echo "kestrano: built in $((SECONDS - started)) s"
