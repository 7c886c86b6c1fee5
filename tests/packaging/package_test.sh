#!/usr/bin/env bash
# The Debian package made from this build tree as `cpack -G DEB` makes it: lintian reports no
# error, no warning and no remark, and every program in it carries Debian's hardening. Skipped (77)
# where lintian or the tools cpack needs for a package (dpkg-dev, file) are not installed.
# Usage: package_test.sh CPACK BUILD-DIR WORK-DIR
set -euo pipefail
cpack=$1
build=$2
work=$3
for tool in lintian dpkg-deb dpkg-shlibdeps file readelf; do
    if ! command -v "$tool" >/dev/null; then
        echo "no $tool here: skipped"
        exit 77
    fi
done

rm -rf "$work"
mkdir -p "$work/tmp"
# Lintian leaves a temporary file behind on every run: the temporary files of everything this
# test runs go to a folder of its own in the build tree, emptied by the next run.
export TMPDIR=$work/tmp
if ! "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    exit 1
fi
debs=("$work"/kestrano_*.deb)
deb=${debs[0]}
echo "package: $deb"

# Informational tags fail too: the package has none.
lintian --display-info --fail-on error,warning,info "$deb"

dpkg-deb -x "$deb" "$work/root"
failed=0
for program in "$work"/root/usr/bin/*; do
    name=$(basename "$program")
    headers=$(readelf --file-header --program-headers --dynamic --wide "$program")
    symbols=$(readelf --dyn-syms --wide "$program")
    missing=()
    grep -qE 'Type: +DYN' <<<"$headers" || missing+=("PIE (type DYN)")
    grep -qE 'FLAGS_1\).*PIE' <<<"$headers" || missing+=("PIE (FLAGS_1)")
    grep -q 'GNU_RELRO' <<<"$headers" || missing+=("RELRO")
    grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$headers" || missing+=("BIND_NOW")
    grep -qE '__[a-z0-9_]+_chk@' <<<"$symbols" || missing+=("fortified calls")
    grep -q '__stack_chk_fail' <<<"$symbols" || missing+=("stack protector")
    if [ ${#missing[@]} -gt 0 ]; then
        printf "$name: readelf shows no %s\n" "${missing[@]}"
        failed=1
    else
        echo "$name: PIE, RELRO, BIND_NOW, $(grep -cE '__[a-z0-9_]+_chk@' <<<"$symbols") fortified" \
            "calls, stack protector"
    fi
done
exit "$failed"
