#!/usr/bin/env bash
# scripts/run.sh as a user meets it, against a built tree, without a serial adapter: three sessions
# at once, each with a link of its own; a quiet build; and SIGTERM, SIGINT or SIGHUP to the command
# ends it at once with exit code 0, taking its Kestrano, its simulator and its link along, and
# leaving the other sessions be; a Kestrano that fails gives the command its exit code. Skipped
# (77) where a serial adapter is plugged in.
# Usage: run_test.sh SOURCE-DIR BUILD-DIR
set -euo pipefail
top=$1
build=$2
shopt -s nullglob
adapters=(/dev/ttyUSB* /dev/ttyACM*)
shopt -u nullglob
if [ ${#adapters[@]} -gt 0 ]; then
    echo "serial adapter ${adapters[*]}: run.sh starts no simulator here; skipped"
    exit 77
fi

work=$(mktemp -d)
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
export KESTRANO_BUILD_DIR=$build QT_QPA_PLATFORM=offscreen
sessions=()
cleanup() {
    # Each session is a process session of its own: whatever is left of it goes at once.
    for s in "${sessions[@]}"; do kill -KILL -- "-$s" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    for out in "$work"/*.out; do
        echo "--- $(basename "$out")"
        cat "$out"
    done
    exit 1
}

# The processes of one session, by name: the PIDs whose session id is $1 and whose name is $2.
members() {
    local stat fields
    for stat in /proc/[0-9]*/stat; do
        fields=$(cat "$stat" 2>/dev/null) || continue
        local name=${fields#*(}
        name=${name%%)*}
        read -r -a rest <<<"${fields##*) }"
        # rest: state ppid pgrp session ...
        if [ "${rest[3]}" = "$1" ] && [ "$name" = "$2" ] && [ "${rest[0]}" != Z ]; then
            echo "${stat//[!0-9]/}"
        fi
    done
}

# Waits up to $1 seconds for the command $2.. to succeed.
within() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.05
    done
}

catches_term() { # Kestrano's own signal handlers are in place
    local mask
    mask=$(awk '/^SigCgt:/ { print $2 }' "/proc/$1/status" 2>/dev/null) || return 1
    [ -n "$mask" ] && (((0x$mask >> 14) & 1))
}

declare -A link kestrano devsim
for name in first second third; do
    # A session of its own (setsid), with SIGINT handled as in a terminal (a background job of a
    # script would ignore it, and bash cannot trap a signal ignored at its start).
    setsid env --default-signal=INT "$top/scripts/run.sh" >"$work/$name.out" 2>&1 </dev/null &
    sessions+=($!)
    pid=$!
    within 240 grep -q '^    /' "$work/$name.out" || fail "$name: no link path printed"
    link[$name]=$(sed -n 's/^    //p' "$work/$name.out")
    within 20 test -n "$(members "$pid" kestrano)" || fail "$name: no kestrano running"
    kestrano[$name]=$(members "$pid" kestrano)
    devsim[$name]=$(members "$pid" kestrano-devsim)
    [ -n "${devsim[$name]}" ] || fail "$name: no kestrano-devsim running"
    [ -L "${link[$name]}" ] || fail "$name: ${link[$name]} is no link"
    within 20 catches_term "${kestrano[$name]}" || fail "$name: kestrano sets up no SIGTERM handler"

    # Quiet: nothing of the build's own output before the path.
    if grep -qE '^\[ *[0-9]+%\]|Scanning dependencies|Built target' "$work/$name.out"; then
        fail "$name: the build's output shows"
    fi
    lines=$(sed -n '1,/^    \//p' "$work/$name.out" | wc -l)
    [ "$lines" -le 8 ] || fail "$name: $lines lines up to the path"
done
expected_links="$XDG_RUNTIME_DIR/kestrano-device $XDG_RUNTIME_DIR/kestrano-device-2"
expected_links+=" $XDG_RUNTIME_DIR/kestrano-device-3"
[ "${link[first]} ${link[second]} ${link[third]}" = "$expected_links" ] ||
    fail "links ${link[first]} ${link[second]} ${link[third]}"

names=(first second third)
signals=(TERM INT HUP)
for index in 0 1 2; do
    name=${names[$index]}
    signal=${signals[$index]}
    pid=${sessions[$index]}
    kill "-$signal" "$pid"
    # run.sh is this script's child: wait gives its exit code, once it has ended by itself.
    within 10 bash -c '! kill -0 "$1" 2>/dev/null' _ "$pid" || fail "$name: SIG$signal ignored"
    status=0
    wait "$pid" || status=$?
    [ "$status" -eq 0 ] || fail "$name: run.sh exited $status on SIG$signal"
    within 5 bash -c '! kill -0 "$1" 2>/dev/null && ! kill -0 "$2" 2>/dev/null' _ \
        "${kestrano[$name]}" "${devsim[$name]}" || fail "$name: kestrano or its simulator still runs"
    [ ! -e "${link[$name]}" ] && [ ! -L "${link[$name]}" ] || fail "$name: its link is left"
    for later in "${names[@]:index+1}"; do
        [ -L "${link[$later]}" ] && kill -0 "${kestrano[$later]}" "${devsim[$later]}" ||
            fail "$later: ended with $name"
    done
    echo "$name: SIG$signal ended run.sh (exit code 0), its kestrano, simulator and link"
done

# Kestrano's own exit code is the command's: with a display that nothing answers, Kestrano exits 1
# at its start, and run.sh with it, its simulator ended and its link removed.
n=5000
while [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
setsid env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY=":$n" "$top/scripts/run.sh" \
    >"$work/failing.out" 2>&1 </dev/null &
sessions+=($!)
pid=$!
within 60 bash -c '! kill -0 "$1" 2>/dev/null' _ "$pid" || fail "failing: run.sh does not end"
status=0
wait "$pid" || status=$?
grep -q '^kestrano: no display could be reached' "$work/failing.out" ||
    fail "failing: Kestrano did not fail as expected"
[ "$status" -eq 1 ] || fail "failing: run.sh exited $status where Kestrano exited 1"
link=$(sed -n 's/^    //p' "$work/failing.out")
[ -n "$link" ] && [ ! -e "$link" ] && [ ! -L "$link" ] || fail "failing: its link is left"
[ -z "$(members "$pid" kestrano-devsim)" ] || fail "failing: its simulator still runs"
echo "failing: Kestrano's exit code 1 was run.sh's, its simulator and link gone"
