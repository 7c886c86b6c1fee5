#!/usr/bin/env bash
# Builds Kestrano (installing what it needs) with warnings treated as errors, and runs every test
# headless. With --sanitize: the same suite in build-sanitize/, built with AddressSanitizer and
# UndefinedBehaviorSanitizer; a finding fails its test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
case "${1:-}" in
    "")
        build=$top/build
        options=(-DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
        ;;
    --sanitize)
        build=$top/build-sanitize
        options=(-DKESTRANO_SANITIZE=ON -DKESTRANO_BUILD_BENCH=OFF)
        # Exported before the build too: it runs each GoogleTest binary to list its tests.
        asan=detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
        export ASAN_OPTIONS=$asan
        export LSAN_OPTIONS="suppressions='$top/tests/lsan.supp':print_suppressions=0"
        export UBSAN_OPTIONS=print_stacktrace=1
        ;;
    *)
        echo "usage: $0 [--sanitize]" >&2
        exit 2
        ;;
esac
# The desktop entry's and the metainfo's validators run as tests too, and so do lintian on the
# package (made with dpkg-dev and file), man on the man pages and xprop on the window; the C
# library's own Russian messages are what the window's words for system errors are checked against.
"$top/scripts/deps.sh" desktop-file-utils appstream lintian dpkg-dev file man-db x11-utils \
    libc-l10n
KESTRANO_BUILD_DIR=$build "$top/scripts/build.sh" "${options[@]}"
export QT_QPA_PLATFORM=offscreen
runtime=$(mktemp -d)
chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"
# No session bus, and one that is known to be absent: without an address the toolkit's
# accessibility bridge would have D-Bus fork a launcher for one from the program being tested, and
# a sanitizer build can hang in that fork.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/no-session-bus"
echo "kestrano: running the tests in $build"
cd "$build"
ctest --output-on-failure --timeout 120
