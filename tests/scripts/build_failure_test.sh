#!/usr/bin/env bash
# The quiet build hides nothing that matters: a build that fails shows its own output and says
# so, with a non-zero exit code. A compiler that does not exist stops it at the configure step.
# Usage: build_failure_test.sh SOURCE-DIR
set -euo pipefail
top=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
KESTRANO_BUILD_DIR=$work/build "$top/scripts/build.sh" -DCMAKE_CXX_COMPILER=/nonexistent/c++ \
    >"$work/out" 2>"$work/err" || status=$?
cat "$work/out" "$work/err"
[ "$status" -ne 0 ] || { echo "FAIL: the build reported success"; exit 1; }
grep -q '/nonexistent/c++' "$work/err" || { echo "FAIL: cmake's own words are not on stderr"; exit 1; }
grep -q '^kestrano: the build failed' "$work/err" || { echo "FAIL: no word of the failure"; exit 1; }
