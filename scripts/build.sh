#!/usr/bin/env bash
# Configures and builds Kestrano in ./build (incremental after the first run).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
echo "kestrano: configuring in $top/build"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
echo "kestrano: building"
cmake --build "$top/build" --parallel "$(nproc)"
