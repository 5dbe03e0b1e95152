#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The project on the real secure world: builds the QEMU reference board
# (tools/qemu/build-system.sh: TF-A, OP-TEE OS with its protected-memory pool,
# Linux with OP-TEE's driver and DMA-BUF heaps, the VPU driver double, the
# secure video trusted application, the project's arm64 build), boots it in
# qemu-system-aarch64 and runs tools/qemu/guest-tests.sh inside: the tool's
# check, firmware load, a decrypt round trip through OP-TEE's protected heap,
# VPU initialisation, and the daemon answering the driver double's firmware,
# memory and hardware requests (and none while the trusted application is
# missing).
#
# Prints "qemu-optee: <n> passed, <n> failed, <n> skipped" and exits non-zero
# on any failure, when the guest has not reached its first test
# NORV_QEMU_BOOT_TIMEOUT seconds after QEMU started (default 180), and when it
# has not finished them after NORV_QEMU_TIMEOUT seconds (default 600). Downloads and the builds of the
# firmware and the kernel are cached outside the clone (NORV_QEMU_CACHE,
# default /var/cache/norv-qemu-optee); NORV_QEMU_JOBS sets the build jobs
# (default: the cores, at most 8). The console log is kept in
# build-qemu/console.log, OP-TEE's in build-qemu/secure.log.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${NORV_QEMU_OUT:-build-qemu/system}
boot_timeout_s=${NORV_QEMU_BOOT_TIMEOUT:-180}
timeout_s=${NORV_QEMU_TIMEOUT:-600}
t0=$SECONDS

tools/qemu/build-system.sh "$out"
echo "qemu-optee: system built in $((SECONDS - t0)) s; booting (limits: ${boot_timeout_s} s to the first test, ${timeout_s} s in all)"

console=$PWD/build-qemu/console.log
secure=$PWD/build-qemu/secure.log
mapfile -t args <"$out/qemu-args"
(cd "$out" && exec qemu-system-aarch64 "${args[@]}" -serial mon:stdio -serial "file:$secure" \
  -semihosting-config enable=on,target=native -append "console=ttyAMA0,38400 rdinit=/init norv.mode=test") \
  </dev/null >"$console.raw" 2>&1 &
qemu=$!
tail -n +1 -f --pid=$qemu "$console.raw" | tr -d '\r' &
t1=$SECONDS
limit=
while kill -0 $qemu 2>/dev/null; do
  if [ $((SECONDS - t1)) -ge "$boot_timeout_s" ] && ! grep -aq '^NORV-TEST' "$console.raw"; then
    limit="the guest did not reach its tests within ${boot_timeout_s} s"
  elif [ $((SECONDS - t1)) -ge "$timeout_s" ]; then
    limit="the guest did not finish its tests within ${timeout_s} s"
  fi
  if [ -n "$limit" ]; then kill $qemu; break; fi
  sleep 1
done
status=0
wait $qemu || status=$?
wait
tr -d '\r' <"$console.raw" >"$console" && rm -f "$console.raw"
echo "qemu-optee: guest ran for $((SECONDS - t1)) s"
if [ -n "$limit" ]; then
  echo "qemu-optee: $limit" >&2
  status=1
elif [ "$status" -ne 0 ]; then
  echo "qemu-optee: qemu-system-aarch64 exited with status $status" >&2
fi

done_line=$(grep -a '^NORV-TESTS DONE' "$console" | tail -n1 || true)
passed=$(grep -ac '^NORV-TEST PASS' "$console" || true)
failed=$(grep -ac '^NORV-TEST FAIL' "$console" || true)
skipped=$(grep -ac '^NORV-TEST SKIP' "$console" || true)
grep -a '^NORV-TEST ' "$console" | sed 's/^/qemu-optee: /' || true
# A run that did not end as it should counts as one failure more.
if [ -z "$done_line" ] || [ "$status" -ne 0 ]; then
  [ -n "$done_line" ] || echo "qemu-optee: the guest's tests did not run to the end (console: $console)" >&2
  failed=$((failed + 1))
fi
echo "qemu-optee: ${passed} passed, ${failed} failed, ${skipped} skipped"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
