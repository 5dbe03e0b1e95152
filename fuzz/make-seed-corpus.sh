#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Writes a seed corpus of uevent messages, as the kernel (and udevd) send
# them, into the folder given as argument: the VPU driver's firmware, memory
# and hardware requests, ordinary uevents of other subsystems (some of which
# carry keys that look like the driver's), and a few damaged messages. Every
# file is one datagram: NUL-separated strings, the last NUL included.
set -euo pipefail
out=${1:?usage: make-seed-corpus.sh OUTDIR}
mkdir -p "$out"

vpu=/devices/platform/soc/38300000.vpu
seq=4711

# msg NAME HEADER KEY=VALUE...: kernel format, header then one string per key.
msg() {
  local name=$1 header=$2
  shift 2
  {
    printf '%s\0' "$header"
    for kv in "$@"; do printf '%s\0' "$kv"; done
  } >"$out/$name"
}

# kmsg NAME ACTION DEVPATH SUBSYSTEM KEY=VALUE...: what the kernel always sends first.
kmsg() {
  local name=$1 action=$2 devpath=$3 subsystem=$4
  shift 4
  seq=$((seq + 1))
  msg "$name" "$action@$devpath" "ACTION=$action" "DEVPATH=$devpath" "SUBSYSTEM=$subsystem" "SEQNUM=$seq" "$@"
}

# The VPU driver's requests.
kmsg vpu-firmware add "$vpu" platform DRIVER=norv-vpu OF_NAME=vpu OF_FULLNAME=/soc/vpu@38300000 \
  OF_COMPATIBLE_0=norv,vpu-secure OF_COMPATIBLE_N=1 MODALIAS=of:NvpuT'(null)'Cnorv,vpu-secure \
  TYPE=firmware FIRMWARE=vpu_fw.bin.enc NUMCORES=2
kmsg vpu-firmware-plain add "$vpu" platform TYPE=firmware FIRMWARE=vpu_fw.bin NUMCORES=1
kmsg vpu-firmware-subdir add "$vpu" platform TYPE=firmware FIRMWARE=norv/vpu_g2.bin.enc NUMCORES=4
kmsg vpu-memory-region0 add "$vpu" platform TYPE=memory SIZE=8388608 REGION=0
kmsg vpu-memory-region1 add "$vpu" platform TYPE=memory SIZE=33554432 REGION=1
kmsg vpu-memory-region2 add "$vpu" platform TYPE=memory SIZE=1048576 REGION=2
kmsg vpu-memory-noregion add "$vpu" platform TYPE=memory SIZE=65536
kmsg vpu-memory-negative add "$vpu" platform TYPE=memory SIZE=-1 REGION=-1
kmsg vpu-memory-zero add "$vpu" platform TYPE=memory SIZE=0 REGION=0
kmsg vpu-hardware add "$vpu" platform DRIVER=norv-vpu TYPE=hardware
kmsg vpu-remove remove "$vpu" platform TYPE=firmware FIRMWARE=vpu_fw.bin.enc NUMCORES=2
kmsg vpu-change change "$vpu" platform TYPE=hardware

# Ordinary uevents of a running system.
kmsg usb-device add /devices/pci0000:00/0000:00:14.0/usb1/1-2 usb MAJOR=189 MINOR=1 DEVNAME=bus/usb/001/002 \
  DEVTYPE=usb_device DRIVER=usb PRODUCT=46d/c52b/1211 TYPE=0/0/0 BUSNUM=001 DEVNUM=002
kmsg usb-interface add /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0 usb DEVTYPE=usb_interface \
  PRODUCT=46d/c52b/1211 TYPE=0/0/0 INTERFACE=3/1/1 MODALIAS=usb:v046DpC52Bd1211dc00dsc00dp00ic03isc01ip01in00
kmsg block-disk add /devices/platform/soc/fe340000.mmc/mmc_host/mmc0/mmc0:aaaa/block/mmcblk0 block \
  MAJOR=179 MINOR=0 DEVNAME=mmcblk0 DEVTYPE=disk DISKSEQ=9
kmsg block-partition add /devices/platform/soc/fe340000.mmc/mmc_host/mmc0/mmc0:aaaa/block/mmcblk0/mmcblk0p1 block \
  MAJOR=179 MINOR=1 DEVNAME=mmcblk0p1 DEVTYPE=partition DISKSEQ=9 PARTN=1 PARTNAME=boot
