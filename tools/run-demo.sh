#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the demonstration:
# the daemon answering the simulated VPU driver, then a client decrypting
# and dumping a protected buffer, all on the simulated platform.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
build=${NORV_BUILD_DIR:-build}
cmake -S . -B "$build" -DNORV_SECVID_TEE=sim >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
exec "$build"/sim/demo/norv_secvid_demo
