#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Installs what is missing, builds everything and runs the whole test suite
# on the simulated platform.  Extra arguments go to the CMake configure step.
set -euo pipefail
cd "$(dirname "$0")/../.."
tools/setup/install-deps.sh
build=${NORV_BUILD_DIR:-build}
cmake -S . -B "$build" "$@"
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
