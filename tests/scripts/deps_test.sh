#!/usr/bin/env bash
# scripts/deps.sh with apt-get, dpkg-query, systemctl, sudo and id replaced by stubs that log their
# arguments: a ser2net it installs has its service disabled (and stopped, where systemd runs),
# through sudo when that is how it installed, and the line it prints for root does the same; one
# that was there before is left alone.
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

now=
[ -d /run/systemd/system ] && now=" --now"
failures=0
# uid | missing packages | systemctl's exit code | the systemctl line expected in the log ("" none)
while IFS='|' read -r uid missing rc expected; do
    printf '%s\n' $missing >"$work/missing"
    : >"$log"
    out=$(STUB_UID=$uid STUB_SYSTEMCTL_RC=$rc PATH="$stubs:$PATH" "$deps" ser2net-extra 2>&1) || {
        echo "FAIL (uid $uid, missing $missing): deps.sh failed: $out"
        failures=$((failures + 1))
        continue
    }
    got=$(grep '^systemctl ' "$log" || true)
    want=${expected:+systemctl disable$now ser2net.service}
    if [ "$got" != "$want" ]; then
        echo "FAIL (uid $uid, missing $missing): systemctl got '$got', expected '$want'"
        failures=$((failures + 1))
    fi
    if [ -n "$expected" ] && [ "$expected" != direct ] && ! grep -q "^sudo systemctl " "$log"; then
        echo "FAIL (uid $uid): systemctl was not run through sudo"
        failures=$((failures + 1))
    fi
    if [ "$rc" != 0 ] && ! grep -q 'run: systemctl disable --now ser2net' <<<"$out"; then
        echo "FAIL (uid $uid): a failed systemctl gave no line to run instead: $out"
        failures=$((failures + 1))
    fi
done <<'CASES'
0|ser2net cmake|0|direct
1000|ser2net|0|sudo
0|ser2net|1|direct
0|cmake ser2net-extra|0|
CASES
# Without sudo the line printed for root disables the service too, as installing here would have.
printf '%s\n' ser2net cmake >"$work/missing"
echo 'exit 1' >>"$stubs/sudo"
out=$(STUB_UID=1000 PATH="$stubs:$PATH" "$deps" 2>&1) && {
    echo "FAIL: deps.sh succeeded without root: $out"
    failures=$((failures + 1))
}
if ! grep -qx '    apt-get install cmake ser2net && systemctl disable --now ser2net' <<<"$out"; then
    echo "FAIL: the line for root does not disable ser2net: $out"
    failures=$((failures + 1))
fi
printf '%s\n' cmake >"$work/missing"
out=$(STUB_UID=1000 PATH="$stubs:$PATH" "$deps" 2>&1) || true
if ! grep -qx '    apt-get install cmake' <<<"$out"; then
    echo "FAIL: the line for root without ser2net: $out"
    failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "deps.sh: all cases passed"
exit "$failures"
