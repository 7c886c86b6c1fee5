#!/usr/bin/env bash
# The runs that start ser2net (the network tests, the benchmark's smoke run) keep their temporary
# folders in FOLDER (their TMPDIR). A serial lock file (/run/lock/LCK..NAME, NAME the device's
# path with its slashes as underscores) that names a path in FOLDER belongs to one of them; once
# they have ended, none may be left that was not there before they began. Other runs' lock files
# are never looked at, and nothing is ever written into /run/lock.
# Usage: lock_files_test.sh before|after FOLDER
set -euo pipefail
step=$1
folder=$2
record=$folder.locks-before
locks=/run/lock
ours() {
    local prefix="LCK..${folder//\//_}_"
    [ -d "$locks" ] || return 0
    find "$locks" -maxdepth 1 -name "$prefix*" -printf '%f\n' | sort
}
case $step in
before)
    rm -rf "$folder"
    mkdir -p "$folder"
    ours >"$record"
    ;;
after)
    [ -f "$record" ] || { echo "FAIL: no record of the lock files before the runs ($record)"; exit 1; }
    left=$(ours | comm -13 "$record" -)
    if [ -n "$left" ]; then
        echo "FAIL: lock files left in $locks by the runs in $folder:"
        for name in $left; do
            echo "  $name (pid $(tr -d ' \n' <"$locks/$name" 2>/dev/null || echo '?'))"
        done
        exit 1
    fi
    echo "no lock file left in $locks for $folder"
    ;;
*)
    echo "usage: $0 before|after FOLDER" >&2
    exit 2
    ;;
esac
