#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Sessions on several threads at once, on OP-TEE's own libteec over the
# simulated TEE driver without REG_MEM (NORV_SIM_TEE_GEN_CAPS=0x9): every
# temporary reference then goes through SHM_ALLOC, mmap, close and munmap,
# four threads at a time, so that unmapped ranges are handed on between
# threads' buffers. The library's thread test runs as that many separate
# processes (NORV_TEE_THREADS_REPEAT, default 200), and the driver's own
# thread test once more with it; any failure fails the script.
#
# OP-TEE's client is the one configure finds (tools/setup/install-deps.sh
# provides it); a test program that does not run on that libteec fails the
# script rather than test another client.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${NORV_BUILD_DIR:-build-tee-threads}
repeat=${NORV_TEE_THREADS_REPEAT:-200}
jobs=${NORV_JOBS:-$(nproc)}

mkdir -p "$build"
cmake -S . -B "$build" -DNORV_SECVID_BUILD_BENCH=OFF >"$build/configure.log" ||
  { cat "$build/configure.log"; exit 1; }
grep 'TEE client' "$build/configure.log" | sed 's/^/tee-threads: /'
cmake --build "$build" -j"$jobs" --target lib_buffers_test sim_tee_driver_test norv_sim_preload norv_sim_tee_world \
  >"$build/build.log" || { tail -50 "$build/build.log"; exit 1; }

libteec=$(ldd "$build/tests/lib/lib_buffers_test" | awk '$1 ~ /^libteec\.so/ { print $3 }')
expected=$(sed -n 's/^-- TEE client: OP-TEE libteec \([^ ]*\) .*/\1/p' "$build/configure.log")
if [ -z "$libteec" ] || [ -z "$expected" ] ||
   [ "$(readlink -f "$(dirname "$libteec")")" != "$(readlink -f "$(dirname "$expected")")" ]; then
  echo "tee-threads: lib_buffers_test runs with '${libteec:-no libteec}', not OP-TEE's ${expected:-(none configured)}" >&2
  exit 1
fi
echo "tee-threads: OP-TEE's $(readlink -f "$libteec"), driver gen_caps=0x9 (no REG_MEM), $repeat runs"

export NORV_SIM_TEE_GEN_CAPS=0x9
ctest --test-dir "$build/tests/lib" -R '^lib\.[A-Za-z]+\.PlayersOnSessionsOfTheirOwn$' --no-tests=error \
  --output-on-failure --repeat until-fail:"$repeat" --timeout 120
ctest --test-dir "$build/tests/sim_tee" -R '^sim_tee\.DriverTest\.AllocatedShmsOfThreadsLiveUntilTheirOwnUnmap$' \
  --no-tests=error --output-on-failure --timeout 120
echo "tee-threads: $repeat of $repeat runs passed"
