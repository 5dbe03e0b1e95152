#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds the reference board in QEMU from Debian's archive alone: TF-A, OP-TEE
# OS with its protected-memory pool, a lean Linux Image with OP-TEE's driver
# and DMA-BUF heaps, the VPU driver double (sim/kmod), the secure video
# trusted application (ta/), the project's arm64 build and an initramfs with
# Debian's arm64 libteec and tee-supplicant, plus the test vectors of the
# guest's tests (tools/qemu/guest-tests.sh).
#
#   tools/qemu/build-system.sh <out dir>
#
# Leaves in <out dir>: flash.bin (BL1 and the FIP with BL2, BL31, OP-TEE and
# U-Boot), virt-sdp.dtb, Image, rootfs.cpio.gz and qemu-args (the QEMU
# command line, one argument per line, without -append).
#
# Downloads and the builds of TF-A, OP-TEE OS and Linux are cached in
# $NORV_QEMU_CACHE (default /var/cache/norv-qemu-optee, for users other than
# root ~/.cache/norv-qemu-optee), outside the clone,
# each under a key made of its inputs' versions and build settings, so a
# second run rebuilds only the project's parts. A run holds the cache's lock
# (flock on <cache>/lock; a second run waits for it) and removes the entries
# that no run has used for NORV_QEMU_CACHE_DAYS days (default 14), so trees
# with other settings sharing one cache keep their builds. Debian's archive
# is reached through apt-get with a private sources list and state (options
# on the command line): the machine's own apt configuration is left as it
# is. Host packages that are missing are installed with the machine's apt.
#
# What the archive has decides the versions, by rules that the run prints:
# Linux is the newest linux-source-<version> of 6.18 or later (the first
# with TEE_IOC_SHM_REGISTER_FD and OP-TEE's protected heap); OP-TEE OS the
# newest optee-os source of 4.10 or later (the oldest this board was
# measured with); TF-A the release it was measured with, else the newest of
# the same series. NORV_QEMU_OPTEE_VERSION and NORV_QEMU_TFA_VERSION pick a
# source version themselves. When the archive lacks a package, the run stops
# at once and names it.
#
# NORV_QEMU_JOBS (default: the cores, at most 8) sets the build jobs.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:?usage: tools/qemu/build-system.sh <out dir>}
mkdir -p "$out"
out=$(cd "$out" && pwd)
default_cache=/var/cache/norv-qemu-optee
[ "$(id -u)" -eq 0 ] || default_cache=${XDG_CACHE_HOME:-$HOME/.cache}/norv-qemu-optee
cache=${NORV_QEMU_CACHE:-$default_cache}
jobs=${NORV_QEMU_JOBS:-$(n=$(nproc); echo $((n < 8 ? n : 8)))}
qemu_dir=$src/tools/qemu
# The TF-A release this system was measured with, its series, the oldest
# OP-TEE OS and Linux it takes.
tfa_tried=2.12.1+dfsg-1
tfa_series=2.12
optee_min=4.10
linux_min=6.18
cache_days=${NORV_QEMU_CACHE_DAYS:-14}
# OP-TEE OS for QEMU's virt machine (arm64, GICv3) with the protected pool
# at 0x50000000 (64 MiB, reserved for Linux in virt-sdp.dtsi). Without
# reserved shared memory: it would lie at 0x42000000, where U-Boot loads the
# kernel.
optee_flags=(PLATFORM=vexpress-qemu_armv8a CFG_ARM64_core=y CFG_ARM_GICV3=y CFG_USER_TA_TARGETS=ta_arm64
  CFG_SECURE_DATA_PATH=y CFG_TEE_SDP_MEM_BASE=0x50000000 CFG_TEE_SDP_MEM_SIZE=0x04000000 CFG_CORE_RESERVED_SHM=n)
cross=aarch64-linux-gnu-

