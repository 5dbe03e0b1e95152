#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Install test: a product build (BUILD_TESTING=OFF, GoogleTest made
# unfindable) on the simulated TEE installed as a board image build installs
# it (prefix /usr into a staging root with DESTDIR), its layout checked (the
# simulator comes along by default, no RUNPATH anywhere, the udev rule in
# udev's directory and accepted by udevadm), then a small C client built
# against the staged package through pkg-config and through find_package
# and run on the installed simulated TEE, and the README's C example
# compiled against it. The same build installed with
# `cmake --install --prefix <dir>` and that tree moved elsewhere: the tool
# and the daemon run without LD_LIBRARY_PATH.
# Then the product built against a TEE client found without any pkg-config
# file, as Debian's optee-client-dev installs OP-TEE's: its installed package
# must still give both kinds of client a working build.
# Then the same build on the default TEE backend configured for a prefix
# outside the system's library directories, as a developer installs it: the
# installed tool, daemon, simulator programs and both clients run without
# LD_LIBRARY_PATH (RUNPATH relative to $ORIGIN) and the installed preload
# finds the secure world behind its TEE driver, also after an install to yet
# another --prefix, whose pkg-config files follow it; `uninstall` removes
# every installed file. Last, the simulator left out on purpose: configure
# warns, and the installed .pc still resolves.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=${NORV_BUILD_DIR:-build-install}
jobs=${NORV_BUILD_JOBS:-$(nproc)}
work=$(mktemp -d /tmp/norv-install.XXXXXX)
trap 'rm -rf "$work"' EXIT

fail() { echo "install-test: $*" >&2; exit 1; }

out=$(cmake -S . -B "$build" -DNORV_SECVID_TEE=sim -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DNORV_SECVID_INSTALL_SIM=auto -DCMAKE_INSTALL_PREFIX=/usr 2>&1) || fail "configure failed: $out"
! grep -q 'NORV_SECVID_INSTALL_SIM' <<<"$out" || fail "configure warned about the simulator: $out"
cmake --build "$build" -j"$jobs" >/dev/null
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
[ -n "$libdir" ] || fail "no CMAKE_INSTALL_LIBDIR in the cache"
echo "install-test: libdir $libdir"

check_runs_here() {  # <prefix>: every installed program and library loads our libraries from <prefix>
  local f deps loaded
  for f in "$1/$libdir"/libnorv_secvid_ca.so.1.0.0 "$1"/sbin/norv_secvid_daemon "$1"/bin/norv_secvid_tool \
           "$1"/bin/norv_sim_fwpack "$1"/bin/norv_sim_encrypt; do
    deps=$(ldd "$f" 2>&1) || fail "ldd $f: $deps"
    ! grep -q 'not found' <<<"$deps" || fail "$f does not find its libraries: $deps"
    loaded=$(sed -n 's/.*libteec\.so\.2 => \([^ ]*\) .*/\1/p' <<<"$deps")
    [ -n "$loaded" ] && [ "$(realpath "$loaded")" = "$(realpath "$1/$libdir/libteec.so.2")" ] ||
      fail "$f does not load $1's libteec.so.2: $deps"
  done
  out=$("$1/bin/norv_secvid_tool" init-hw) || fail "tool under $1: $out"
  [ "$out" = "status=0" ] || fail "tool under $1 printed: $out"
  # The preload's TEE driver loads the secure world installed beside it: a
  # TEE device opens (as OP-TEE's libteec opens it) only with that library.
  out=$("$1/bin/norv_sim_sandbox_run" --preload /bin/sh -c 'exec 3</dev/tee0' 2>&1) ||
    fail "/dev/tee0 does not open under $1's preload: $out"
  # The daemon starts (inside the simulator's sandbox) and ends with 0 on SIGTERM.
  timeout --preserve-status -s TERM 2 "$1/bin/norv_sim_sandbox_run" --preload "$1/sbin/norv_secvid_daemon" >/dev/null ||
    fail "daemon under $1 did not run"
}

