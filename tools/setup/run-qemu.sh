#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Boots the QEMU reference board (OP-TEE OS with its protected heap, the
# secure video trusted application, the VPU driver double; built and cached
# by tools/qemu/build-system.sh, which installs what is missing) and leaves a
# shell in the guest with norv_secvid_tool and norv_secvid_daemon in PATH.
# 'poweroff -f' in the guest, or Ctrl-A X, leaves QEMU. Extra arguments go
# to the guest kernel's command line.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=${NORV_QEMU_OUT:-build-qemu/system}
tools/qemu/build-system.sh "$out"
mapfile -t args <"$out/qemu-args"
cd "$out"
exec qemu-system-aarch64 "${args[@]}" -serial mon:stdio -serial file:secure.log \
  -semihosting-config enable=on,target=native -append "console=ttyAMA0,38400 rdinit=/init norv.mode=shell $*"
