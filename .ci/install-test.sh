#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Install test: a product build (BUILD_TESTING=OFF, GoogleTest made
# unfindable) installed as a board image build installs it (prefix /usr into
# a staging root with DESTDIR), its layout checked (nothing of OP-TEE's
# client and nothing of the simulator among the files, no RUNPATH anywhere,
# the udev rule in udev's directory and accepted by udevadm). The same build
# installed with `cmake --install --prefix <dir>` and that tree moved
# elsewhere: the tool and the daemon run without LD_LIBRARY_PATH, on OP-TEE's
# libteec, over the build tree's simulated platform (norv_sim_sandbox_run
# --preload; the platform is never installed).
# Then the build configured for a prefix outside the system's library
# directories, as a developer installs it: a small C client built against
# the installed package through pkg-config and through find_package (OP-TEE's
# client found without any pkg-config file, as Debian's optee-client-dev
# installs it, and through a libteec.pc as optee_client 4.0 and 4.1 install
# it) runs without LD_LIBRARY_PATH, and the README's C example compiles;
# another --prefix, whose pkg-config files follow it; `uninstall` removes
# every installed file. Last, configure and find_package without any OP-TEE
# client: both stop and say how to get one.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=${NORV_BUILD_DIR:-build-install}
jobs=${NORV_BUILD_JOBS:-$(nproc)}
work=$(mktemp -d /tmp/norv-install.XXXXXX)
trap 'rm -rf "$work"' EXIT

fail() { echo "install-test: $*" >&2; exit 1; }

cmake -S . -B "$build" -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_INSTALL_PREFIX=/usr \
  >"$work/configure.log" 2>&1 || fail "configure failed: $(cat "$work/configure.log")"
teec_lib=$(sed -n 's/^-- TEE client: OP-TEE libteec \([^ ]*\) .*/\1/p' "$work/configure.log")
[ -f "$teec_lib" ] || fail "configure named no OP-TEE libteec: $(grep 'TEE client' "$work/configure.log")"
teec=$(cd "$(dirname "$teec_lib")/.." && pwd)
cmake --build "$build" -j"$jobs" >/dev/null
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
[ -n "$libdir" ] || fail "no CMAKE_INSTALL_LIBDIR in the cache"
runner=$(cd "$build" && pwd)/sim/kernel/norv_sim_sandbox_run
echo "install-test: libdir $libdir; OP-TEE's client $teec_lib"

# Every installed program and library loads our libraries from <prefix>
# and OP-TEE's libteec from where the build found it, with no
# LD_LIBRARY_PATH; the tool and the daemon run on the simulated platform.
check_runs_here() {  # <prefix>
  local f deps loaded
  for f in "$1/$libdir"/libnorv_secvid_ca.so.1.0.0 "$1"/sbin/norv_secvid_daemon "$1"/bin/norv_secvid_tool; do
    deps=$(ldd "$f" 2>&1) || fail "ldd $f: $deps"
    ! grep -q 'not found' <<<"$deps" || fail "$f does not find its libraries: $deps"
    loaded=$(sed -n 's/.*libteec\.so\.[0-9]* => \([^ ]*\) .*/\1/p' <<<"$deps")
    [ -n "$loaded" ] && [ "$(realpath "$loaded")" = "$(realpath "$teec_lib")" ] ||
      fail "$f does not load OP-TEE's $(realpath "$teec_lib"): $deps"
    case $f in */libnorv_secvid_ca.so.1.0.0) continue ;; esac
    loaded=$(sed -n 's/.*libnorv_secvid_ca\.so\.1 => \([^ ]*\) .*/\1/p' <<<"$deps")
    [ "$(realpath "$loaded")" = "$(realpath "$1/$libdir/libnorv_secvid_ca.so.1")" ] ||
      fail "$f does not load $1's libnorv_secvid_ca: $deps"
  done
  out=$("$runner" --preload "$1/bin/norv_secvid_tool" init-hw) || fail "tool under $1: $out"
  [ "$out" = "status=0" ] || fail "tool under $1 printed: $out"
  # The daemon starts (inside the simulator's sandbox) and ends with 0 on SIGTERM.
  timeout --preserve-status -s TERM 2 "$runner" --preload "$1/sbin/norv_secvid_daemon" >/dev/null ||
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
  usr/share/man/man8/norv_secvid_tool.8 usr/share/man/man8/norv_secvid_daemon.8; do
  [ -e "$stage/$f" ] || fail "missing $f"