# udevadm accepts the installed rule: `udevadm verify` where udevadm has it
# (systemd 253 and later); otherwise (Debian 12's 252) `udevadm test`, which
# reads every rules directory, run in a mount namespace of its own in which
# /etc/udev/rules.d holds the rule alone; each complaint names the file and
# line (an unknown group too).
check_udev_rule() {  # <rule file>
  local out name
  name=$(basename "$1")
  if udevadm verify --help >/dev/null 2>&1; then
    out=$(udevadm verify "$1" 2>&1) || fail "udevadm verify refused $name: $out"
  else
    out=$(unshare -m $( [ "$(id -u)" -eq 0 ] || echo -r ) sh -c \
      'mount -t tmpfs none /etc/udev/rules.d && cp "$1" /etc/udev/rules.d/ && udevadm test --action=add /sys/class/mem/null' \
      sh "$1" 2>&1) || fail "udevadm test failed: $out"
    grep -qx "Reading rules file: /etc/udev/rules.d/$name" <<<"$out" || fail "udevadm test did not read $name: $out"
    ! grep "^/etc/udev/rules.d/$name:" <<<"$out" || fail "udevadm complained about $name"
  fi
  echo "install-test: udevadm accepts $name"
}

# ---- Staging root ------------------------------------------------------------
stage=$work/stage
DESTDIR=$stage cmake --install "$build" >/dev/null
for f in \
  usr/$libdir/libnorv_secvid_ca.so.1.0.0 usr/$libdir/libnorv_secvid_ca.so.1 usr/$libdir/libnorv_secvid_ca.so \
  usr/include/norv_secvid_ca.h usr/include/norv_secvid_ta_protocol.h usr/sbin/norv_secvid_daemon usr/bin/norv_secvid_tool \
  usr/$libdir/pkgconfig/norv_secvid_ca.pc \
  usr/$libdir/cmake/norv_secvid_ca/norv_secvid_caConfig.cmake \
  usr/$libdir/cmake/norv_secvid_ca/norv_secvid_caConfigVersion.cmake \
  usr/$libdir/cmake/norv_secvid_ca/norv_secvid_caTargets.cmake \
  usr/lib/systemd/system/norv_secvid_daemon.service \
  usr/$libdir/libteec.so.2 usr/$libdir/pkgconfig/teec.pc usr/include/tee_client_api.h \
  usr/include/tee_client_api_extensions.h \
  usr/$libdir/libnorv_sim_preload.so usr/$libdir/libnorv_sim_tee_world.so \
  usr/share/man/man8/norv_secvid_tool.8 usr/share/man/man8/norv_secvid_daemon.8; do
  [ -e "$stage/$f" ] || fail "missing $f"
done
# The udev rule goes to udev's own directory, wherever the prefix is.
udev_rules=$(pkg-config --variable=udevdir udev 2>/dev/null || echo /usr/lib/udev)/rules.d
rule=$stage$udev_rules/60-norv-secvid-heaps.rules
[ -f "$rule" ] || fail "the udev rule is not in $udev_rules: $(find "$stage" -name '*.rules')"
outside=$(find "$stage" -mindepth 1 -maxdepth 1 ! -name usr ! -name "$(cut -d/ -f2 <<<"$udev_rules")")
[ -z "$outside" ] || fail "files installed outside the prefix: $outside"
check_udev_rule "$rule"
soname=$(readelf -d "$stage/usr/$libdir/libnorv_secvid_ca.so.1.0.0" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ "$soname" = libnorv_secvid_ca.so.1 ] || fail "soname is '$soname'"
if [ "$libdir" != lib ]; then
  # With a multiarch or lib64 libdir nothing of ours belongs directly in lib/.
  stray=$(find "$stage/usr/lib" -maxdepth 1 -type f)
  [ -z "$stray" ] || fail "files in usr/lib instead of usr/$libdir: $stray"
fi
# System directories: no RUNPATH, as distributions require.
for f in usr/$libdir/libnorv_secvid_ca.so.1.0.0 usr/sbin/norv_secvid_daemon usr/bin/norv_secvid_tool; do
  ! readelf -d "$stage/$f" | grep -Eq 'RUNPATH|RPATH' || fail "$f has a RUNPATH under /usr"
done
grep -qx 'ExecStart=/usr/bin/stdbuf -oL /usr/sbin/norv_secvid_daemon' \
  "$stage/usr/lib/systemd/system/norv_secvid_daemon.service" || fail "unit does not start /usr/sbin/norv_secvid_daemon"