kmsg net-add add /devices/virtual/net/veth3f2a1b net INTERFACE=veth3f2a1b IFINDEX=17
kmsg net-remove remove /devices/virtual/net/veth3f2a1b net INTERFACE=veth3f2a1b IFINDEX=17
kmsg firmware-class add /devices/virtual/firmware/regulatory.0 firmware FIRMWARE=regulatory.db TIMEOUT=60 ASYNC=1
kmsg drm-change change /devices/platform/display-subsystem/drm/card0 drm MAJOR=226 MINOR=0 DEVNAME=dri/card0 \
  DEVTYPE=drm_minor HOTPLUG=1
kmsg power-supply change /devices/platform/soc/battery/power_supply/battery power_supply \
  POWER_SUPPLY_NAME=battery POWER_SUPPLY_TYPE=Battery POWER_SUPPLY_STATUS=Discharging POWER_SUPPLY_PRESENT=1 \
  POWER_SUPPLY_CAPACITY=87 POWER_SUPPLY_VOLTAGE_NOW=3912000
kmsg driver-bind bind /devices/platform/soc/38300000.vpu platform DRIVER=norv-vpu
kmsg module-add add /module/norv_vpu module
kmsg dmaheap-add add /devices/virtual/dma_heap/vpu_private dma_heap MAJOR=250 MINOR=0 DEVNAME=dma_heap/vpu_private
kmsg tee-add add /devices/platform/firmware:optee/tee/tee0 tee MAJOR=247 MINOR=0 DEVNAME=tee0

# udevd's rebroadcast on group 2: "libudev", a binary header, then properties.
{
  printf 'libudev\0'
  printf '\xfe\xed\xca\xfe\x28\x00\x00\x00\x28\x00\x00\x00\x44\x00\x00\x00'
  printf '\x11\x22\x33\x44\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'
  printf '\x00\x00\x00\x00\x00\x00\x00\x00'
  printf '%s\0' ACTION=add DEVPATH=$vpu SUBSYSTEM=platform TYPE=hardware SEQNUM=5000 USEC_INITIALIZED=1234567
} >"$out/libudev-rebroadcast"

# Damaged and unusual messages.
printf 'add@%s\0ACTION=add\0DEVPATH=%s\0TYPE=memory\0SIZE=4096' "$vpu" "$vpu" >"$out/last-string-without-nul"
printf 'add@%s\0ACTION=add\0DEVPATH=%s' "$vpu" "$vpu" >"$out/devpath-at-end"
printf 'ad' >"$out/short-header"
printf 'add@%s\0' "$vpu" >"$out/header-only"
msg empty-strings "add@$vpu" "" "" ACTION=add "" DEVPATH=$vpu TYPE=hardware ""
msg repeated-keys "add@$vpu" ACTION=add ACTION=remove DEVPATH=/devices/a DEVPATH=$vpu TYPE=memory TYPE=bogus \
  NUMCORES=4 SIZE=64 REGION=1 REGION=2
msg case-and-space "add@$vpu" ' ACTION=add' action=add ACTION=add DEVPATH=$vpu TYPE=HARDWARE TYPE=hardwareX
msg numbers "add@$vpu" ACTION=add DEVPATH=$vpu TYPE=memory 'SIZE=  -42' 'REGION=+1' SIZE=99999999999999999999
msg dot-devpath "add@$vpu" ACTION=add DEVPATH=/devices/../../proc/self TYPE=hardware
msg relative-devpath "add@$vpu" ACTION=add DEVPATH=devices/platform TYPE=hardware
msg long-firmware "add@$vpu" ACTION=add DEVPATH=$vpu TYPE=firmware NUMCORES=2 \
  FIRMWARE=$(printf 'f%.0s' {1..120}).enc
msg missing-devpath "add@$vpu" ACTION=add TYPE=memory SIZE=4096
msg missing-firmware "add@$vpu" ACTION=add DEVPATH=$vpu TYPE=firmware NUMCORES=1
printf 'seed corpus: %s messages in %s\n' "$(ls "$out" | wc -l)" "$out" >&2
