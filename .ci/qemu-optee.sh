#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The project on the real secure world: builds the QEMU reference board
# (tools/qemu/build-system.sh: TF-A, OP-TEE OS with its protected-memory pool,
# Linux with OP-TEE's driver and DMA-BUF heaps, the VPU driver double, the
# secure video trusted application, the project's arm64 build), boots it in
# qemu-system-aarch64 and runs tools/qemu/guest-tests.sh inside: the tool's
# check, firmware load, decrypts into OP-TEE's protected heap, VPU
# initialisation; what the trusted application must refuse (outputs in
# normal-world memory, a tampered firmware image, dumps in its product
# build); a player's 1,000 frames in one session and the heaps as an
# ordinary user of group video (and refused to one outside it); the daemon
# answering the driver double's firmware, memory and hardware requests (and
# none while the trusted application is missing); the double's refusals; the
# bring-up build's dump round trips and its refusal to load firmware (the
# descriptor and the buffer untouched, the tool failing, the daemon's
# firmware request unanswered).
#
# Prints "qemu-optee: <n> passed, <n> failed, <n> skipped" and exits non-zero
# on any failure: a FAIL line, a DONE line whose counts are not those of the
# result lines or that reports a failure, fewer or more tests than the guest
# has (tests_expected below), a guest that has not reached its first test
# NORV_QEMU_BOOT_TIMEOUT seconds after QEMU started (default 180), and one
# that has not finished them after NORV_QEMU_TIMEOUT seconds (default 600). Downloads and the builds of the
# firmware and the kernel are cached outside the clone (NORV_QEMU_CACHE,
# default /var/cache/norv-qemu-optee); NORV_QEMU_JOBS sets the build jobs
# (default: the cores, at most 8). The console log is kept in
# build-qemu/console.log, OP-TEE's in build-qemu/secure.log.
set -euo pipefail
cd "$(dirname "$0")/.."
# The tests of tools/qemu/guest-tests.sh, each of which reports once: a
# test that never ran is a failure too.
tests_expected=29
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
passed=$(grep -ac '^NORV-TEST PASS ' "$console" || true)
failed=$(grep -ac '^NORV-TEST FAIL ' "$console" || true)
skipped=$(grep -ac '^NORV-TEST SKIP ' "$console" || true)
grep -a '^NORV-TEST ' "$console" | sed 's/^/qemu-optee: /' || true
# The guest's own counts must be those of its result lines, and every test
# must have reported exactly once; what does not hold counts as one failure
# more, with a line that says why.
problems=()
if [ -z "$done_line" ]; then
  problems+=("the guest's tests did not run to the end (console: $console)")
elif [ "$done_line" != "NORV-TESTS DONE passed=$passed failed=$failed skipped=$skipped" ]; then
  problems+=("the guest reports '$done_line', its result lines passed=$passed failed=$failed skipped=$skipped")
fi
ran=$((passed + failed + skipped))
[ "$ran" -eq "$tests_expected" ] || problems+=("$ran tests reported, the guest has $tests_expected")
twice=$(grep -a '^NORV-TEST ' "$console" | awk '{ sub(/:$/, "", $3); print $3 }' | sort | uniq -d | tr '\n' ' ')
[ -z "$twice" ] || problems+=("tests reported more than once: $twice")
[ "$status" -eq 0 ] || problems+=("qemu did not end cleanly")
for p in "${problems[@]}"; do echo "qemu-optee: $p" >&2; done
[ ${#problems[@]} -eq 0 ] || failed=$((failed + 1))
echo "qemu-optee: ${passed} passed, ${failed} failed, ${skipped} skipped"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
