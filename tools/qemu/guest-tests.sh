#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Tests inside the QEMU guest, on OP-TEE OS with the secure video trusted
# application, OP-TEE's protected heap and the VPU driver double. One line
# "NORV-TEST PASS|FAIL|SKIP <name>" per test, then
# "NORV-TESTS DONE passed=<n> failed=<n> skipped=<n>" (read by .ci/qemu-optee.sh,
# which also knows how many tests there are).
#
# The product build of the trusted application runs first, as a board ships
# it; the bring-up build (dumps decrypted frames, loads no firmware) last.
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
# The same as user $1 (a login shell's groups, from /etc/group).
run_as() { user=$1; shift; echo "+ ($user) $*"; su "$user" -c "$*" >/tmp/out 2>&1; rc=$?; sed 's/^/  | /' /tmp/out; return $rc; }
# The trusted application that sessions opened from now on load: product or test.
use_ta() { cp /norv/ta/$1.ta $ta && echo "+ trusted application: the $1 build"; }
# Lines of `check` about check $1 (its own and a continuation).
check_lines() { awk -v id="$1" '$2 == id { print; on = 1; next } on && /^ / { print; next } { on = 0 }' /tmp/out; }

# ---- The tool and the trusted application on the real TEE -----------------------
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

# Content encrypted on the host, decrypted by the product build into
# OP-TEE's protected heap (the dump round trips come with the test build).
if run norv_secvid_tool decrypt $vec/content.enc vpu_protected 1M && grep -q 'out_len=100003' /tmp/out; then
  pass decrypt-protected-heap
else
  fail decrypt-protected-heap "expected out_len=100003"
fi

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

# The image made with openssl from the documented format and test keys.
if run norv_qemu_ta_probe load-fw vpu_fw_openssl.bin 0; then
  pass load-fw-documented-keys
else
  fail load-fw-documented-keys "an image made with openssl under the documented test keys does not load"
fi

# One ciphertext byte flipped: the application authenticates the image
# before it loads anything, and answers SECURITY (0xffff000f).
if run norv_qemu_ta_probe load-fw vpu_fw_tampered.bin ffff000f; then
  pass load-fw-tampered
else
  fail load-fw-tampered "a firmware image with a flipped ciphertext byte was not refused with TEEC_ERROR_SECURITY"
fi

# A buffer of an ordinary heap never reaches the trusted application: the
# kernel refuses to register it with the TEE.
if ! run norv_secvid_tool decrypt $vec/content.enc /dev/dma_heap/system 1M; then
  pass decrypt-refuses-system-heap
else
  fail decrypt-refuses-system-heap "a buffer of the system heap was decrypted into"
fi

# Outputs in normal-world memory (a temporary reference, shared memory of
# libteec's) are refused by the application itself: BAD_PARAMETERS.
if run norv_qemu_ta_probe normal-world; then
  pass ta-refuses-normal-world-output
else
  fail ta-refuses-normal-world-output "$(grep -m1 '^FAIL' /tmp/out)"
fi

# The product build hands no protected memory back: a decrypted frame and
# the firmware buffer are refused with ACCESS_DENIED.
if run norv_qemu_ta_probe dump product; then
  pass product-ta-refuses-dump
else
  fail product-ta-refuses-dump "$(grep -m1 '^FAIL' /tmp/out)"
fi

if run norv_secvid_tool init-hw && grep -q 'status=0' /tmp/out; then pass init-hw; else fail init-hw "status"; fi

# ---- A video client as an ordinary user -------------------------------------------
# A player's loop in one session: 1,000 frames of 1 MiB from the 64 MiB
# protected pool, each decrypted into and closed; no allocation may fail.
# As user player (group video, through udev's rules for the heaps).
if run_as player norv_qemu_player 1000 1048576 && grep -q '^rounds=1000 ' /tmp/out; then
  pass player-loop-1000-frames
else
  fail player-loop-1000-frames "$(grep -m1 '^player:' /tmp/out)"
fi

run_as player norv_secvid_tool check
if [ -n "$(check_lines heap-vpu_protected | grep '^PASS')" ] && [ -n "$(check_lines heap-media_protected | grep '^PASS')" ] &&
  [ -n "$(check_lines ta-session | grep '^PASS')" ] &&
  run_as player norv_secvid_tool decrypt $vec/content.enc media_protected 1M && grep -q 'out_len=100003' /tmp/out; then
  pass video-user-uses-heaps
else
  fail video-user-uses-heaps "a user of group video could not use the protected heaps and the trusted application"
fi

