#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Tests inside the QEMU guest, on OP-TEE OS with the secure video trusted
# application, OP-TEE's protected heap and the VPU driver double. One line
# "NORV-TEST PASS|FAIL|SKIP <name>" per test, then
# "NORV-TESTS DONE passed=<n> failed=<n> skipped=<n>" (read by .ci/qemu-optee.sh).
vec=/norv/vectors
vpu=/sys/devices/platform/norv-vpu
# The TA's file name spelled out, as an oracle copy independent of the library's header.
ta=/lib/optee_armtz/ce3961c8-1500-4ab9-a2b0-d7440c83816a.ta
passed=0 failed=0 skipped=0

pass() { passed=$((passed + 1)); echo "NORV-TEST PASS $1"; }
fail() { failed=$((failed + 1)); echo "NORV-TEST FAIL $1: $2"; }
skip() { skipped=$((skipped + 1)); echo "NORV-TEST SKIP $1: $2"; }
# Runs a command with its output in the log, indented.
run() { echo "+ $*"; "$@" >/tmp/out 2>&1; rc=$?; sed 's/^/  | /' /tmp/out; return $rc; }

# ---- The tool on the real TEE ---------------------------------------------------
# Before the VPU driver and the daemon are there, exactly their two checks fail.
if run norv_secvid_tool check; then
  fail check-without-vpu "passed without a VPU device and a daemon"
elif [ "$(awk '$1 == "FAIL" { print $2 }' /tmp/out | tr '\n' ' ')" = "vpu-device daemon " ]; then
  pass check-without-vpu
else
  fail check-without-vpu "expected FAIL for vpu-device and daemon only"
fi

if run norv_secvid_tool load-fw vpu_fw.bin && grep -q 'l2pages=0x5 major=1 minor=2' /tmp/out; then
  pass load-fw
else
  fail load-fw "expected l2pages=0x5 major=1 minor=2"
fi

# Content encrypted on the host by the simulator's tool, decrypted by the
# trusted application into OP-TEE's protected heap, read back through its
# dump command.
for enc in $vec/content*.enc; do
  name=decrypt-dump-protected-heap${enc#$vec/content}
  name=${name%.enc}
  if run norv_secvid_tool decrypt "$enc" vpu_protected 1M --dump /tmp/content.dump &&
    grep -q 'out_len=100003' /tmp/out && cmp $vec/content.plain /tmp/content.dump; then
    pass "$name"
  else
    fail "$name" "the dump differs from the plaintext"
  fi
done

# Too small an output: the trusted application answers SHORT_BUFFER with
# the size it needs.
if ! run norv_secvid_tool decrypt $vec/content.enc media_protected 64K && grep -q 'asks for 100003 bytes' /tmp/out; then
  pass decrypt-short-buffer
else
  fail decrypt-short-buffer "expected SHORT_BUFFER asking for 100003 bytes"
fi

if ! run norv_secvid_tool load-fw vpu_fw_long.bin && grep -q 'TEEC_ERROR_BAD_FORMAT' /tmp/out; then
  pass load-fw-malformed
else
  fail load-fw-malformed "expected TEEC_ERROR_BAD_FORMAT"
fi

# A buffer of an ordinary heap never reaches the trusted application: the
# kernel refuses to register it with the TEE.
if ! run norv_secvid_tool decrypt $vec/content.enc /dev/dma_heap/system 1M; then
  pass decrypt-refuses-system-heap
else
  fail decrypt-refuses-system-heap "a buffer of the system heap was decrypted into"
fi

if run norv_secvid_tool init-hw && grep -q 'status=0' /tmp/out; then pass init-hw; else fail init-hw "status"; fi

# ---- The daemon under the driver double ------------------------------------------
replies() { sed -n 's/^replies=\([0-9]*\).*/\1/p' "$vpu/$1"; }
# Raises a request and waits up to 10 s for reply number <n> to <attribute>.
request() {  # <attribute> <n> <keys...>
  attr=$1 n=$2
  shift 2
  echo "+ request $*"
  echo "$*" >"$vpu/request" || return 1
  i=0
  while [ "$(replies "$attr")" -lt "$n" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
  echo "  | $attr: $(cat "$vpu/$attr")"
  [ "$(replies "$attr")" -ge "$n" ]
}
# The daemon hears uevents once its NETLINK_KOBJECT_UEVENT (15) socket has joined group 1.
listening() { awk '$2 == 15 && $4 != "00000000" { found = 1 } END { exit !found }' /proc/net/netlink; }

if run insmod /norv/norv_vpu_double.ko; then
  norv_secvid_daemon >/tmp/daemon.log 2>&1 &
  daemon=$!
  i=0
  while ! listening && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done

  if run norv_secvid_tool check; then pass check; else fail check "a check failed with the VPU and the daemon there"; fi

  if request firmware 1 TYPE=firmware FIRMWARE=vpu_fw.bin.enc NUMCORES=2 &&
    grep -q 'size=4194304 l2pages=5 major=1 minor=2' "$vpu/firmware"; then
    pass daemon-firmware
  else
    fail daemon-firmware "expected a 4 MiB dma-buf and l2pages=5 major=1 minor=2"
  fi
  if request memory 1 TYPE=memory SIZE=1048576 REGION=1 && grep -q 'size=1048576' "$vpu/memory"; then
    pass daemon-memory
  else
    fail daemon-memory "expected a dma-buf of 1 MiB"
  fi
  if request hardware 1 TYPE=hardware && grep -q 'result=1' "$vpu/hardware"; then
    pass daemon-hardware
  else
    fail daemon-hardware "expected result 1"
  fi

  # Without the trusted application no session opens: no reply at all.
  mv $ta $ta.away
  if ! request hardware 2 TYPE=hardware && kill -0 "$daemon" 2>/dev/null; then
    pass daemon-no-ta-no-reply
  else
    fail daemon-no-ta-no-reply "a hardware request was answered without the trusted application"
  fi
  mv $ta.away $ta

  kill "$daemon"
  wait "$daemon"
  echo "+ daemon's log"
  sed 's/^/  | /' /tmp/daemon.log
  if grep -q 'Failed to open secure video session.' /tmp/daemon.log; then
    pass daemon-logs-no-session
  else
    fail daemon-logs-no-session "no 'Failed to open secure video session.' line"
  fi
  rmmod norv_vpu_double
else
  fail daemon "the driver double did not load"
fi

echo "NORV-TESTS DONE passed=$passed failed=$failed skipped=$skipped"
