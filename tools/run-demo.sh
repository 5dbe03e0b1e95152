#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the demonstration:
# the daemon answering the simulated VPU driver, then a client decrypting
# and dumping a protected buffer, all on the simulated platform.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
build=${NORV_BUILD_DIR:-build}
mkdir -p "$build"
log=$build/run-demo-build.log
echo "Building into $build/ (the first build takes a few minutes; log: $log)"
if ! { cmake -S . -B "$build" -DNORV_SECVID_TEE=sim && cmake --build "$build" -j"$(nproc)"; } >"$log" 2>&1; then
  tail -n 40 "$log"
  echo "Build failed; the whole log is $log" >&2
  exit 1
fi
echo
exec "$build"/sim/demo/norv_secvid_demo
