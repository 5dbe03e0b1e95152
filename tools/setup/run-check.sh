#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Installs what is missing, builds the bring-up tool, the daemon and the
# simulated board, and runs `norv_secvid_tool check` on that board with
# everything a board has: the heaps and TEE devices, tee-supplicant (its
# stand-in), the VPU device and the daemon. Every check passes; the exit
# status is check's. Extra arguments go to check (--json).
# Builds into build-demo/ (NORV_BUILD_DIR overrides it) without the tests,
# as tools/setup/run-demo.sh does, so it needs no GoogleTest.
set -euo pipefail
cd "$(dirname "$0")/../.."
tools/setup/install-deps.sh demo
build=${NORV_BUILD_DIR:-build-demo}
mkdir -p "$build"
log=$build/run-check-build.log
echo "Building the tool, the daemon and the simulated board into $build/ (log: $log)" >&2
if ! { cmake -S . -B "$build" -DBUILD_TESTING=OFF &&
       cmake --build "$build" --target norv_secvid_tool norv_secvid_daemon norv_sim_board -j"$(nproc)"; } \
     >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "Build failed; the whole log is $log" >&2
  exit 1
fi
echo "norv_secvid_tool check on the simulated board:" >&2
exec "$build"/sim/kernel/norv_sim_board --daemon "$build"/daemon/norv_secvid_daemon \
  "$build"/tools/norv_secvid_tool check "$@"
