#!/usr/bin/env bash
# The ports across the network as installed: the programs start without Qt Network, and the first
# open of such a port loads it with the network module installed beside them. Without the module
# that open fails with a message naming the port.
# The tree goes outside the build folder, where a program finds no module but the installed one.
# Usage: network_module_test.sh CMAKE BUILD-DIR
set -euo pipefail
cmake=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cmake" --install "$build" --prefix "$work/usr" >/dev/null
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

for program in kestrano kestrano-send; do
    if ldd "$work/usr/bin/$program" | grep -q libQt6Network; then
        fail "$program links Qt Network: it would load it at every start"
    fi
done

# Port 1 of this machine: refused at once, so the answer says the module did its part.
port=socket://127.0.0.1:1
send() {
    set +e
    out=$("$work/usr/bin/kestrano-send" --timeout 0 "$port" 2>&1)
    rc=$?
    set -e
}
send
[ "$rc" = 2 ] && grep -q "cannot open $port: connection refused" <<<"$out" ||
    fail "installed kestrano-send on $port: exit code $rc, $out"

module=$(find "$work/usr" -path '*/kestrano/kestrano-network.so' | head -n 1)
if [ -z "$module" ]; then
    fail "no kestrano-network.so installed under $work/usr/lib"
else
    rm "$module"
    send
    [ "$rc" = 2 ] && grep -q "cannot open $port: network ports are unavailable" <<<"$out" ||
        fail "kestrano-send without its module on $port: exit code $rc, $out"
fi
[ "$failed" = 1 ] || echo "installed: started without Qt Network, loaded it on a network port"
exit "$failed"
