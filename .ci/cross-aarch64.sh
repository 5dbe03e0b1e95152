#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Cross-builds everything for AArch64 (library, daemon, tool, simulator and
# tests) with Debian's aarch64-linux-gnu toolchain and runs the whole test
# suite under qemu-aarch64-static, first with 4 KiB pages, then with the
# 64 KiB pages that some arm64 kernels use (NORV_CROSS_PAGE_SIZES chooses).
#
# Test programs under qemu-user cannot enter the simulator's sandbox
# themselves (qemu's own threads make unshare(CLONE_NEWUSER) fail), so a
# native norv_sim_sandbox_run from a build-machine build goes in front of
# qemu; the simulator's launcher starts the target programs of a test (the
# daemon, the tool) behind the same emulator command.
#
# The programs run on Debian's arm64 OP-TEE client (optee-client-dev:arm64,
# bookworm's libteec.so.1) over the simulated TEE driver.
#
# Installs what it needs (the cross compiler, qemu-user, and the arm64
# OpenSSL, GoogleTest and OP-TEE client after adding the arm64 architecture
# to dpkg).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
host_build=${NORV_CROSS_HOST_BUILD:-build-aarch64-host}
build=${NORV_BUILD_DIR:-build-aarch64}
jobs=${NORV_JOBS:-$(nproc)}

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
apt_install() {
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

missing=()
for p in g++-aarch64-linux-gnu qemu-user-static cmake pkg-config file; do installed "$p" || missing+=("$p"); done
arm64=()
for p in libssl-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64 optee-client-dev:arm64; do installed "$p" || arm64+=("$p"); done
if [ ${#missing[@]} -gt 0 ] || [ ${#arm64[@]} -gt 0 ]; then
  if [ ${#arm64[@]} -gt 0 ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    "${sudo[@]}" dpkg --add-architecture arm64
  fi
  echo "cross-aarch64: installing ${missing[*]} ${arm64[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  apt_install "${missing[@]}" "${arm64[@]}"
fi

# ---- The build machine's sandbox runner --------------------------------------
cmake -S . -B "$host_build" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$host_build" -j"$jobs" --target norv_sim_sandbox_run >/dev/null
runner=$(cd "$host_build" && pwd)/sim/kernel/norv_sim_sandbox_run
[ -x "$runner" ] || { echo "cross-aarch64: no norv_sim_sandbox_run in $host_build" >&2; exit 1; }

run_suite() {  # <build dir> <page size>
  local dir=$1 page=$2 f
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchain-aarch64-linux-gnu.cmake" \
    -DNORV_SECVID_CROSS_RUNNER="$runner" -DNORV_SECVID_QEMU_PAGE_SIZE="$page" >/dev/null || return 1
  # (Called in an || list, where set -e does not apply: every step says so itself.)
  # gtest_discover_tests lists every test program under qemu as it is built.
  cmake --build "$dir" -j"$jobs" || return 1
  # What was built is AArch64 code, the wire-layout static assertions of the
  # library and the daemon compiled for it.
  for f in lib/libnorv_secvid_ca.so daemon/norv_secvid_daemon tools/norv_secvid_tool; do
    file -L "$dir/$f" | grep -q 'ARM aarch64' || { echo "cross-aarch64: $f is not AArch64 code" >&2; return 1; }
  done
  echo "cross-aarch64: tests under qemu-aarch64-static with ${page}-byte pages"
  ctest --test-dir "$dir" --output-on-failure --timeout 300 -j"$jobs"
}

# Both page sizes run even when the first fails, so one run shows everything.
status=0
for page in ${NORV_CROSS_PAGE_SIZES:-4096 65536}; do
  dir=$build
  [ "$page" = 4096 ] || dir=$build-$((page / 1024))k
  run_suite "$dir" "$page" || status=1
done
exit $status