done
# OP-TEE's client is the system's; the simulated platform stays in the build tree.
foreign=$(find "$stage" -name 'libteec*' -o -name 'teec.pc' -o -name 'libteec.pc' -o -name 'tee_client_api*.h' \
  -o -name '*norv_sim*')
[ -z "$foreign" ] || fail "installed what is not the project's product: $foreign"
# The udev rule goes to udev's own directory, wherever the prefix is.
udev_rules=$(pkg-config --variable=udevdir udev 2>/dev/null || echo /usr/lib/udev)/rules.d
rule=$stage$udev_rules/60-norv-secvid-heaps.rules
[ -f "$rule" ] || fail "the udev rule is not in $udev_rules: $(find "$stage" -name '*.rules')"
outside=$(find "$stage" -mindepth 1 -maxdepth 1 ! -name usr ! -name "$(cut -d/ -f2 <<<"$udev_rules")")
[ -z "$outside" ] || fail "files installed outside the prefix: $outside"
check_udev_rule "$rule"
# The line for /dev/tee* that the rule file carries as a comment (Debian 12
# ships no rule for it) is a rule udevadm accepts, and the docs give it
# exactly (the tool's remedy is checked by its own tests).
tee_rule=$work/60-norv-secvid-tee.rules
sed -n 's/^# \(KERNEL=="tee\[0-9\]\*".*\)$/\1/p' "$src/udev/60-norv-secvid-heaps.rules" >"$tee_rule"
[ "$(wc -l <"$tee_rule")" -eq 1 ] || fail "the rule file does not carry one /dev/tee* line: $(cat "$tee_rule")"
check_udev_rule "$tee_rule"
for doc in docs/building-for-a-board.md docs/man/norv_secvid_tool.8; do
  grep -qF "echo '$(cat "$tee_rule")'" "$src/$doc" || fail "$doc does not give the /dev/tee* line $(cat "$tee_rule")"
done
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

# The same build, configured for /usr, installed elsewhere at install time:
# the programs carry the RUNPATH that the /usr install left out, relative
# to their location, so the tree also runs after it has been moved.
elsewhere=$work/elsewhere
cmake --install "$build" --prefix "$elsewhere" >/dev/null
[ -f "$elsewhere/lib/udev/rules.d/60-norv-secvid-heaps.rules" ] || fail "the udev rule did not follow --prefix"
grep -qx "ExecStart=/usr/bin/stdbuf -oL $elsewhere/sbin/norv_secvid_daemon" \
  "$elsewhere/lib/systemd/system/norv_secvid_daemon.service" ||
  fail "the unit's ExecStart did not follow --prefix: $(grep ExecStart= "$elsewhere/lib/systemd/system/norv_secvid_daemon.service")"
check_runs_here "$elsewhere"
echo "install-test: /usr build, --prefix $elsewhere: tool and daemon run without LD_LIBRARY_PATH, the unit starts $elsewhere/sbin/norv_secvid_daemon"
mv "$elsewhere" "$work/moved-tree"
check_runs_here "$work/moved-tree"
echo "install-test: that tree moved to $work/moved-tree: tool and daemon run without LD_LIBRARY_PATH"
# Clients still build against the moved tree: its .pc and its CMake package
# find their files relative to where they are now.
moved_tree=$work/moved-tree
flags=$(PKG_CONFIG_LIBDIR=$moved_tree/$libdir/pkgconfig pkg-config --cflags --libs norv_secvid_ca) ||
  fail "pkg-config cannot resolve the moved tree's norv_secvid_ca"
