#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Installs what is missing, builds what the demonstration runs and runs it:
# the daemon answering the simulated VPU driver, then a client decrypting
# and dumping a protected buffer, all on the simulated platform; then
# norv_secvid_tool check on the whole simulated board (tools/setup/run-check.sh).
# Builds into build-demo/ (NORV_BUILD_DIR overrides it) without the tests,
# so it needs no GoogleTest.
set -euo pipefail
cd "$(dirname "$0")/../.."
tools/setup/install-deps.sh demo
build=${NORV_BUILD_DIR:-build-demo}
mkdir -p "$build"
log=$build/run-demo-build.log
echo "Building the demonstration into $build/ (the first build takes a minute or two; log: $log)"
# One line per finished target, so that a first build is not silent.
progress() { grep --line-buffered -E '^\[ *[0-9]+%\] Built target ' | sed -u 's/^/  /' || true; }
if ! { cmake -S . -B "$build" -DBUILD_TESTING=OFF &&
       cmake --build "$build" --target norv_secvid_demo -j"$(nproc)"; } 2>&1 | tee "$log" | progress; then
  tail -n 40 "$log"
  echo "Build failed; the whole log is $log" >&2
  exit 1
fi
echo
"$build"/demo/norv_secvid_demo
echo
NORV_BUILD_DIR=$build exec tools/setup/run-check.sh
