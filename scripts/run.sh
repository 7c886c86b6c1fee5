#!/usr/bin/env bash
# Builds Kestrano (installing what it needs) and starts it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
"$top/scripts/build.sh"
echo "kestrano: starting $top/build/app/kestrano"
exec "$top/build/app/kestrano"
