#!/usr/bin/env bash
# Configures and builds Kestrano (incremental after the first run), in $KESTRANO_BUILD_DIR or else
# ./build. Arguments go to cmake as cache settings (-DNAME=VALUE); the cache keeps them for the
# next run, so a setting not given again stays as it was.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KESTRANO_BUILD_DIR:-$top/build}
echo "kestrano: configuring in $build"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
echo "kestrano: building"
cmake --build "$build" --parallel "$(nproc)"
