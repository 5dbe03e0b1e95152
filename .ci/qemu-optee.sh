#!/usr/bin/env bash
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
# Prints "qemu-optee: <n> passed, <n> failed" and exits non-zero on any
# failure, and when the guest does not finish its tests within
# NORV_QEMU_TIMEOUT seconds (default 600). Downloads and the builds of the
# firmware and the kernel are cached outside the clone (NORV_QEMU_CACHE,
# default /var/cache/norv-qemu-optee); NORV_QEMU_JOBS sets the build jobs
# (default: the cores, at most 8). The console log is kept in
# build-qemu/console.log, OP-TEE's in build-qemu/secure.log.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${NORV_QEMU_OUT:-build-qemu/system}
timeout_s=${NORV_QEMU_TIMEOUT:-600}
t0=$SECONDS

tools/qemu/build-system.sh "$out"
echo "qemu-optee: system built in $((SECONDS - t0)) s; booting (time limit ${timeout_s} s)"

console=$PWD/build-qemu/console.log
secure=$PWD/build-qemu/secure.log
mapfile -t args <"$out/qemu-args"
t1=$SECONDS
status=0
(cd "$out" && timeout --kill-after=10 "$timeout_s" qemu-system-aarch64 "${args[@]}" \
  -serial mon:stdio -serial "file:$secure" -semihosting-config enable=on,target=native \
  -append "console=ttyAMA0,38400 rdinit=/init norv.mode=test") </dev/null 2>&1 | tr -d '\r' | tee "$console" || status=$?
echo "qemu-optee: guest ran for $((SECONDS - t1)) s"

if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  echo "qemu-optee: the guest did not finish within ${timeout_s} s" >&2
elif [ "$status" -ne 0 ]; then
  echo "qemu-optee: qemu-system-aarch64 exited with status $status" >&2
fi

done_line=$(grep -a '^NORV-TESTS DONE' "$console" | tail -n1 || true)
passed=$(grep -ac '^NORV-TEST PASS' "$console" || true)
failed=$(grep -ac '^NORV-TEST FAIL' "$console" || true)
skipped=$(grep -ac '^NORV-TEST SKIP' "$console" || true)
grep -a '^NORV-TEST ' "$console" | sed 's/^/qemu-optee: /' || true
if [ -z "$done_line" ]; then
  echo "qemu-optee: the guest's tests did not run to the end (console: $console)" >&2
  failed=$((failed + 1))
fi
[ "$status" -eq 0 ] || failed=$((failed + 1))
echo "qemu-optee: ${passed} passed, ${failed} failed, ${skipped} skipped"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
