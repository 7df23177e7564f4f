#!/usr/bin/env bash
# Installs, from Debian's packages, whatever this project needs and the
# machine lacks.  Runs apt-get update once, and only when something is missing.
# Where the kernel runs 32-bit programs, it also adds what the 32-bit windows
# tier needs (32-bit wine and the i386 ODBC stack); where it does not, what
# makes the x86 machine in which that tier runs (scripts/x86-machine.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev valgrind
  mingw-w64 g++-mingw-w64 binutils-mingw-w64
  wine64 nsis xvfb xdotool x11-apps imagemagick zip unzip
  unixodbc unixodbc-dev libsqliteodbc odbc-postgresql
  sqlite3 libsqlite3-dev postgresql
)
# 32-bit wine hands ODBC calls to the i386 unixODBC.  unixodbc:i386 must not
# come in: it would replace unixodbc:amd64, whose tools the tests use, so
# unixodbc stays named explicitly beside the i386 packages.
packages_32=(wine32:i386 libodbc2:i386 libsqliteodbc:i386 odbc-postgresql:i386 gcc-multilib unixodbc)
# The x86 machine: qemu, debootstrap and busybox make and boot it; the kernel
# it boots comes by apt-get download, the rest into its own root folder.
# gcc-multilib builds the practice's i386 SQLite functions it loads.
packages_machine=(qemu-system-x86 debootstrap busybox-static gcc-multilib)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
updated=0
apt_install() {
  if [ $updated -eq 0 ]; then "${sudo_cmd[@]}" apt-get update -qq; updated=1; fi
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  apt_install "${missing[@]}"
fi

if why=$(scripts/can-run-32bit.sh); then
  missing=()
  for p in "${packages_32[@]}"; do installed "$p" || missing+=("$p"); done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing for the 32-bit tier (the first time takes several minutes): ${missing[*]}"
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
      "${sudo_cmd[@]}" dpkg --add-architecture i386
      updated=0
    fi
    apt_install "${missing[@]}"
  fi
fi
if machine_why=$(scripts/x86-machine.sh needed); then
  missing=()
  for p in "${packages_machine[@]}"; do installed "$p" || missing+=("$p"); done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing for the x86 machine ($machine_why): ${missing[*]}"
    apt_install "${missing[@]}"
  fi
fi
