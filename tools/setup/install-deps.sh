#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Installs the Debian 12 packages that building and testing need, and only
# those that are missing. Runs apt-get through sudo when not root; without
# root and without sudo it prints the command to run as root and fails.
#   tools/setup/install-deps.sh            build, tests and the demonstration
#   tools/setup/install-deps.sh demo       the demonstration alone (no GoogleTest)
#   tools/setup/install-deps.sh ci         everything CI uses (sanitizers, fuzzing,
#                                    valgrind, aarch64 cross build, systemd and
#                                    udev checks; .ci/debian-package.sh installs
#                                    the packaging tools and arm64 build
#                                    dependencies itself)
set -euo pipefail

pkgs=(cmake make g++ pkg-config libssl-dev openssl coreutils libsystemd-dev)
case "${1:-}" in
  demo) ;;
  ci) pkgs+=(libgtest-dev libgmock-dev git clang libclang-rt-14-dev libbenchmark-dev valgrind strace binutils
             g++-aarch64-linux-gnu qemu-user-static systemd udev file) ;;
  *) pkgs+=(libgtest-dev libgmock-dev) ;;
esac

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "This user is not root and there is no sudo; as root, run:" >&2
    echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
