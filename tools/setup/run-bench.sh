#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds every benchmark (Release) and runs them on the simulated platform,
# then prints each figure with its baseline and the ratio between them.
# Takes about a minute after the build (61 s on a 15-core virtual machine,
# two storms of the daemon included). Results stay in <build>/bench-results
# (summary.md is the table for bench/README.md).
#   NORV_BENCH_BUILD_DIR  build directory (default build-bench)
#   NORV_BENCH_QUICK=1    shorter runs, for a check that everything works
#   NORV_BENCH_RMEM_MAX=N (root) raise net.core.rmem_max to N bytes for the
#                         daemon runs and restore it afterwards. The sandbox's
#                         user namespace has no CAP_NET_ADMIN, so the daemon's
#                         SO_RCVBUFFORCE is refused there and its queue stops at
#                         rmem_max; on a board the daemon runs as root and gets
#                         what it asks for. 16777216 gives it that here.
set -euo pipefail
cd "$(dirname "$0")/../.."
tools/setup/install-deps.sh
need=()
for p in libbenchmark-dev strace python3; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

build=${NORV_BENCH_BUILD_DIR:-build-bench}
mkdir -p "$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DNORV_SECVID_BUILD_BENCH=ON \
  -DNORV_SECVID_SANITIZE= >"$build/configure.log" || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j"$(nproc)" --target norv_bench_lib norv_bench_parse norv_bench_syscalls norv_bench_storm

out="$build/bench-results"
rm -rf "$out"
mkdir -p "$out"
reps=9 min_time=0.3
if [ "${NORV_BENCH_QUICK:-0}" = 1 ]; then reps=2 min_time=0.05; fi
gbench=(--benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true
        --benchmark_min_time="$min_time" --benchmark_enable_random_interleaving=true
        --benchmark_out_format=json)

echo "== library overhead (decrypt, dump, first call)"
"$build/bench/norv_bench_lib" "${gbench[@]}" --benchmark_out="$out/lib.json"
echo "== parser"
"$build/bench/norv_bench_parse" "${gbench[@]}" --benchmark_out="$out/parse.json"
echo "== system calls per command (strace -f -k)"
strace -f -k -qq -o "$out/syscalls.strace" "$build/bench/norv_bench_syscalls"
echo "== daemon: storm, latency, steady state"
if [ -n "${NORV_BENCH_RMEM_MAX:-}" ]; then
  saved=$(sysctl -n net.core.rmem_max)
  trap 'sysctl -qw net.core.rmem_max="$saved"' EXIT
  sysctl -qw net.core.rmem_max="$NORV_BENCH_RMEM_MAX"
  echo "net.core.rmem_max raised from $saved to $NORV_BENCH_RMEM_MAX for the daemon runs"
fi
"$build/bench/norv_bench_storm" all | tee "$out/daemon.figures"
if [ -n "${NORV_BENCH_RMEM_MAX:-}" ]; then
  sysctl -qw net.core.rmem_max="$saved"
  trap - EXIT
fi

echo
python3 bench/report.py --gbench "$out/lib.json" --gbench "$out/parse.json" --strace "$out/syscalls.strace" \
  --figures "$out/daemon.figures" --markdown "$out/summary.md"