! grep -q "$elsewhere" <<<"$flags" || fail "the moved tree's .pc names where it was: $flags"
cc -std=c11 -Wall -Wextra -Werror "$src/tests/install/consumer.c" $flags -o "$work/consumer-moved-pkgconfig"
out=$(cmake -S "$src/tests/install" -B "$work/consumer-moved-cmake" -DCMAKE_PREFIX_PATH="$moved_tree" \
      -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" 2>&1) || fail "find_package in the moved tree failed: $out"
cmake --build "$work/consumer-moved-cmake" >/dev/null
for consumer in "$work/consumer-moved-pkgconfig" "$work/consumer-moved-cmake/consumer"; do
  out=$(LD_LIBRARY_PATH=$moved_tree/$libdir:$teec/lib "$runner" --preload "$consumer") || fail "$consumer: $out"
  [ "$out" = "consumer: init-hw result 0 status 0" ] || fail "$consumer printed: $out"
done
echo "install-test: that tree moved: a pkg-config and a find_package client build against it and run"

# ---- A prefix outside the system's library directories ---------------------
opt=$work/opt
cmake -S . -B "$build" -DCMAKE_INSTALL_PREFIX="$opt" >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null
cmake --install "$build" >/dev/null
# GNUInstallDirs picks the libdir again for this prefix (no multiarch outside /usr).
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
echo "install-test: $opt: libdir $libdir"
unset LD_LIBRARY_PATH
# Relative to the files first; then OP-TEE's libteec where it is not in a
# system directory (the one tools/setup/install-deps.sh built).
teec_rpath=
case "$(dirname "$teec_lib")" in /usr/lib*|/lib*) ;; *) teec_rpath=":$(dirname "$teec_lib")" ;; esac
[ "$(readelf -d "$opt/bin/norv_secvid_tool" | sed -n 's/.*RUNPATH.*\[\(.*\)\]/\1/p')" = "\$ORIGIN/../$libdir$teec_rpath" ] ||
  fail "tool's RUNPATH: $(readelf -d "$opt/bin/norv_secvid_tool" | grep PATH)"
[ "$(readelf -d "$opt/$libdir/libnorv_secvid_ca.so.1" | sed -n 's/.*RUNPATH.*\[\(.*\)\]/\1/p')" = "\$ORIGIN$teec_rpath" ] ||
  fail "library's RUNPATH: $(readelf -d "$opt/$libdir/libnorv_secvid_ca.so.1" | grep PATH)"
check_runs_here "$opt"
echo "install-test: $opt: tool and daemon run without LD_LIBRARY_PATH"

run_consumer() {  # <binary> <how>
  local out
  out=$("$runner" --preload "$1") || fail "$2 consumer failed: $out"
  [ "$out" = "consumer: init-hw result 0 status 0" ] || fail "$2 consumer printed: $out"
  ldd "$1" | grep -q "libnorv_secvid_ca.so.1 => $opt/$libdir/" || fail "$2 consumer does not run on $opt's library"
  [ "$(realpath "$(ldd "$1" | sed -n 's/.*libteec\.so\.[0-9]* => \([^ ]*\) .*/\1/p')")" = "$(realpath "$teec_lib")" ] ||
    fail "$2 consumer does not run on OP-TEE's $teec_lib: $(ldd "$1")"
  echo "install-test: $2: $out"
}

# pkg-config: OP-TEE's client has no .pc here, so the client's folders come
# from norv_secvid_ca.pc itself; pkg-config's libdir as the RUNPATH.
export PKG_CONFIG_LIBDIR=$opt/$libdir/pkgconfig
if [ -e "$teec/lib/pkgconfig/teec.pc" ] || grep -q '^Requires' "$PKG_CONFIG_LIBDIR/norv_secvid_ca.pc"; then
  fail "expected OP-TEE's client without a pkg-config file: $(grep '^Requires' "$PKG_CONFIG_LIBDIR/norv_secvid_ca.pc")"
fi
flags=$(pkg-config --cflags --libs norv_secvid_ca) || fail "pkg-config cannot resolve norv_secvid_ca"
case "$flags" in *"-I$teec/include"*) ;; *) fail "pkg-config flags lack the client's header folder: $flags" ;; esac
case "$flags" in *"-lnorv_secvid_ca"*"-L$teec/lib -lteec"*) ;; *) fail "pkg-config flags lack the client's library: $flags" ;; esac
libdir_pc=$(pkg-config --variable=libdir norv_secvid_ca)
cc -std=c11 -Wall -Wextra -Werror "$src/tests/install/consumer.c" $flags -Wl,-rpath,"$libdir_pc:$teec/lib" \
  -o "$work/consumer-pkgconfig"
