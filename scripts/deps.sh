#!/usr/bin/env bash
# Installs the Debian packages Kestrano needs to build, run and test, and only those missing.
# Run by run.sh, test.sh and .ci/run; extra package names may follow as arguments. Safe to run
# again at any time. Without root it uses sudo where sudo works; otherwise it prints the one
# command for root to run, and fails.
set -euo pipefail

# Whether systemd runs this system (sd_booted's test): not in a chroot, nor in most containers.
# KESTRANO_SYSTEMD_DIR stands for /run/systemd/system where a test needs the other answer.
systemd_runs() {
    [ -d "${KESTRANO_SYSTEMD_DIR:-/run/systemd/system}" ]
}
# Debian's ser2net starts its service at once, serving the ports /etc/ser2net.yaml lists
# (/dev/ttyS0 and others on localhost) as root to every local user, and enables it for every boot.
# The tests start a ser2net of their own: one this command installs is not left serving the
# machine's ports, now or after the next boot. Without a running systemd (a chroot, a container
# being built) nothing was started and there is nothing to stop (systemctl would refuse --now),
# but the service is enabled all the same: `systemctl disable` works offline, and also removes
# the SysV start links.
ser2net_off=(systemctl disable) ser2net_doing="disabling"
if systemd_runs; then
    ser2net_off+=(--now) ser2net_doing="stopping and disabling"
fi

kestrano_packages=(
    cmake g++ make pkg-config
    qt6-base-dev qt6-serialport-dev qt6-translations-l10n libfontconfig-dev
    libgtest-dev
    # the network port's tests run a real ser2net serving a pty on 127.0.0.1, over TLS with keys
    # they make with openssl
    ser2net openssl
    fonts-wine fonts-terminus-otb
    # the benchmark drives the window on a private X server through XTEST
    libx11-dev libxtst-dev libxdamage-dev xvfb
    # kestrano-send's benchmark runs the same frame through pyserial beside it
    python3-serial
)

missing=()
for p in "${kestrano_packages[@]}" "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "kestrano: all needed Debian packages are installed"
    exit 0
fi

why=
if [ "$(id -u)" -eq 0 ]; then
    apt_get=(apt-get)
elif ! command -v sudo >/dev/null 2>&1; then
    why="sudo is not installed"
elif sudo -n true 2>/dev/null; then
    apt_get=(sudo apt-get)
elif ! id -nG | tr ' ' '\n' | grep -qx sudo; then
    # Debian's sudo lets the group sudo act as root, and nobody else; asking for a password
    # first would only end in sudo's refusal.
    why="you are not in the group sudo"
elif ! { : </dev/tty; } 2>/dev/null; then
    # sudo reads the password from the terminal, and there is none to ask on.
    why="sudo needs a password and there is no terminal to ask for it"
else
    echo "kestrano: missing Debian packages: ${missing[*]}"
    echo "kestrano: installing them as root through sudo, which asks for your own password"
    if sudo -v; then
        apt_get=(sudo apt-get)
    else
        why="sudo did not grant root"
    fi
fi

if [ -n "$why" ]; then
    # The line for root does what this command would do after installing: see ser2net_off.
    line="apt-get install ${missing[*]}"
    if [[ " ${missing[*]} " == *" ser2net "* ]]; then
        line+=" && ${ser2net_off[*]} ser2net"
    fi
    {
        echo "kestrano: missing Debian packages: ${missing[*]}"
        echo "kestrano: installing them needs root, and $why."
        echo "kestrano: run this line as root (for example after su -), then this command again:"
        echo
        echo "    $line"
        echo
    } >&2
    exit 1
fi

echo "kestrano: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${apt_get[@]}" update -q || echo "kestrano: apt-get update failed; trying with the current lists"
"${apt_get[@]}" install -y -q "${missing[@]}"

if [[ " ${missing[*]} " == *" ser2net "* ]] && command -v systemctl >/dev/null 2>&1; then
    echo "kestrano: ser2net is for the tests only: $ser2net_doing its system service"
    "${apt_get[@]:0:${#apt_get[@]}-1}" "${ser2net_off[@]}" ser2net.service ||
        echo "kestrano: could not disable ser2net.service; run: ${ser2net_off[*]} ser2net"
fi
