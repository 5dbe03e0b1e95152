#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# valgrind memcheck on the daemon: its end-to-end tests run with the real
# daemon binary under memcheck. No error and no leak (definite, indirect or
# possible) may be reported; still-reachable memory at exit is allowed. (The
# parser's own reads are checked byte for byte by the fuzz step under
# AddressSanitizer.)
#
# The end-to-end tests start the daemon at its build path, so for this run
# that path holds a small script that starts the real binary under memcheck.
# Tests whose subject is the daemon's own process image cannot run under
# memcheck and are left out: the start-up signal test and the signal mask
# test read the daemon's signal masks from /proc (memcheck keeps its own),
# the strace test counts the process's closes (memcheck adds its own), and
# the allocation failure tests need the failure shim's operator new, which
# memcheck replaces with its own.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${NORV_VALGRIND_BUILD_DIR:-build-valgrind}
# The in-process parser tests start no daemon and are not built here (ctest
# lists a binary that is not built as <name>_NOT_BUILT).
excluded='SignalDuringStartUp|FailedFirmwareClosesBufferBeforeSession|StopSignalsAreReadFromASignalDescriptor|LoggingNeedsNoAllocation|MonitorFailure.ExitsOneWithALine/message_buffer|^norv_daemon_parse_test_NOT_BUILT$'

mkdir -p "$build"
cmake -S . -B "$build" -DNORV_SECVID_SANITIZE= -DNORV_SECVID_BUILD_BENCH=OFF \
  >"$build/configure.log" || { cat "$build/configure.log"; exit 1; }
daemon="$(pwd)/$build/daemon/norv_secvid_daemon"
# A wrapper left by an interrupted run goes first, so the build sees the real binary.
[ -e "$daemon.real" ] && mv -f "$daemon.real" "$daemon"
cmake --build "$build" -j"$(nproc)" --target norv_secvid_daemon norv_sim_preload norv_daemon_e2e_test

logs="$(pwd)/$build/valgrind-logs"
rm -rf "$logs"
mkdir -p "$logs"
memcheck=(valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect,possible
          --errors-for-leak-kinds=definite,indirect,possible --error-exitcode=99 --track-origins=yes
          --suppressions="$(pwd)/.ci/valgrind.supp")

mv "$daemon" "$daemon.real"
trap 'mv -f "$daemon.real" "$daemon"' EXIT
cat >"$daemon" <<WRAPPER
#!/bin/sh
exec ${memcheck[*]} --log-file=$logs/daemon.%p.log "$daemon.real" "\$@"
WRAPPER
chmod +x "$daemon"

echo "== end-to-end tests, daemon under memcheck"
ctest --test-dir "$build/tests/daemon" -E "$excluded" -j"$(nproc)" --timeout 600 --output-on-failure

checked=0 bad=0
for log in "$logs"/*.log; do
  [ -e "$log" ] || continue
  # Logs of the wrapper's own /bin/sh are not written: exec replaces it before memcheck starts.
  checked=$((checked + 1))
  if ! grep -q "ERROR SUMMARY: 0 errors" "$log" || grep -Eq "(definitely|indirectly|possibly) lost: [1-9]" "$log"; then
    echo "== $log"
    cat "$log"
    bad=$((bad + 1))
  fi
done
if [ "$checked" -lt 2 ]; then
  echo "valgrind: only $checked memcheck log(s) found; the daemon did not run under memcheck" >&2
  exit 1
fi
if [ "$bad" -ne 0 ]; then
  echo "valgrind: $bad of $checked memcheck runs reported errors or leaks" >&2
  exit 1
fi
echo "valgrind: $checked memcheck runs (every daemon started by the end-to-end tests), no error, no leak"
