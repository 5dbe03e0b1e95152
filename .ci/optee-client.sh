#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Runs the test suite on OP-TEE's real client library, both generations of it
# that Debian ships for arm64:
#   bookworm  optee-client 3.19  libteec.so.1  (48-byte TEEC_SharedMemory)
#   trixie    optee-client 4.5   libteec.so.2  (56 bytes)
# Each is fetched with apt-get under a private sources list, state and cache
# directory given on the command line (the machine's apt configuration and
# its installed packages stay as they are), unpacked with dpkg-deb -x, and
# found by a cross build without a pkg-config file, as Debian installs it. The tests run under qemu-aarch64-static,
# where libteec talks to the simulated TEE driver (/dev/tee0 in the
# simulator's preload) with the simulated trusted application behind it.
# Prints, per suite, the libteec it ran with.
#
# The whole suite of each build runs with the driver's default capabilities
# (REG_MEM: temporary references registered in place); the library's, the
# tool's and the daemon's suites run once more without REG_MEM (SHM_ALLOC,
# mmap and a copy), as older or statically configured OP-TEE kernels offer.
# Nothing is excluded here.
#
# NORV_OPTEE_CLIENTS picks the generations ("bookworm trixie"),
# NORV_DEBIAN_MIRROR the archive. Installs what it needs (cross compiler,
# qemu-user, the arm64 OpenSSL and GoogleTest after adding the arm64
# architecture to dpkg).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
host_build=${NORV_CROSS_HOST_BUILD:-build-aarch64-host}
build=${NORV_BUILD_DIR:-build-optee}
mirror=${NORV_DEBIAN_MIRROR:-http://deb.debian.org/debian}
sysroot=/usr/aarch64-linux-gnu
jobs=${NORV_JOBS:-$(nproc)}

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=()
for p in g++-aarch64-linux-gnu qemu-user-static cmake pkg-config file binutils-aarch64-linux-gnu \
         libssl-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64; do
  installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then "${sudo[@]}" dpkg --add-architecture arm64; fi
  echo "optee-client: installing ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# ---- The build machine's sandbox runner (shared with .ci/cross-aarch64.sh) ---
cmake -S . -B "$host_build" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$host_build" -j"$jobs" --target norv_sim_sandbox_run >/dev/null
runner=$(cd "$host_build" && pwd)/sim/kernel/norv_sim_sandbox_run

# ---- OP-TEE's client of one Debian release, unpacked -------------------------
fetch_client() {  # <suite> <dir> <packages...>
  local suite=$1 dir=$2 deb
  shift 2
  local apt=$dir/apt
  rm -rf "$dir"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$dir/debs" "$dir/root"
  echo "deb [arch=arm64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $suite main" \
    >"$apt/sources.list"
  : >"$apt/status"
  local opts=(-qq -o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=/nonexistent
              -o Dir::State="$apt" -o Dir::State::Lists="$apt/lists" -o Dir::State::Status="$apt/status"
              -o Dir::Cache="$apt/cache" -o APT::Architecture=arm64 -o APT::Architectures::=arm64
              -o APT::Sandbox::User=root)
  if ! apt-get "${opts[@]}" update >"$dir/apt.log" 2>&1 ||
     ! (cd "$dir/debs" && apt-get "${opts[@]}" download "$@") >>"$dir/apt.log" 2>&1; then
    echo "optee-client: $mirror cannot serve Debian $suite's arm64 $* (apt-get: $(grep -m1 -E '^(E|W):' "$dir/apt.log" || echo 'no message'))" >&2
    return 1
  fi
  for deb in "$dir"/debs/*.deb; do dpkg-deb -x "$deb" "$dir/root"; done
}

# ---- Which libteec each suite runs with ---------------------------------------
# The loader's own answer, under the same emulator and library path as the tests.
qemu=(qemu-aarch64-static -L "$sysroot" -E LD_LIBRARY_PATH=/lib)
libteec_of() {  # <program>: "libteec.so.N => /path"
  "${qemu[@]}" -E LD_TRACE_LOADED_OBJECTS=1 "$1" | grep -o 'libteec\.so[^ ]* => [^ ]*' || echo "no libteec"
}
show() {  # <build> <expected soname> <expected file> <suite> <programs...>
  local dir=$1 soname=$2 file=$3 suite=$4 p line
  shift 4
  for p in "$@"; do
    line=$(libteec_of "$dir/$p")
    echo "optee-client: $suite: $(basename "$p") runs with $line ($(readlink -f "${line##* => }"))"
    if [ "${line%% *}" != "$soname" ] || [ "$(readlink -f "${line##* => }")" != "$file" ]; then
      echo "optee-client: $suite does not run on $file" >&2
      return 1
    fi
  done
}

# ---- One generation: fetch, build, the driver's view, the suites --------------
run_client() {  # <suite> <soname> <packages...>
  local suite=$1 soname=$2
  shift 2
  local dir=$build-$suite client
  client=$(mkdir -p "$build-clients" && cd "$build-clients" && pwd)/$suite
  fetch_client "$suite" "$client" "$@" || return 1
  local lib=$client/root/usr/lib/aarch64-linux-gnu
  local file
  file=$(readlink -f "$lib/$soname")
  [ -f "$file" ] || { echo "optee-client: Debian $suite's packages hold no $soname" >&2; return 1; }

  mkdir -p "$dir"
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchain-aarch64-linux-gnu.cmake" \
    -DNORV_TEEC_INCLUDE_DIR="$client/root/usr/include" -DNORV_TEEC_LIBRARY="$lib/libteec.so" \
    -DNORV_SECVID_CROSS_RUNNER="$runner" -DNORV_SECVID_BUILD_BENCH=OFF >"$dir/configure.log" ||
    { tail -30 "$dir/configure.log"; return 1; }
  grep 'TEE client' "$dir/configure.log" | sed "s/^/optee-client: $suite: /"
  cmake --build "$dir" -j"$jobs" >"$dir/build.log" || { tail -50 "$dir/build.log"; return 1; }
  echo "optee-client: $suite: built against $(basename "$client"/debs/libteec*.deb .deb)"

  # The real library at work: the tool's init-hw as the driver sees it
  # (OP-TEE's libteec opens /dev/tee0 and issues VERSION, OPEN_SESSION,
  # INVOKE, CLOSE_SESSION).
  local trace
  trace=$(mktemp /tmp/norv-optee-trace.XXXXXX)
  "$runner" "${qemu[@]}" -E LD_PRELOAD="$PWD/$dir/sim/kernel/libnorv_sim_preload.so" -E NORV_SIM_TEE_TRACE="$trace" \
    "$dir/tools/norv_secvid_tool" init-hw
  sed "s/^/optee-client: $suite: driver trace: /" "$trace"
  if ! grep -q '^initialize ctx=1 name=/dev/tee0 result=0x0$' "$trace"; then
    echo "optee-client: $suite: init-hw did not go through the simulated TEE driver" >&2
    rm -f "$trace"
    return 1
  fi
  rm -f "$trace"

  local status=0 caps i
  local -a suites=("library (lib_session_test, lib_buffers_test)" tests/lib "tests/lib/lib_session_test tests/lib/lib_buffers_test"
                   "tool (tool_commands_test)" tests/tools tools/norv_secvid_tool
                   "daemon (norv_daemon_e2e_test)" tests/daemon daemon/norv_secvid_daemon)
  for ((i = 0; i < ${#suites[@]}; i += 3)); do
    # shellcheck disable=SC2086 # a list of programs
    show "$dir" "$soname" "$file" "$suite: ${suites[i]}" ${suites[i + 2]} || return 1
  done
  for caps in "" 0x9; do
    if [ -z "$caps" ]; then
      echo "optee-client: $suite: the whole suite on OP-TEE's $soname, driver gen_caps=default (GP, REG_MEM, MEMREF_NULL)"
      ctest --test-dir "$dir" --output-on-failure --timeout 300 -j"$jobs" || status=1
      continue
    fi
    for ((i = 0; i < ${#suites[@]}; i += 3)); do
      echo "optee-client: $suite: ${suites[i]} on OP-TEE's $soname, driver gen_caps=$caps"
      NORV_SIM_TEE_GEN_CAPS=$caps ctest --test-dir "$dir/${suites[i + 1]}" --output-on-failure --timeout 300 \
        -j"$jobs" || status=1
    done
  done
  return $status
}

# Both generations run even when the first fails, so one run shows everything.
status=0
for suite in ${NORV_OPTEE_CLIENTS:-bookworm trixie}; do
  case $suite in
    bookworm) run_client bookworm libteec.so.1 libteec1:arm64 optee-client-dev:arm64 || status=1 ;;
    trixie) run_client trixie libteec.so.2 libteec2:arm64 optee-client-dev:arm64 || status=1 ;;
    *) echo "optee-client: no OP-TEE client known for Debian $suite" >&2; status=1 ;;
  esac
done
exit $status
