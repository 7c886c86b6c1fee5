#!/usr/bin/env bash
# Installs the Debian packages Kestrano needs to build, run and test, and only those missing.
# Run by run.sh, test.sh and .ci/run; extra package names may follow as arguments. Safe to run
# again at any time.
set -euo pipefail

kestrano_packages=(
    cmake g++ make pkg-config
    qt6-base-dev qt6-serialport-dev qt6-translations-l10n
    libgtest-dev
    fonts-wine fonts-terminus-otb
)

missing=()
for p in "${kestrano_packages[@]}" "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "kestrano: all needed Debian packages are installed"
else
    echo "kestrano: installing ${missing[*]}"
    if [ "$(id -u)" -eq 0 ]; then
        apt_get=(apt-get)
    else
        apt_get=(sudo apt-get)
    fi
    export DEBIAN_FRONTEND=noninteractive
    "${apt_get[@]}" update -q || echo "kestrano: apt-get update failed; trying with the current lists"
    "${apt_get[@]}" install -y -q "${missing[@]}"
fi
