#!/usr/bin/env bash
# scripts/deps.sh with apt-get, dpkg-query, systemctl, sudo and id replaced by stubs that log their
# arguments, and systemd's presence stubbed both ways: a ser2net it installs has its service
# disabled (and stopped, where systemd runs), through sudo when that is how it installed, and the
# line it prints for root does the same; one that was there before is left alone.
set -euo pipefail
deps=$1/scripts/deps.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stubs=$work/bin
mkdir "$stubs"
log=$work/log
# Everything counts as installed except the packages listed in $work/missing.
cat >"$stubs/dpkg-query" <<'STUB'
#!/bin/sh
grep -qx "$3" "$STUB_DIR/missing" || echo 'install ok installed'
STUB
cat >"$stubs/id" <<'STUB'
#!/bin/sh
[ "$1" = -u ] && echo "$STUB_UID" || echo users
STUB
for c in apt-get systemctl sudo; do
    printf '#!/bin/sh\necho "%s $*" >>"$STUB_DIR/log"\n' "$c" >"$stubs/$c"
done
echo 'exit "${STUB_SYSTEMCTL_RC:-0}"' >>"$stubs/systemctl"
# sudo runs what it is given, after logging it.
echo '[ "$1" = -n ] || [ "$1" = -v ] || exec "$@"' >>"$stubs/sudo"
chmod +x "$stubs"/*
export STUB_DIR=$work

# systemd runs (the folder its test looks for is there) or not (a chroot, a container).
mkdir "$work/systemd"
systemd_dir() { [ "$1" = yes ] && echo "$work/systemd" || echo "$work/no-systemd"; }
failures=0
# uid | missing packages | systemd runs | systemctl's exit code | the systemctl line expected in
# the log ("" none)
while IFS='|' read -r uid missing systemd rc expected; do
    printf '%s\n' $missing >"$work/missing"
    : >"$log"
    case=" (uid $uid, missing $missing, systemd runs: $systemd)"
    out=$(STUB_UID=$uid STUB_SYSTEMCTL_RC=$rc KESTRANO_SYSTEMD_DIR=$(systemd_dir "$systemd") \
        PATH="$stubs:$PATH" "$deps" ser2net-extra 2>&1) || {
        echo "FAIL$case: deps.sh failed: $out"
        failures=$((failures + 1))
        continue
    }
    got=$(grep '^systemctl ' "$log" || true)
    if [ "$got" != "$expected" ]; then
        echo "FAIL$case: systemctl got '$got', expected '$expected'"
        failures=$((failures + 1))
    fi
    if [ "$uid" != 0 ] && [ -n "$expected" ] && ! grep -q "^sudo systemctl " "$log"; then
        echo "FAIL$case: systemctl was not run through sudo"
        failures=$((failures + 1))
    fi
    if [ "$rc" != 0 ] && ! grep -qF "run: ${expected% ser2net.service} ser2net" <<<"$out"; then
        echo "FAIL$case: a failed systemctl gave no line to run instead: $out"
        failures=$((failures + 1))
    fi
done <<'CASES'
0|ser2net cmake|yes|0|systemctl disable --now ser2net.service
0|ser2net cmake|no|0|systemctl disable ser2net.service
1000|ser2net|yes|0|systemctl disable --now ser2net.service
1000|ser2net|no|0|systemctl disable ser2net.service
0|ser2net|yes|1|systemctl disable --now ser2net.service
0|ser2net|no|1|systemctl disable ser2net.service
0|cmake ser2net-extra|yes|0|
CASES

# Without sudo the line printed for root disables the service too, as installing here would have,
# in a form that succeeds where it is run: systemctl refuses --now where systemd does not run.
echo 'exit 1' >>"$stubs/sudo"
# missing packages | systemd runs | the line expected
while IFS='|' read -r missing systemd expected; do
    printf '%s\n' $missing >"$work/missing"
    out=$(STUB_UID=1000 KESTRANO_SYSTEMD_DIR=$(systemd_dir "$systemd") PATH="$stubs:$PATH" \
        "$deps" 2>&1) && {
        echo "FAIL: deps.sh succeeded without root: $out"
        failures=$((failures + 1))
    }
    if ! grep -qxF "    $expected" <<<"$out"; then
        echo "FAIL (missing $missing, systemd runs: $systemd): the line for root is not" \
            "'$expected': $out"
        failures=$((failures + 1))
    fi
done <<'CASES'
ser2net cmake|yes|apt-get install cmake ser2net && systemctl disable --now ser2net
ser2net cmake|no|apt-get install cmake ser2net && systemctl disable ser2net
cmake|yes|apt-get install cmake
CASES

[ "$failures" -eq 0 ] && echo "deps.sh: all cases passed"
exit "$failures"
