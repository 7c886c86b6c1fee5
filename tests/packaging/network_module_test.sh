#!/usr/bin/env bash
# The ports across the network as installed: the programs start without Qt Network, and the first
# open of such a port loads it with the network module installed beside them. Without the module,
# or with a module of another version, that open fails with a message that says so.
# The tree goes outside the build folder, where a program finds no module but the installed one.
# Usage: network_module_test.sh CMAKE BUILD-DIR VERSION OTHER-MODULE OTHER-VERSION
set -euo pipefail
cmake=$1
build=$2
version=$3
other=$4
other_version=$5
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

module=$(find "$work/usr" -path '*/kestrano/network.so' | head -n 1)
if [ -z "$module" ]; then
    fail "no network.so installed under $work/usr/lib"
else
    # The module exports its entries and nothing else: the program lends it nothing either.
    exported=$(nm -D --defined-only "$module" | awk '$2 ~ /^[TDBR]$/ { print $3 }' | sort | tr '\n' ' ')
    [ "$exported" = "kestrano_network_make kestrano_network_prepare_tls kestrano_network_version " ] ||
        fail "network.so exports more than its entries: $exported"

    cp "$other" "$module"
    send
    [ "$rc" = 2 ] && grep -qF "cannot open $port: network ports are unavailable: their module is of another version (module $other_version, program $version)" <<<"$out" ||
        fail "kestrano-send with a module of another version on $port: exit code $rc, $out"

    rm "$module"
    send
    [ "$rc" = 2 ] && grep -q "cannot open $port: network ports are unavailable: their module did not load" <<<"$out" ||
        fail "kestrano-send without its module on $port: exit code $rc, $out"
fi
[ "$failed" = 1 ] || echo "installed: started without Qt Network, loaded it on a network port, refused another version"
exit "$failed"
