#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# ThreadSanitizer build of the daemon and its tests: the parser in-process,
# and the end-to-end tests, where the daemon itself runs instrumented (main
# thread, monitor thread, receive thread, stop signals and run flag); and
# of the library, with several sessions used on several threads at once,
# with no suppression: the library touches no descriptor number that it does
# not own at that moment. Any report fails:
# halt_on_error makes the reporting process exit 66 (a daemon that does not
# exit 0 fails its test), and the reports written to log files are checked
# afterwards as well.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${NORV_TSAN_BUILD_DIR:-build-tsan}
jobs=${NORV_JOBS:-$(nproc)}

mkdir -p "$build"
cmake -S . -B "$build" -DNORV_SECVID_SANITIZE=thread -DNORV_SECVID_BUILD_BENCH=OFF \
  >"$build/configure.log" || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j"$jobs" --target norv_secvid_daemon norv_sim_preload norv_daemon_parse_test norv_daemon_e2e_test \
  lib_buffers_test lib_fd_race_probe

logs="$(pwd)/$build/tsan-logs"
rm -rf "$logs"
mkdir -p "$logs"
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:log_path=$logs/tsan"
failed=0
ctest --test-dir "$build/tests/daemon" --output-on-failure -j"$jobs" --timeout 300 || failed=1
ctest --test-dir "$build/tests/lib" -R '^lib\.EmptyTeeTest\.PlayersOnSessionsOfTheirOwn$' --no-tests=error --output-on-failure \
  --repeat until-fail:5 --timeout 300 || failed=1

# The evidence can see: a program that races on a descriptor number on
# purpose (fstat of a number that another thread's DMA-BUFs take and give
# back) is reported, with fstat in the report, through the simulated
# platform just as on a board.
probe_logs="$(pwd)/$build/tsan-probe-logs"
rm -rf "$probe_logs"
mkdir -p "$probe_logs"
probe_rc=0
TSAN_OPTIONS="halt_on_error=1:exitcode=66:log_path=$probe_logs/tsan" "$build/tests/lib/lib_fd_race_probe" || probe_rc=$?
if [ "$probe_rc" != 66 ] || ! grep -qs 'fstat' "$probe_logs"/tsan.*; then
  cat "$probe_logs"/tsan.* 2>/dev/null || true
  echo "tsan: the deliberate race on a descriptor number went unreported (exit $probe_rc)" >&2
  failed=1
else
  echo "tsan: the deliberate race on a descriptor number is reported"
fi

# A report goes to its log file, not to the test's output: show every one.
reports=("$logs"/tsan.*)
if [ -e "${reports[0]}" ]; then
  for r in "${reports[@]}"; do echo "== $r"; cat "$r"; done
  echo "tsan: ThreadSanitizer reported ${#reports[@]} time(s)" >&2
  exit 1
fi
[ $failed = 0 ] || { echo "tsan: a test failed" >&2; exit 1; }
echo "tsan: no ThreadSanitizer report"
