#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing need, and only
# those that are missing. Runs apt-get through sudo when not root.
#   tools/install-deps.sh            build, tests and the demonstration
#   tools/install-deps.sh ci         everything CI uses (sanitizers, fuzzing,
#                                    valgrind, aarch64 cross build, systemd checks)
set -euo pipefail

pkgs=(cmake make g++ pkg-config libgtest-dev libgmock-dev libssl-dev openssl coreutils libsystemd-dev)
if [ "${1:-}" = "ci" ]; then
  pkgs+=(git clang libclang-rt-14-dev libbenchmark-dev valgrind strace binutils
         g++-aarch64-linux-gnu qemu-user-static systemd)
fi

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