run_consumer() {  # <binary> <how> [<libdir of the libnorv_secvid_ca it runs on; default the staged one>]
  local out ca_dir=${3:-$stage/usr/$libdir}
  local path=$ca_dir:$stage/usr/$libdir
  out=$(LD_LIBRARY_PATH=$path "$1") || fail "$2 consumer failed: $out"
  [ "$out" = "consumer: init-hw result 0 status 0" ] || fail "$2 consumer printed: $out"
  LD_LIBRARY_PATH=$path ldd "$1" | grep -q "libteec.so.2 => $stage/usr/$libdir/" ||
    fail "$2 consumer does not run on the staged libteec.so.2"
  LD_LIBRARY_PATH=$path ldd "$1" | grep -q "libnorv_secvid_ca.so.1 => $ca_dir/" ||
    fail "$2 consumer does not run on $ca_dir/libnorv_secvid_ca.so.1"
  echo "install-test: $2: $out"
}

# The staging root is a sysroot to pkg-config, as in a Yocto or Buildroot build.
export PKG_CONFIG_LIBDIR=$stage/usr/$libdir/pkgconfig PKG_CONFIG_SYSROOT_DIR=$stage
flags=$(pkg-config --cflags --libs norv_secvid_ca) || fail "pkg-config cannot resolve norv_secvid_ca"
case "$flags" in *"-L$stage/usr/$libdir"*"-lnorv_secvid_ca"*"-lteec"*) ;; *) fail "pkg-config flags: $flags" ;; esac
cc -std=c11 -Wall -Wextra -Werror "$src/tests/install/consumer.c" $flags -o "$work/consumer-pkgconfig"
run_consumer "$work/consumer-pkgconfig" pkg-config
# The README's example compiles as given, against the installed package.
sed -n '/^## Using the library/,/^## /p' "$src/README.md" | sed -n '/^```c$/,/^```$/p' | sed '1d;$d' >"$work/readme-example.c"
[ -s "$work/readme-example.c" ] || fail "no C example in README.md"
cc -std=c11 -Wall -Wextra -Werror -c "$work/readme-example.c" $flags -o "$work/readme-example.o" ||
  fail "the README's example does not compile"
echo "install-test: the README's example compiles"

cmake -S "$src/tests/install" -B "$work/consumer-cmake" -DCMAKE_PREFIX_PATH="$stage/usr" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$work/consumer-cmake" >/dev/null
run_consumer "$work/consumer-cmake/consumer" find_package

out=$(LD_LIBRARY_PATH=$stage/usr/$libdir "$stage/usr/bin/norv_secvid_tool" init-hw) || fail "installed tool: $out"
[ "$out" = "status=0" ] || fail "installed tool printed: $out"
unset PKG_CONFIG_LIBDIR PKG_CONFIG_SYSROOT_DIR

# The same build, configured for /usr, installed elsewhere at install time:
# the programs carry the RUNPATH that the /usr install left out, relative
# to their location, so the tree also runs after it has been moved.
elsewhere=$work/elsewhere
cmake --install "$build" --prefix "$elsewhere" >/dev/null
[ -f "$elsewhere/lib/udev/rules.d/60-norv-secvid-heaps.rules" ] || fail "the udev rule did not follow --prefix"
check_runs_here "$elsewhere"
echo "install-test: /usr build, --prefix $elsewhere: tool and daemon run without LD_LIBRARY_PATH"
mv "$elsewhere" "$work/moved-tree"
check_runs_here "$work/moved-tree"
echo "install-test: that tree moved to $work/moved-tree: tool and daemon run without LD_LIBRARY_PATH"

# ---- OP-TEE's client without a pkg-config file -----------------------------
# Laid out as Debian's optee-client-dev: tee_client_api.h in a header folder,
# libteec.so -> libteec.so.2 in a library folder, no teec.pc or libteec.pc.
# The library is a link stub (tests/install/teec_link_stub.c); the programs
# built against it run on the staged simulator's libteec.so.2, whose ABI is
# the same. The product is built with NORV_SECVID_TEE=optee against it and
# installed to a prefix of its own.
teec=$work/optee-client
mkdir -p "$teec/include" "$teec/lib"
cp "$src/sim/tee/include/tee_client_api.h" "$src/sim/tee/include/tee_client_api_extensions.h" "$teec/include/"
cc -std=c11 -Wall -Wextra -Werror -shared -fPIC -I"$teec/include" -Wl,-soname,libteec.so.2 \
  "$src/tests/install/teec_link_stub.c" -o "$teec/lib/libteec.so.2"
ln -s libteec.so.2 "$teec/lib/libteec.so"
optee=$work/optee-prefix
cmake -S . -B "$work/build-optee" -DNORV_SECVID_TEE=optee -DBUILD_TESTING=OFF \
  -DCMAKE_PREFIX_PATH="$teec" -DCMAKE_INSTALL_PREFIX="$optee" >"$work/optee.log" ||
  fail "configure against $teec failed: $(cat "$work/optee.log")"
