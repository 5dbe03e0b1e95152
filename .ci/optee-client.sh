#!/usr/bin/env bash
# Runs the library's, the tool's and the daemon's end-to-end suites on
# OP-TEE's real client library: Debian's optee-client-dev:arm64 (libteec.so.1,
# no pkg-config file), a cross build with -DNORV_SECVID_TEE=optee, and the
# suites under qemu-aarch64-static, where libteec talks to the simulated TEE
# driver (/dev/tee0 in the simulator's preload) with the simulated trusted
# application behind it. Prints, per suite, the libteec it ran with.
#
# The suites run twice: with the driver's default capabilities (REG_MEM:
# temporary references registered in place) and without REG_MEM (SHM_ALLOC,
# mmap and a copy), as older or statically configured OP-TEE kernels offer.
#
# Left to the stand-in libteec (the native and the cross-aarch64 runs),
# because they need what only the stand-in can see or because they run
# outside the simulator's sandbox, where no /dev/tee0 exists:
#   - lib_session_test (call layer, sessions, exports), norv_daemon_parse_test
#     and tool_usage_test: they run outside the simulator's sandbox or
#     without its preload (configure leaves them out with optee and says so);
#   - the stand-in's own suite sim_tee_tests (TEE-Client-level misuse
#     accounting: null parents, zeroed contexts, sessions and shared memory,
#     which the real library crashes on or answers by closing descriptor 0);
#   - tests that read TEE-Client-level detail from the trace (the client's
#     parameter kinds, e.g. types=0x6e5 rather than the driver's 0x665), or
#     that count TEE Client API calls that the real library does not make
#     (listed in `stand_in_only` below, each with its reason).
#
# Installs what it needs (cross compiler, qemu-user, the arm64 OpenSSL,
# GoogleTest and OP-TEE client after adding the arm64 architecture to dpkg).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
host_build=${NORV_CROSS_HOST_BUILD:-build-aarch64-host}
build=${NORV_BUILD_DIR:-build-optee}
sysroot=/usr/aarch64-linux-gnu

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=()
for p in g++-aarch64-linux-gnu qemu-user-static cmake pkg-config file binutils-aarch64-linux-gnu; do
  installed "$p" || missing+=("$p")
done
for p in libssl-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64 optee-client-dev:arm64; do
  installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then "${sudo[@]}" dpkg --add-architecture arm64; fi
  echo "optee-client: installing ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# ---- The build machine's sandbox runner (as .ci/cross-aarch64.sh) -----------
cmake -S . -B "$host_build" -DNORV_SECVID_TEE=sim -DBUILD_TESTING=OFF >/dev/null
cmake --build "$host_build" -j"$(nproc)" --target norv_sim_sandbox_run >/dev/null
runner=$(cd "$host_build" && pwd)/sim/kernel/norv_sim_sandbox_run

# ---- Cross build against OP-TEE's client, found without a .pc file -----------
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchain-aarch64-linux-gnu.cmake" \
  -DNORV_SECVID_TEE=optee -DNORV_SECVID_CROSS_RUNNER="$runner" -DNORV_SECVID_BUILD_BENCH=OFF | grep 'TEE client'
cmake --build "$build" -j"$(nproc)" >"$build/build.log" || { tail -50 "$build/build.log"; exit 1; }
echo "optee-client: built against $(dpkg-query -W -f='${Package} ${Version}' libteec1:arm64)"

# ---- Which libteec each suite runs with ---------------------------------------
# The loader's own answer, under the same emulator and library path as the tests.
qemu=(qemu-aarch64-static -L "$sysroot" -E LD_LIBRARY_PATH=/lib)
libteec_of() {  # <program>: "libteec.so.N => /path"
  "${qemu[@]}" -E LD_TRACE_LOADED_OBJECTS=1 "$1" | grep -o 'libteec\.so[^ ]* => [^ ]*' || echo "no libteec"
}
debian_libteec=$(readlink -f /usr/lib/aarch64-linux-gnu/libteec.so.1)
show() {  # <suite> <programs...>
  local suite=$1 p line
  shift
  for p in "$@"; do
    line=$(libteec_of "$build/$p")
    echo "optee-client: $suite: $(basename "$p") runs with $line ($(readlink -f "${line##* => }"))"
    if [ "${line%% *}" != libteec.so.1 ] || [ "$(readlink -f "${line##* => }")" != "$debian_libteec" ]; then
      echo "optee-client: $suite does not run on Debian's libteec.so.1" >&2
      exit 1
    fi
  done
}

# The real library at work: the tool's init-hw as the driver sees it
# (Debian's libteec opens /dev/tee0 and issues VERSION, OPEN_SESSION, INVOKE,
# CLOSE_SESSION).
trace=$(mktemp /tmp/norv-optee-trace.XXXXXX)
"$runner" "${qemu[@]}" -E LD_PRELOAD="$PWD/$build/sim/kernel/libnorv_sim_preload.so" -E NORV_SIM_TEE_TRACE="$trace" \
  "$build/tools/norv_secvid_tool" init-hw
sed 's/^/optee-client: driver trace: /' "$trace"
grep -q '^initialize ctx=1 name=/dev/tee0 result=0x0$' "$trace" ||
  { echo "optee-client: init-hw did not go through the simulated TEE driver" >&2; exit 1; }
rm -f "$trace"

# Tests of these suites that stay on the stand-in, with the reason.
stand_in_only=(
  # They read TEE-Client-level detail from the trace: the client's
  # parameter kinds (types=0x6e5; the driver sees 0x665), the flags given
  # to TEEC_RegisterSharedMemoryFileDescriptor (the driver gets none), or
  # the exact sequence of TEE Client API calls, where the driver also shows
  # the shared memory that the real library registers or allocates for
  # every temporary reference.
  'lib\.FirmwareTest\.(LoadsTheImageIntoTheSecureBuffer|SecondLoadReplacesTheFirstRegistration)$'
  'lib\.SlotsTest\.RoundTripWithTheOpensslCommandLine$'
  'lib\.Tables/TableTest\.ReopenedSessionRegistersAgain/'
)
exclude=$(IFS='|'; echo "${stand_in_only[*]}")

status=0
run_suite() {  # <suite> <test dir> <caps or ""> <programs that use libteec...>
  local suite=$1 dir=$2 caps=$3
  shift 3
  show "$suite" "$@"
  echo "optee-client: $suite on OP-TEE's libteec, driver gen_caps=${caps:-default (GP, REG_MEM, MEMREF_NULL)}"
  NORV_SIM_TEE_GEN_CAPS=$caps ctest --test-dir "$build/$dir" --output-on-failure --timeout 300 -j"$(nproc)" \
    -E "$exclude" || status=1
}

for caps in "" 0x9; do
  run_suite "library (lib_buffers_test)" tests/lib "$caps" tests/lib/lib_buffers_test
  run_suite "tool (tool_commands_test)" tests/tools "$caps" tools/norv_secvid_tool
  run_suite "daemon (norv_daemon_e2e_test)" tests/daemon "$caps" daemon/norv_secvid_daemon
done
exit $status