run_consumer "$work/consumer-pkgconfig" "pkg-config"
# The README's example compiles as given, against the installed package.
sed -n '/^## Using the library/,/^## /p' "$src/README.md" | sed -n '/^```c$/,/^```$/p' | sed '1d;$d' >"$work/readme-example.c"
[ -s "$work/readme-example.c" ] || fail "no C example in README.md"
cc -std=c11 -Wall -Wextra -Werror -c "$work/readme-example.c" $flags -o "$work/readme-example.o" ||
  fail "the README's example does not compile"
echo "install-test: the README's example compiles"

# find_package, told only where the package is: the config file finds the
# client through each of its ways (a libteec.pc, as optee_client 4.0 and 4.1
# install, or the folders the library was built against); CMake gives the
# client its build-tree RUNPATH by itself.
mkdir -p "$work/libteec-pc"
printf 'Name: libteec\nDescription: OP-TEE client\nVersion: 4.1.0\nLibs: -L%s -lteec\nCflags: -I%s\n' \
  "$teec/lib" "$teec/include" >"$work/libteec-pc/libteec.pc"
for way in "pkg-config libteec 4.1.0" "$teec_lib, header $teec/include/tee_client_api.h, no pkg-config file"; do
  pc_dirs=$PKG_CONFIG_LIBDIR
  case "$way" in pkg-config*) pc_dirs=$pc_dirs:$work/libteec-pc ;; esac
  rm -rf "$work/consumer-cmake"
  out=$(PKG_CONFIG_LIBDIR=$pc_dirs cmake -S "$src/tests/install" -B "$work/consumer-cmake" \
        -DCMAKE_PREFIX_PATH="$opt" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror") || fail "find_package ($way) failed: $out"
  grep -qF -- "-- norv_secvid_ca: TEE client $way" <<<"$out" ||
    fail "find_package did not take the client as '$way': $(grep 'TEE client' <<<"$out")"
  cmake --build "$work/consumer-cmake" >/dev/null
  run_consumer "$work/consumer-cmake/consumer" "find_package (${way%%,*})"
done

# Nowhere to be found (headers and libraries looked for below an empty
# root, whatever the build machine has): find_package says what is missing,
# and so does configuring the project itself.
mkdir -p "$work/empty-root"
no_client=(-DCMAKE_FIND_ROOT_PATH="$work/empty-root" -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY
           -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY)
if out=$(PKG_CONFIG_LIBDIR=$work/empty-root cmake -S "$src/tests/install" -B "$work/consumer-none" \
         -DCMAKE_PREFIX_PATH="$opt" "${no_client[@]}" 2>&1); then
  fail "find_package succeeded without a TEE client"
fi
grep -q "norv_secvid_ca needs OP-TEE's client library" <<<"$out" || fail "find_package without a TEE client said: $out"
if out=$(PKG_CONFIG_LIBDIR=$work/empty-root cmake -S . -B "$work/build-none" "${no_client[@]}" 2>&1); then
  fail "configure succeeded without a TEE client"
fi
grep -q "Run tools/setup/install-deps.sh" <<<"$out" || fail "configure without a TEE client said: $out"
unset PKG_CONFIG_LIBDIR
echo "install-test: no TEE client: find_package and configure stop and say so"

# The relative RUNPATH moves with the files: another prefix at install time.
moved=$work/moved
cmake --install "$build" --prefix "$moved" >/dev/null
[ "$(realpath "$(PKG_CONFIG_LIBDIR=$moved/$libdir/pkgconfig pkg-config --variable=prefix norv_secvid_ca)")" = "$moved" ] ||
  fail "norv_secvid_ca.pc does not follow --prefix"
check_runs_here "$moved"
echo "install-test: --prefix $moved: tool and daemon run without LD_LIBRARY_PATH"

# uninstall removes what the last install wrote.
cmake --build "$build" --target uninstall >/dev/null
left=$(find "$moved" ! -type d)
[ -z "$left" ] || fail "uninstall left: $left"
echo "install-test: uninstall removed every file"
echo "install-test: ok"