grep -qF -- "-- TEE client: OP-TEE libteec $teec/lib/libteec.so (soname libteec.so.2; header $teec/include/tee_client_api.h, no pkg-config file)" \
  "$work/optee.log" || fail "configure did not take $teec: $(grep 'TEE client' "$work/optee.log")"
cmake --build "$work/build-optee" -j"$jobs" >/dev/null
cmake --install "$work/build-optee" >/dev/null
optee_libdir=$optee/$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$work/build-optee/CMakeCache.txt")
[ ! -e "$optee_libdir/libteec.so.2" ] || fail "a libteec was installed with NORV_SECVID_TEE=optee"

# pkg-config: the client's folders come from norv_secvid_ca.pc itself.
export PKG_CONFIG_LIBDIR=$optee_libdir/pkgconfig
! grep -q '^Requires' "$PKG_CONFIG_LIBDIR/norv_secvid_ca.pc" || fail "norv_secvid_ca.pc requires a module: $(grep '^Requires' "$PKG_CONFIG_LIBDIR/norv_secvid_ca.pc")"
flags=$(pkg-config --cflags --libs norv_secvid_ca) || fail "pkg-config cannot resolve norv_secvid_ca without teec.pc"
case "$flags" in *"-I$teec/include"*) ;; *) fail "pkg-config flags lack the client's header folder: $flags" ;; esac
case "$flags" in *"-lnorv_secvid_ca"*"-L$teec/lib -lteec"*) ;; *) fail "pkg-config flags lack the client's library: $flags" ;; esac
cc -std=c11 -Wall -Wextra -Werror "$src/tests/install/consumer.c" $flags -o "$work/consumer-optee-pkgconfig"
run_consumer "$work/consumer-optee-pkgconfig" "no teec.pc, pkg-config" "$optee_libdir"

# find_package, told only where the package is: the config file finds the
# client through each of its ways (here a libteec.pc, as optee_client 4.0
# and 4.1 install, or the folders the library was built against).
mkdir -p "$work/libteec-pc"
printf 'Name: libteec\nDescription: OP-TEE client\nVersion: 4.1.0\nLibs: -L%s -lteec\nCflags: -I%s\n' \
  "$teec/lib" "$teec/include" >"$work/libteec-pc/libteec.pc"