# Outside group video the heaps are refused, and check says what to do.
if ! run_as outsider norv_secvid_tool alloc vpu_protected 1M && ! run_as outsider norv_secvid_tool check &&
  check_lines heap-vpu_protected | grep -q '^FAIL' && check_lines heap-vpu_protected | grep -qi 'remedy'; then
  pass non-video-user-refused
else
  fail non-video-user-refused "a user outside group video allocated from a protected heap, or check gave no remedy"
fi

# ---- The daemon under the driver double ------------------------------------------
# The value of key $2 in reply attribute $1 ("replies=1 result=1 held=0").
field() { tr ' ' '\n' <"$vpu/$1" | sed -n "s/^$2=//p"; }
replies() { field "$1" replies; }
# Raises a request and waits up to 10 s for one more reply to <attribute>;
# 2 when the request could not be written.
request() {  # <attribute> <keys...>
  attr=$1
  shift
  n=$(($(replies "$attr") + 1))
  echo "+ request $*"
  echo "$*" >"$vpu/request" || return 2
  i=0
  while [ "$(replies "$attr")" -lt "$n" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
  echo "  | $attr: $(cat "$vpu/$attr")"
  [ "$(replies "$attr")" -ge "$n" ]
}
# The daemon hears uevents once its own NETLINK_KOBJECT_UEVENT (15) socket
# has joined group 1 (udevd has one too): matched by the socket's inode.
listening() {
  inodes=$(ls -l /proc/"$1"/fd 2>/dev/null | sed -n 's/.*socket:\[\([0-9]*\)\].*/\1/p' | tr '\n' ' ')
  awk -v inodes=" $inodes" '$2 == 15 && $4 != "00000000" && index(inodes, " " $NF " ") { found = 1 } END { exit !found }' /proc/net/netlink
}
# Writes <n> bytes of zeros to reply attribute <attr> in one write.
write_zeros() { dd if=/dev/zero of="$vpu/$1" bs="$2" count=1 2>/tmp/dd.err; }
# A refused write: an error, the attribute's text naming why ($3), and the
# replies and the buffer held unchanged.
refused() {  # <attr> <bytes> <error text>
  before="$(replies "$1") $(field "$1" held)"
  echo "+ $2 bytes to $1 ($3)"
  if write_zeros "$1" "$2"; then echo "  | accepted: $(cat "$vpu/$1")"; return 1; fi
  echo "  | $(cat "$vpu/$1")"
  grep -q "error=$3" "$vpu/$1" && [ "$(replies "$1") $(field "$1" held)" = "$before" ]
}

if run insmod /norv/norv_vpu_double.ko; then
  norv_secvid_daemon >/tmp/daemon.log 2>&1 &
  daemon=$!
  i=0
  while ! listening $daemon && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done

  if run norv_secvid_tool check; then pass check; else fail check "a check failed with the VPU and the daemon there"; fi

  if request firmware TYPE=firmware FIRMWARE=vpu_fw.bin.enc NUMCORES=2 &&
    grep -q 'size=4194304 l2pages=5 major=1 minor=2' "$vpu/firmware"; then
    pass daemon-firmware
  else
    fail daemon-firmware "expected a 4 MiB dma-buf and l2pages=5 major=1 minor=2"
  fi
  if request memory TYPE=memory SIZE=1048576 REGION=1 && grep -q 'size=1048576' "$vpu/memory"; then
    pass daemon-memory
  else
    fail daemon-memory "expected a dma-buf of 1 MiB"
  fi
  if request hardware TYPE=hardware && [ "$(field hardware result)" = 1 ]; then
    pass daemon-hardware
  else
    fail daemon-hardware "expected result 1"
  fi

  # The double takes a reply of its exact length only (firmware 20 bytes,
  # memory and hardware 4), and a descriptor that dma_buf_get() takes: fd 0
  # of dd is /dev/zero. A refused write keeps the buffer of the last
  # accepted reply (held=).
  bad=
  for case in firmware:19:length firmware:21:length firmware:4:length memory:3:length memory:5:length \
    memory:20:length hardware:3:length hardware:5:length hardware:8:length; do
    IFS=: read -r attr n why <<EOF
$case
EOF
    refused "$attr" "$n" "$why $n" || bad="$bad $attr:$n"
  done
  if [ -z "$bad" ]; then pass double-refuses-wrong-length; else fail double-refuses-wrong-length "accepted or mishandled:$bad"; fi
  bad=
  for attr_n in firmware:20 memory:4; do
    refused "${attr_n%:*}" "${attr_n#*:}" "fd 0 is no dma-buf" || bad="$bad ${attr_n%:*}"
  done
  if [ -z "$bad" ]; then pass double-refuses-non-dma-buf; else fail double-refuses-non-dma-buf "accepted or mishandled:$bad"; fi

  # The request attribute takes at most 1024 bytes, so its uevent always
  # fits the kernel's buffer: longer is EINVAL, with no WARN from
  # add_uevent_var (which panic_on_warn would turn into a panic).
  warnings() { dmesg | grep -c 'WARNING:'; }
  req_text() { printf 'TYPE=%s' "$(head -c $(($1 - 6)) /dev/zero | tr '\0' x)"; }  # echo adds the newline
  w0=$(warnings)
  echo "+ request of 1024 bytes, then of 1025 and 3000"
  echo "$(req_text 1024)" >"$vpu/request" 2>/tmp/req.err && ok_max=1 || ok_max=0
  echo "$(req_text 1025)" >"$vpu/request" 2>/tmp/req1.err && ok_over=1 || ok_over=0
  echo "$(req_text 3000)" >"$vpu/request" 2>/tmp/req2.err && ok_long=1 || ok_long=0
  sed 's/^/  | /' /tmp/req.err /tmp/req1.err /tmp/req2.err
  dmesg | grep -A3 'WARNING:' | sed 's/^/  | dmesg: /'
  if [ $ok_max = 1 ] && [ $ok_over = 0 ] && [ $ok_long = 0 ] && grep -q 'Invalid argument' /tmp/req2.err &&
    [ "$(warnings)" = "$w0" ]; then
    pass double-bounds-request
  else
    fail double-bounds-request "expected 1024 bytes accepted, 1025 and 3000 refused with EINVAL, no WARNING in dmesg"
  fi

  # Without the trusted application no session opens: no reply at all.
  mv $ta $ta.away
  request hardware TYPE=hardware
  rc=$?
  if [ $rc = 1 ] && kill -0 "$daemon" 2>/dev/null; then
    pass daemon-no-ta-no-reply
  elif [ $rc = 2 ]; then
    fail daemon-no-ta-no-reply "the request could not be written"
  else
    fail daemon-no-ta-no-reply "a hardware request was answered without the trusted application, or the daemon ended"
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

# ---- The bring-up build: decrypted frames dumped, no firmware loaded --------------
use_ta test
# Counter blocks where implementations of CTR part ways, decrypted into
# OP-TEE's protected heap and read back through the dump command.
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
# A frame dumped byte for byte; the real firmware image refused with
# ACCESS_DENIED from the application, the descriptor and the buffer left as
# they were sent.
if run norv_qemu_ta_probe dump test; then
  pass test-ta-dumps-frames-refuses-firmware
else
  fail test-ta-dumps-frames-refuses-firmware "$(grep -m1 '^FAIL' /tmp/out)"
fi

# The tool's load-fw fails with that refusal.
if ! run norv_secvid_tool load-fw vpu_fw.bin && grep -Eq 'ACCESS_DENIED|0xffff0001' /tmp/out; then
  pass test-ta-tool-load-fw-refused
else
  fail test-ta-tool-load-fw-refused "expected a failure naming TEEC_ERROR_ACCESS_DENIED (0xffff0001)"
fi

# A board on this build answers no firmware request: the daemon logs the
# failed load and the driver gets no reply.
if run insmod /norv/norv_vpu_double.ko; then
  norv_secvid_daemon >/tmp/daemon.log 2>&1 &
  daemon=$!
  i=0
  while ! listening $daemon && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
  n=$(replies firmware)
  echo "+ request TYPE=firmware FIRMWARE=vpu_fw.bin.enc NUMCORES=2"
  echo "TYPE=firmware FIRMWARE=vpu_fw.bin.enc NUMCORES=2" >"$vpu/request"
  i=0
  while ! grep -q 'Failed to load secure vpu firmware.' /tmp/daemon.log && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
  echo "  | firmware: $(cat "$vpu/firmware")"
  alive=0
  kill -0 "$daemon" 2>/dev/null && alive=1
  kill "$daemon"
  wait "$daemon"
  echo "+ daemon's log"
  sed 's/^/  | /' /tmp/daemon.log
  if grep -q 'Failed to load secure vpu firmware.' /tmp/daemon.log && [ "$(replies firmware)" = "$n" ] && [ $alive = 1 ]; then
    pass test-ta-daemon-firmware-no-reply
  else
    fail test-ta-daemon-firmware-no-reply "expected 'Failed to load secure vpu firmware.' in the daemon's log, no firmware reply, the daemon running"
  fi
  rmmod norv_vpu_double
else
  fail test-ta-daemon-firmware-no-reply "the driver double did not load"
fi
use_ta product

echo "NORV-TESTS DONE passed=$passed failed=$failed skipped=$skipped"
