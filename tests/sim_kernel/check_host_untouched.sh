#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Fails when a simulated-kernel test left anything in the host's fixed paths.
found=0
for p in /dev/dma_heap/test_heap /dev/dma_heap/extra /lib/firmware/reset-probe.bin /lib/firmware/vendor/sub \
         /sys/devices/norv-sim-test /dev/shm/norv-heap-*; do
  if [ -e "$p" ]; then
    echo "left on the host: $p"
    found=1
  fi
done
exit $found