log() { printf 'qemu-system: %s\n' "$*"; }
die() { printf 'qemu-system: %s\n' "$*" >&2; exit 1; }
# Of the versions on standard input, the newest that is at least $1 (dpkg's ordering).
newest_from() {
  local v best=
  while read -r v; do
    if dpkg --compare-versions "$v" ge "$1" && { [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; }; then best=$v; fi
  done
  echo "$best"
}
# OP-TEE's and the kernel's build scripts need Debian's python3 (elftools,
# cryptography), not one that comes earlier in PATH.
plain() { env PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"; }
hash_of() { cat "$@" | sha256sum | cut -c1-16; }

# ---- Host packages --------------------------------------------------------
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=()
for p in qemu-system-arm gcc-aarch64-linux-gnu g++-aarch64-linux-gnu libc6-dev-arm64-cross device-tree-compiler \
  python3-cryptography python3-pyelftools flex bison bc make libssl-dev libelf-dev cpio xz-utils gzip dpkg-dev \
  cmake pkg-config openssl; do
  installed "$p" || missing+=("$p")
done
installed optee-client-dev:arm64 || missing+=(optee-client-dev:arm64)
if [ ${#missing[@]} -gt 0 ]; then
  if [ ${#sudo[@]} -gt 0 ] && ! command -v sudo >/dev/null; then
    die "as root, run: dpkg --add-architecture arm64 && apt-get update && apt-get install ${missing[*]}"
  fi
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then "${sudo[@]}" dpkg --add-architecture arm64; fi
  log "installing ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  # A package that the machine's archive does not have stops the run here, by name.
  for p in "${missing[@]}"; do
    [ -n "$(apt-cache policy "$p" 2>/dev/null | awk '/Candidate:/ && $2 != "(none)" { print $2 }')" ] ||
      die "the machine's apt sources have no $p: add a Debian 12 (bookworm) or later source with it (arm64 packages need 'dpkg --add-architecture arm64'), then run: apt-get install ${missing[*]}"
  done
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# ---- Private apt: sid (OP-TEE, Linux, U-Boot, tee-supplicant), bookworm's
# arm64 user space, source packages --------------------------------------------
apt_dir=$cache/apt
mkdir -p "$apt_dir"/{etc,lists/partial,cache/archives/partial} "$cache/debs" "$cache/src" "$cache/build"
# One run at a time in a cache: the lock is held until this script ends.
exec 9>"$cache/lock"
if ! flock -n 9; then
  log "waiting for the cache lock ($cache/lock), which another run holds"
  flock 9
fi
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
cat >"$apt_dir/etc/sources.list.new" <<EOF
deb [arch=arm64,amd64 signed-by=$keyring] http://deb.debian.org/debian sid main
deb [arch=arm64 signed-by=$keyring] http://deb.debian.org/debian bookworm main
deb-src [signed-by=$keyring] http://deb.debian.org/debian sid main
deb-src [signed-by=$keyring] http://deb.debian.org/debian trixie main
EOF
mv "$apt_dir/etc/sources.list.new" "$apt_dir/etc/sources.list"
touch "$apt_dir/status"
# A mirror may serve a frozen snapshot of sid, whose Release file has
# outlived its Valid-Until; the signatures are still checked.
apt_opts=(-o "Dir::Etc::sourcelist=$apt_dir/etc/sources.list" -o Dir::Etc::sourceparts=- -o "Dir::Etc::preferences=/dev/null"
  -o "Dir::Etc::preferencesparts=-" -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o "Dir::State::status=$apt_dir/status" -o APT::Architecture=amd64 -o APT::Architectures::=arm64
  -o APT::Sandbox::User=root -o Debug::NoLocking=1 -o Acquire::Check-Valid-Until=false)
if ! apt-get "${apt_opts[@]}" update -qq >"$cache/apt-update.log" 2>&1; then
  ls "$apt_dir/lists"/*Packages* >/dev/null 2>&1 || { cat "$cache/apt-update.log" >&2; die "apt-get update failed"; }
  log "apt-get update failed; using the package lists of an earlier run"
fi
source_versions() {
  apt-cache "${apt_opts[@]}" madison "$1" | awk -F'|' '{ gsub(/ /, "", $2) } $3 ~ /Sources *$/ { print $2 }' | sort -uV
}
lacks() { die "Debian's archive ($apt_dir/etc/sources.list) has no $*"; }

# Downloads binary packages (apt's syntax, e.g. libc6:arm64/bookworm) unless
# the cache has their current versions; prints their files, in order.
fetch_debs() {
  local dir=$cache/debs uris uri p f missing=0
  uris=()
  for p in "$@"; do
    uri=$(apt-get "${apt_opts[@]}" download --print-uris "$p" 2>/dev/null | awk '{ print $2 }') || true
    [ -n "$uri" ] || lacks "binary package $p"
    uris+=("$uri")
  done
  for f in "${uris[@]}"; do [ -e "$dir/$f" ] || missing=1; done
  if [ $missing = 1 ]; then
    (cd "$dir" && apt-get "${apt_opts[@]}" download -qq "$@" >/dev/null 2>&1) || die "cannot download $*"
  fi
  for f in "${uris[@]}"; do touch "$dir/$f" && echo "$dir/$f"; done
}

# Unpacks source package <name>=<version> once; prints its folder.
fetch_source() {
  local pkg=$1 dir
  dir=$cache/src/${pkg/=/_}
  if [ ! -e "$dir/.done" ]; then
    rm -rf "$dir" && mkdir -p "$dir"
    (cd "$dir" && apt-get "${apt_opts[@]}" source -qq "$pkg" >"$dir.log" 2>&1) || { cat "$dir.log" >&2; die "cannot fetch source $pkg"; }
    touch "$dir/.done"
  fi
  touch "$dir" "$dir.log"
  find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n1
}

# Runs "<build function> <dir>" unless <dir> (a cache entry) is complete.
cached_build() {
  local dir=$1 what=$2 t0
  shift 2
  if [ -e "$dir/.done" ]; then
    touch "$dir" "$dir.log"
    log "$what: cached ($(basename "$dir"))"
    return
  fi
  rm -rf "$dir" && mkdir -p "$dir"
  t0=$SECONDS
  log "$what: building ($(basename "$dir"))"
  # In a job of its own, so that set -e stops the build at its first failure.
  "$@" "$dir" >"$dir.log" 2>&1 &
  wait $! || { tail -n 40 "$dir.log" >&2; die "$what: build failed (log: $dir.log)"; }
  touch "$dir/.done"
  log "$what: built in $((SECONDS - t0)) s"
}

# ---- Versions -----------------------------------------------------------------
if [ -n "${NORV_QEMU_OPTEE_VERSION:-}" ]; then
  optee_ver=$NORV_QEMU_OPTEE_VERSION
  log "OP-TEE OS: optee-os $optee_ver (NORV_QEMU_OPTEE_VERSION)"
else
  optee_ver=$(source_versions optee-os | newest_from "$optee_min")
  [ -n "$optee_ver" ] || lacks "optee-os source of $optee_min or later (it has: $(source_versions optee-os | tr '\n' ' '))"
  log "OP-TEE OS: optee-os $optee_ver, the newest source of $optee_min or later"
fi
tfa_all=$(source_versions arm-trusted-firmware)
if [ -n "${NORV_QEMU_TFA_VERSION:-}" ]; then
  tfa_version=$NORV_QEMU_TFA_VERSION
  log "TF-A: arm-trusted-firmware $tfa_version (NORV_QEMU_TFA_VERSION)"
elif echo "$tfa_all" | grep -qxF "$tfa_tried"; then
  tfa_version=$tfa_tried
  log "TF-A: arm-trusted-firmware $tfa_version, the release this board was measured with"
else
  tfa_version=$(echo "$tfa_all" | awk -v s="$tfa_series." 'index($0, s) == 1' | newest_from 0)
  [ -n "$tfa_version" ] || lacks "arm-trusted-firmware source of $tfa_tried or its series $tfa_series (it has: $(echo $tfa_all)); NORV_QEMU_TFA_VERSION=<version> takes another"
  log "TF-A: arm-trusted-firmware $tfa_version, the newest of the series $tfa_series (measured: $tfa_tried, not in the archive)"
fi
linux_pkg=$(apt-cache "${apt_opts[@]}" search --names-only '^linux-source-[0-9.]+$' 2>/dev/null |
  sed -n 's/^linux-source-\([0-9.]*\) .*/\1/p' | newest_from "$linux_min")
[ -n "$linux_pkg" ] || lacks "linux-source-<version> of $linux_min or later (Linux with TEE_IOC_SHM_REGISTER_FD and OP-TEE's protected heap)"
linux_pkg=linux-source-$linux_pkg
log "Linux: $linux_pkg, the newest linux-source of $linux_min or later"
# Every binary package, fetched before anything is built. The root file
# system: bookworm's arm64 user space (libsystemd for the daemon's readiness
# when the build found it, udev for the heaps' and the TEE's device nodes),
# sid's tee-supplicant of OP-TEE 4.x; the project's programs run on
# bookworm's libteec1, as the cross build links them.
uboot_deb=$(fetch_debs u-boot-qemu)
linux_deb=$(fetch_debs "$linux_pkg")
bookworm_pkgs=(libc6 libgcc-s1 libstdc++6 busybox-static libteec1
  libsystemd0 libcap2 libgcrypt20 libgpg-error0 liblz4-1 liblzma5 libzstd1
  udev libacl1 libblkid1 libkmod2 libselinux1 libpcre2-8-0 libssl3)
rootfs_debs=$(fetch_debs "${bookworm_pkgs[@]/%/:arm64/bookworm}" libteec2:arm64 tee-supplicant:arm64)

# ---- OP-TEE OS --------------------------------------------------------------
build_optee() {
  local s
  s=$(fetch_source "optee-os=$optee_ver")
  plain make -C "$s" -j"$jobs" O="$1" CROSS_COMPILE=$cross CROSS_COMPILE64=$cross "${optee_flags[@]}"
}
optee=$cache/build/optee-os-$optee_ver-$(echo "${optee_flags[*]}" | hash_of -)
cached_build "$optee" "OP-TEE OS $optee_ver" build_optee

# ---- TF-A with OP-TEE and U-Boot in its FIP -------------------------------------
build_tfa() {
  local s core=$optee/core
  s=$(fetch_source "arm-trusted-firmware=$tfa_version")
  dpkg-deb -x "$uboot_deb" "$1/u-boot"
  plain make -C "$s" -j"$jobs" CROSS_COMPILE=$cross BUILD_BASE="$1/build" PLAT=qemu SPD=opteed \
    BL32_RAM_LOCATION=tdram QEMU_USE_GIC_DRIVER=QEMU_GICV3 BL32="$core/tee-header_v2.bin" \
    BL32_EXTRA1="$core/tee-pager_v2.bin" BL32_EXTRA2="$core/tee-pageable_v2.bin" \
    BL33="$1/u-boot/usr/lib/u-boot/qemu_arm64/u-boot.bin" all fip
  # QEMU's virt flash: BL1 at 0, the FIP at 256 KiB, where BL1 looks for it.
  local rel=$1/build/qemu/release
  dd if="$rel/bl1.bin" of="$1/flash.bin" bs=4096 conv=notrunc status=none
  dd if="$rel/fip.bin" of="$1/flash.bin" bs=4096 seek=64 conv=notrunc status=none
}
tfa=$cache/build/tfa-$tfa_version-$(basename "$optee" | hash_of -)-$(basename "$uboot_deb" .deb)
cached_build "$tfa" "TF-A $tfa_version" build_tfa

# ---- Linux ------------------------------------------------------------------
build_linux() {
  local tree=$1/src
  mkdir -p "$tree"
  dpkg-deb --fsys-tarfile "$linux_deb" | tar -xO --wildcards './usr/src/linux-source-*.tar.xz' |
    tar -xJ -C "$tree" --strip-components=1
  local k=(make -C "$tree" O="$1/out" ARCH=arm64 CROSS_COMPILE=$cross -j"$jobs")
  plain "${k[@]}" KCONFIG_ALLCONFIG="$qemu_dir/kernel.config" allnoconfig
  # Every option asked for must have survived the dependencies.
  local opt
  while read -r opt; do
    grep -qx "$opt" "$1/out/.config" || { echo "kernel config lacks $opt" >&2; return 1; }
  done < <(grep '^CONFIG_' "$qemu_dir/kernel.config")
  plain "${k[@]}" Image modules
  rm -rf "$tree/Documentation"
}
linux=$cache/build/linux-$(basename "$linux_deb" .deb)-$(hash_of "$qemu_dir/kernel.config")
cached_build "$linux" "Linux ($(basename "$linux_deb" .deb))" build_linux
cp "$linux/out/arch/arm64/boot/Image" "$tfa/flash.bin" "$out/"
# Entries that no run has used for $cache_days days go (each use touches its entry).
find "$cache"/build "$cache"/src "$cache"/debs -mindepth 1 -maxdepth 1 -mtime +"$cache_days" | while read -r entry; do
  log "cache: removing $(basename "$entry"), unused for more than $cache_days days"
  rm -rf "$entry"
done

# ---- Device tree: QEMU's own, with the protected pool reserved ----------------
qemu_args=(-nographic -nic none -smp 2 -cpu cortex-a57 -m 2048
  -machine virt,acpi=off,secure=on,mte=off,gic-version=3,virtualization=false)
qemu-system-aarch64 "${qemu_args[@]}" -machine dumpdtb="$out/virt.dtb" >/dev/null 2>&1
{ dtc -q -I dtb -O dts "$out/virt.dtb"; cat "$qemu_dir/virt-sdp.dtsi"; } | dtc -q -I dts -O dtb -o "$out/virt-sdp.dtb" -
rm -f "$out/virt.dtb"
printf '%s\n' "${qemu_args[@]}" -bios flash.bin -dtb virt-sdp.dtb -kernel Image -initrd rootfs.cpio.gz >"$out/qemu-args"

# ---- The project's parts ------------------------------------------------------
work=$src/build-qemu
mkdir -p "$work"
log "trusted application (product and test builds), driver double, arm64 build"
# The product build, which a board ships, and the bring-up build that dumps
# decrypted frames and loads no firmware (CFG_NORV_SECVID_TA_DUMP=y).
for build in product test; do
  ta_flags=()
  [ $build = product ] || ta_flags=(CFG_NORV_SECVID_TA_DUMP=y)
  rm -rf "$work/ta-$build"
  plain make -s -C "$src/ta" TA_DEV_KIT_DIR="$optee/export-ta_arm64" CROSS_COMPILE=$cross O="$work/ta-$build" \
    "${ta_flags[@]}" >"$work/ta-$build.log" 2>&1 || { cat "$work/ta-$build.log" >&2; die "trusted application ($build): build failed"; }
done
mkdir -p "$work/kmod"
plain make -s -C "$linux/out" M="$src/sim/kmod" MO="$work/kmod" ARCH=arm64 CROSS_COMPILE=$cross W=1 modules \
  >"$work/kmod.log" 2>&1 || { cat "$work/kmod.log" >&2; die "driver double: build failed"; }
! grep -q 'warning:' "$work/kmod.log" || { cat "$work/kmod.log" >&2; die "driver double: W=1 warnings"; }

cmake -S "$src" -B "$work/arm64" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchain-aarch64-linux-gnu.cmake" \
  -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  >"$work/arm64.log" 2>&1 || { cat "$work/arm64.log" >&2; die "arm64 build: configure failed"; }
cmake --build "$work/arm64" -j"$jobs" >>"$work/arm64.log" 2>&1 || { tail -n 40 "$work/arm64.log" >&2; die "arm64 build failed"; }
# The guest's own clients: one straight over libteec, one over the library.
for prog in ta-probe:norv_qemu_ta_probe player:norv_qemu_player; do
  ${cross}gcc -std=gnu11 -O2 -Wall -Wextra -Werror -I"$src/lib/include" -o "$work/${prog#*:}" "$qemu_dir/${prog%%:*}.c" \
    -L"$work/arm64/lib" -lnorv_secvid_ca -lteec >>"$work/arm64.log" 2>&1 || { tail -n 40 "$work/arm64.log" >&2; die "${prog#*:}: build failed"; }
done
# The simulator's packer and encrypter make the test vectors on the host
# (a host build, which links the host's OP-TEE client: install-deps.sh).
"$src/tools/setup/install-deps.sh" demo >"$work/host.log" 2>&1 &&
  cmake -S "$src" -B "$work/host" -DBUILD_TESTING=OFF >>"$work/host.log" 2>&1 &&
  cmake --build "$work/host" -j"$jobs" --target norv_sim_fwpack norv_sim_encrypt >>"$work/host.log" 2>&1 ||
  { tail -n 40 "$work/host.log" >&2; die "host tools: build failed"; }

# ---- Root file system ----------------------------------------------------------
root=$work/rootfs
rm -rf "$root" && mkdir -p "$root"
for deb in $rootfs_debs; do
  dpkg-deb -x "$deb" "$root"
done
rm -rf "$root"/usr/share/{doc,man,locale,lintian,info} "$root"/lib/udev/hwdb.d "$root"/usr/lib/udev/hwdb.d
DESTDIR=$root cmake --install "$work/arm64" >/dev/null
install -m 0755 "$work/norv_qemu_ta_probe" "$work/norv_qemu_player" "$root/usr/bin/"
# Every library that a program of the guest needs must be there, with every
# symbol version that the program asks of it (a program built against a
# newer glibc than the guest's finds its soname but not its symbols).
elves=$(find "$root" -type f \( -perm -u+x -o -name '*.so*' \) -exec sh -c \
  'for f; do [ "$(head -c 4 "$f" | od -An -tx1 | tr -d " ")" = 7f454c46 ] && echo "$f"; done' sh {} +)
needed=$(echo "$elves" | xargs ${cross}readelf -d 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort -u || true)
for lib in $needed; do
  [ -n "$(find "$root/lib" "$root/usr/lib" -name "$lib" -print -quit)" ] || die "the guest lacks $lib"
done
# readelf -V: under "Version needs", "File: <soname>" then "Name: <version>"
# lines of what a file asks for; under "Version definition", the BASE entry
# names the library and the others the versions it defines.
versions=$(for f in $elves; do
  LC_ALL=C ${cross}readelf -V -W "$f" 2>/dev/null | awk -v f="${f#"$root"}" '
    /^Version definition section/ { sec = "def" } /^Version needs section/ { sec = "need" }
    /^Version symbols section/ { sec = "" }
    sec == "def" && /Flags: BASE/ { soname = $NF; next }
    sec == "def" && /Rev:/ && soname != "" { print "def", soname, $NF }
    sec == "need" && /File:/ { for (i = 1; i < NF; i++) if ($i == "File:") lib = $(i + 1) }
    sec == "need" && /Name:/ { for (i = 1; i < NF; i++) if ($i == "Name:") print "need", lib, $(i + 1), f }'
done)
unmet=$(echo "$versions" | awk '$1 == "def" { have[$2 " " $3] = 1 } $1 == "need" { want[$2 " " $3] = want[$2 " " $3] " " $4 }
  END { for (k in want) if (!(k in have)) print "  " k ":" want[k] }' | sort)
[ -z "$unmet" ] || die "the guest's libraries lack symbol versions that its programs need (library version: programs):
$unmet"
log "rootfs: $(echo "$needed" | wc -w) libraries; $(echo "$versions" | awk '$1 == "need"' | wc -l) symbol version needs, all met"
mkdir -p "$root"/{proc,sys,dev,tmp,run,root,etc/udev/rules.d,lib/firmware,lib/optee_armtz,data/tee,norv/ta,bin,sbin}
mkdir -p "$root"/home/{player,outsider}
for build in product test; do install -m 0444 "$work/ta-$build/"*.ta "$root/norv/ta/$build.ta"; done
# A board ships the product build.
install -m 0444 "$work/ta-product/"*.ta "$root/lib/optee_armtz/"
install -m 0444 "$work/kmod/norv_vpu_double.ko" "$root/norv/"
install -m 0755 "$qemu_dir/init" "$root/init"
install -m 0755 "$qemu_dir/guest-tests.sh" "$root/norv/guest-tests.sh"
install -m 0644 "$qemu_dir/60-norv-qemu-board.rules" "$root/etc/udev/rules.d/"
# A video client (player, in group video) and a user outside that group (outsider).
printf '%s\n' "root:x:0:0:root:/root:/bin/sh" "player:x:1000:1000::/home/player:/bin/sh" \
  "outsider:x:1001:1001::/home/outsider:/bin/sh" >"$root/etc/passwd"
printf '%s\n' "root:x:0:" "video:x:44:player" "player:x:1000:" "outsider:x:1001:" >"$root/etc/group"

# Test vectors, made by the simulator's tools under the test keys that the
# trusted application shares with the simulator: a firmware image (version
# 1.2, 20,000 bytes: 5 pages) and content of 100,003 bytes whose plaintext
# the guest compares with what the trusted application decrypted.
vec=$root/norv/vectors
mkdir -p "$vec"
head -c 20000 /dev/urandom >"$work/fw.plain"
"$work/host/sim/tee/norv_sim_fwpack" --major 1 --minor 2 "$work/fw.plain" "$root/lib/firmware/vpu_fw.bin"
# The same firmware made without the packer, from the documented format
# (ta/README.md) and test keys with the openssl command: an image that
# loads only while the trusted application's keys are the documented ones,
# whatever the packer, which builds the same keys.c, was built with.
fw_key=6e6f72762d73696d2d66772d6b657921
fw_mac_key=6e6f72762d73696d2d66772d6d61632d6b65792d666f722d7465737473212121
fw_iv=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
le() { local v=$1 n=$2 i; for ((i = 0; i < n; i++)); do printf "\\$(printf %03o $(((v >> (8 * i)) & 255)))"; done; }
{ printf NSFW; le 1 2; le 2 2; le "$(stat -c %s "$work/fw.plain")" 4; le 0 4; printf "$(echo $fw_iv | sed 's/../\\x&/g')"; } >"$work/fw.head"
{ cat "$work/fw.head"
  cat "$work/fw.head" "$work/fw.plain" | openssl dgst -sha256 -mac HMAC -macopt hexkey:$fw_mac_key -binary
  openssl enc -aes-128-ctr -K $fw_key -iv $fw_iv -in "$work/fw.plain"; } >"$root/lib/firmware/vpu_fw_openssl.bin"
head -c 100003 /dev/urandom >"$vec/content.plain"
"$work/host/sim/tee/norv_sim_encrypt" "$vec/content.plain" "$vec/content.enc"
# Counter blocks where implementations of CTR part ways: a carry out of the
# low 64 bits, and the wrap of the whole 128-bit counter (OpenSSL's, the
# simulator's, counts all 128 bits big-endian). As documented for the
# simulator: openssl enc under the content key, IV in front.
content_key=6e6f72762d73696d2d636f6e74656e74
for iv in 0000000000000000ffffffffffffffff ffffffffffffffffffffffffffffffff; do
  { printf "$(echo $iv | sed 's/../\\x&/g')"
    openssl enc -aes-128-ctr -K $content_key -iv $iv -in "$vec/content.plain"; } >"$vec/content-$iv.enc"
done
# A firmware image with one byte too many: malformed. One with its last
# byte, which is ciphertext, flipped: tampered.
fw=$root/lib/firmware
{ cat "$fw/vpu_fw.bin"; printf x; } >"$fw/vpu_fw_long.bin"
cp "$fw/vpu_fw.bin" "$fw/vpu_fw_tampered.bin"
last=$(tail -c 1 "$fw/vpu_fw.bin" | od -An -tu1 | tr -d ' ')
printf "\\$(printf %03o $((last ^ 1)))" |
  dd of="$fw/vpu_fw_tampered.bin" bs=1 seek=$(($(stat -c %s "$fw/vpu_fw.bin") - 1)) conv=notrunc status=none
[ "$(cmp -l "$fw/vpu_fw.bin" "$fw/vpu_fw_tampered.bin" | wc -l)" -eq 1 ] || die "the tampered image is not one byte off"

(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --owner=0:0 --quiet) | gzip -1 >"$out/rootfs.cpio.gz"
log "system in $out ($(du -sh "$out/rootfs.cpio.gz" | cut -f1) initramfs)"
