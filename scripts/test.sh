#!/usr/bin/env bash
# Builds Kestrano (installing what it needs) with warnings treated as errors, and runs every test
# headless.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
"$top/scripts/build.sh" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
export QT_QPA_PLATFORM=offscreen
runtime=$(mktemp -d)
chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"
echo "kestrano: running the tests"
cd "$top/build"
ctest --output-on-failure --timeout 120
