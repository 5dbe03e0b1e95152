#!/usr/bin/env bash
# Install test: a product build (BUILD_TESTING=OFF, GoogleTest made
# unfindable) installed as a board image build installs it (prefix /usr into
# a staging root with DESTDIR), its layout checked, then a small C client
# built against the staged package through pkg-config and through
# find_package and run on the installed simulated TEE. A second install with
# --prefix checks that the pkg-config files follow the prefix installed into.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=${NORV_BUILD_DIR:-build-install}
work=$(mktemp -d /tmp/norv-install.XXXXXX)
trap 'rm -rf "$work"' EXIT

fail() { echo "install-test: $*" >&2; exit 1; }

cmake -S . -B "$build" -DNORV_SECVID_TEE=sim -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DNORV_SECVID_INSTALL_SIM=ON -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
[ -n "$libdir" ] || fail "no CMAKE_INSTALL_LIBDIR in the cache"
echo "install-test: libdir $libdir"

# ---- Staging root ------------------------------------------------------------
stage=$work/stage
DESTDIR=$stage cmake --install "$build" >/dev/null
for f in \
  usr/$libdir/libnorv_secvid_ca.so.1.0.0 usr/$libdir/libnorv_secvid_ca.so.1 usr/$libdir/libnorv_secvid_ca.so \
  usr/include/norv_secvid_ca.h usr/sbin/norv_secvid_daemon usr/bin/norv_secvid_tool \
  usr/$libdir/pkgconfig/norv_secvid_ca.pc \
  usr/$libdir/cmake/norv_secvid_ca/norv_secvid_caConfig.cmake \
  usr/$libdir/cmake/norv_secvid_ca/norv_secvid_caConfigVersion.cmake \
  usr/$libdir/cmake/norv_secvid_ca/norv_secvid_caTargets.cmake \
  usr/lib/systemd/system/norv_secvid_daemon.service \
  usr/$libdir/libteec.so.2 usr/$libdir/pkgconfig/teec.pc usr/include/tee_client_api.h \
  usr/include/tee_client_api_extensions.h; do
  [ -e "$stage/$f" ] || fail "missing $f"
done
[ "$(ls -A "$stage")" = usr ] || fail "files installed outside the prefix: $(ls -A "$stage")"
soname=$(readelf -d "$stage/usr/$libdir/libnorv_secvid_ca.so.1.0.0" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ "$soname" = libnorv_secvid_ca.so.1 ] || fail "soname is '$soname'"
if [ "$libdir" != lib ]; then
  # With a multiarch or lib64 libdir nothing of ours belongs directly in lib/.
  stray=$(find "$stage/usr/lib" -maxdepth 1 -type f)
  [ -z "$stray" ] || fail "files in usr/lib instead of usr/$libdir: $stray"
fi
grep -qx 'ExecStart=/usr/bin/stdbuf -oL /usr/sbin/norv_secvid_daemon' \
  "$stage/usr/lib/systemd/system/norv_secvid_daemon.service" || fail "unit does not start /usr/sbin/norv_secvid_daemon"

run_consumer() {  # <binary> <how>
  local out
  out=$(LD_LIBRARY_PATH=$stage/usr/$libdir "$1") || fail "$2 consumer failed: $out"
  [ "$out" = "consumer: init-hw result 0 status 0" ] || fail "$2 consumer printed: $out"
  LD_LIBRARY_PATH=$stage/usr/$libdir ldd "$1" | grep -q "libteec.so.2 => $stage/usr/$libdir/" ||
    fail "$2 consumer does not run on the staged libteec.so.2"
  echo "install-test: $2: $out"
}

# The staging root is a sysroot to pkg-config, as in a Yocto or Buildroot build.
export PKG_CONFIG_LIBDIR=$stage/usr/$libdir/pkgconfig PKG_CONFIG_SYSROOT_DIR=$stage
flags=$(pkg-config --cflags --libs norv_secvid_ca) || fail "pkg-config cannot resolve norv_secvid_ca"
case "$flags" in *"-L$stage/usr/$libdir"*"-lnorv_secvid_ca"*"-lteec"*) ;; *) fail "pkg-config flags: $flags" ;; esac
cc -std=c11 -Wall -Wextra -Werror "$src/tests/install/consumer.c" $flags -o "$work/consumer-pkgconfig"
run_consumer "$work/consumer-pkgconfig" pkg-config

cmake -S "$src/tests/install" -B "$work/consumer-cmake" -DCMAKE_PREFIX_PATH="$stage/usr" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$work/consumer-cmake" >/dev/null
run_consumer "$work/consumer-cmake/consumer" find_package

out=$(LD_LIBRARY_PATH=$stage/usr/$libdir "$stage/usr/bin/norv_secvid_tool" init-hw) || fail "installed tool: $out"
[ "$out" = "status=0" ] || fail "installed tool printed: $out"
unset PKG_CONFIG_LIBDIR PKG_CONFIG_SYSROOT_DIR

# ---- Another prefix at install time ------------------------------------------
opt=$work/opt
cmake --install "$build" --prefix "$opt" >/dev/null
[ "$(PKG_CONFIG_LIBDIR=$opt/$libdir/pkgconfig pkg-config --variable=prefix norv_secvid_ca)" = "$opt" ] ||
  fail "norv_secvid_ca.pc does not follow --prefix"
flags=$(PKG_CONFIG_LIBDIR=$opt/$libdir/pkgconfig pkg-config --cflags --libs norv_secvid_ca)
cc -std=c11 -Wall -Wextra -Werror "$src/tests/install/consumer.c" $flags -o "$work/consumer-opt"
out=$(LD_LIBRARY_PATH=$opt/$libdir "$work/consumer-opt") || fail "--prefix consumer: $out"
echo "install-test: --prefix: $out"
echo "install-test: ok"