for way in "pkg-config libteec 4.1.0" "$teec/lib/libteec.so, header $teec/include/tee_client_api.h, no pkg-config file"; do
  pc_dirs=$PKG_CONFIG_LIBDIR
  case "$way" in pkg-config*) pc_dirs=$pc_dirs:$work/libteec-pc ;; esac
  rm -rf "$work/consumer-optee-cmake"
  out=$(PKG_CONFIG_LIBDIR=$pc_dirs cmake -S "$src/tests/install" -B "$work/consumer-optee-cmake" \
        -DCMAKE_PREFIX_PATH="$optee" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror") || fail "find_package ($way) failed: $out"
  grep -qF -- "-- norv_secvid_ca: TEE client $way" <<<"$out" ||
    fail "find_package did not take the client as '$way': $(grep 'TEE client' <<<"$out")"
  cmake --build "$work/consumer-optee-cmake" >/dev/null
  run_consumer "$work/consumer-optee-cmake/consumer" "no teec.pc, find_package (${way%%,*})" "$optee_libdir"
done
# Nowhere to be found (headers and libraries looked for below an empty
# root, whatever the build machine has): find_package says what is missing.
mkdir -p "$work/empty-root"
if out=$(cmake -S "$src/tests/install" -B "$work/consumer-optee-none" -DCMAKE_PREFIX_PATH="$optee" \
         -DCMAKE_FIND_ROOT_PATH="$work/empty-root" -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
         -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY 2>&1); then
  fail "find_package succeeded without a TEE client"
fi
grep -q "norv_secvid_ca needs OP-TEE's client library" <<<"$out" || fail "find_package without a TEE client said: $out"
unset PKG_CONFIG_LIBDIR
echo "install-test: no TEE client: find_package stops and says so"

# ---- A prefix outside the system's library directories ---------------------
# The default backend (auto: the simulated TEE on a machine without OP-TEE's
# client of its own architecture), which installs the simulator with it.
opt=$work/opt
cmake -S . -B "$build" -DNORV_SECVID_TEE=auto -DCMAKE_INSTALL_PREFIX="$opt" >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null
cmake --install "$build" >/dev/null
# GNUInstallDirs picks the libdir again for this prefix (no multiarch outside /usr).
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
echo "install-test: $opt: libdir $libdir"
unset LD_LIBRARY_PATH
[ "$(readelf -d "$opt/bin/norv_secvid_tool" | sed -n 's/.*RUNPATH.*\[\(.*\)\]/\1/p')" = "\$ORIGIN/../$libdir" ] ||
  fail "tool's RUNPATH: $(readelf -d "$opt/bin/norv_secvid_tool" | grep PATH)"
[ "$(readelf -d "$opt/$libdir/libnorv_secvid_ca.so.1" | sed -n 's/.*RUNPATH.*\[\(.*\)\]/\1/p')" = "\$ORIGIN" ] ||
  fail "library's RUNPATH: $(readelf -d "$opt/$libdir/libnorv_secvid_ca.so.1" | grep PATH)"
check_runs_here "$opt"
echo "install-test: $opt: tool and daemon run without LD_LIBRARY_PATH"

# Clients: pkg-config's libdir as their RUNPATH; CMake gives a find_package
# client its build-tree RUNPATH by itself.
libdir_pc=$(PKG_CONFIG_LIBDIR=$opt/$libdir/pkgconfig pkg-config --variable=libdir norv_secvid_ca)
flags=$(PKG_CONFIG_LIBDIR=$opt/$libdir/pkgconfig pkg-config --cflags --libs norv_secvid_ca)
cc -std=c11 -Wall -Wextra -Werror "$src/tests/install/consumer.c" $flags -Wl,-rpath,"$libdir_pc" -o "$work/consumer-opt"
cmake -S "$src/tests/install" -B "$work/consumer-opt-cmake" -DCMAKE_PREFIX_PATH="$opt" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$work/consumer-opt-cmake" >/dev/null
for consumer in "$work/consumer-opt" "$work/consumer-opt-cmake/consumer"; do
  out=$("$consumer") || fail "$consumer: $out"
  [ "$out" = "consumer: init-hw result 0 status 0" ] || fail "$consumer printed: $out"
  ldd "$consumer" | grep -q "libteec.so.2 => $opt/$libdir/" || fail "$consumer does not run on $opt's libteec.so.2"
done
echo "install-test: $opt: clients run without LD_LIBRARY_PATH"

# The relative RUNPATH moves with the files: another prefix at install time.
moved=$work/moved
cmake --install "$build" --prefix "$moved" >/dev/null
[ "$(PKG_CONFIG_LIBDIR=$moved/$libdir/pkgconfig pkg-config --variable=prefix norv_secvid_ca)" = "$moved" ] ||
  fail "norv_secvid_ca.pc does not follow --prefix"
check_runs_here "$moved"
echo "install-test: --prefix $moved: tool and daemon run without LD_LIBRARY_PATH"

# uninstall removes what the last install wrote.
cmake --build "$build" --target uninstall >/dev/null
left=$(find "$moved" ! -type d)
[ -z "$left" ] || fail "uninstall left: $left"
echo "install-test: uninstall removed every file"

# ---- The simulated TEE's build installed without the simulator ---------------
# Configure says in one line what the installed programs need; the .pc
# names no module that is not installed, so it resolves.
out=$(cmake -S . -B "$build" -DNORV_SECVID_INSTALL_SIM=OFF 2>&1) || fail "configure failed: $out"
grep -qF "NORV_SECVID_INSTALL_SIM=OFF: the installed programs need OP-TEE's libteec.so.2 at run time" <<<"$out" ||
  fail "configure did not warn: $out"
cmake --build "$build" -j"$jobs" >/dev/null
nosim=$work/nosim
cmake --install "$build" --prefix "$nosim" >/dev/null
[ ! -e "$nosim/$libdir/libteec.so.2" ] || fail "the simulator was installed with NORV_SECVID_INSTALL_SIM=OFF"
flags=$(PKG_CONFIG_LIBDIR=$nosim/$libdir/pkgconfig pkg-config --libs norv_secvid_ca) ||
  fail "pkg-config cannot resolve norv_secvid_ca without the simulator"
[ "${flags% }" = "-L$nosim/$libdir -lnorv_secvid_ca -lteec" ] || fail "pkg-config flags without the simulator: $flags"
echo "install-test: NORV_SECVID_INSTALL_SIM=OFF: configure warns, pkg-config gives $flags"
echo "install-test: ok"
