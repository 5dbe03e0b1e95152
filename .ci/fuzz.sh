#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds the libFuzzer targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each for a bounded time on the seed
# corpus of fuzz/make-seed-corpus.sh. A crash, a sanitizer report, a leak or
# a hang fails the step. Prints executions per second and the total.
#   NORV_FUZZ_SECONDS  time per target (default 60)
#   NORV_FUZZ_TARGETS  the targets to run (default: all four)
#   NORV_FUZZ_JOBS     workers per target (default 1): -jobs=N -workers=N,
#                      each worker in a sandbox of its own; the executions
#                      printed are those of all workers
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${NORV_FUZZ_SECONDS:-60}
jobs=${NORV_FUZZ_JOBS:-1}
build=$(realpath -m "${NORV_FUZZ_BUILD_DIR:-build-fuzz}")

mkdir -p "$build"
CC=clang CXX=clang++ cmake -S . -B "$build" -DNORV_SECVID_BUILD_FUZZ=ON \
  -DNORV_SECVID_SANITIZE=address,undefined -DNORV_SECVID_BUILD_BENCH=OFF >"$build/configure.log" ||
  { cat "$build/configure.log"; exit 1; }
read -ra targets <<<"${NORV_FUZZ_TARGETS:-norv_fuzz_parse_event norv_fuzz_sender_check norv_fuzz_uevent_message norv_fuzz_lib_commands}"
cmake --build "$build" -j"${NORV_FUZZ_BUILD_JOBS:-$(nproc)}" --target "${targets[@]}"

seeds="$build/fuzz-seeds"
rm -rf "$seeds"
fuzz/make-seed-corpus.sh "$seeds"
mkdir -p "$build/fuzz-artifacts"

summary=()
for target in "${targets[@]}"; do
  corpus="$build/fuzz-corpus/$target"
  mkdir -p "$corpus"
  log="$build/fuzz-$target.log"
  echo "fuzzing $target for ${seconds}s with $jobs worker(s)"
  status=0
  # The uevent seeds and dictionary are messages; the library's fuzzer reads
  # programs of operations: at most 128 bytes (about 32 operations, each of
  # which can be 80 rounds of a player), at full length from the start, so
  # that the rate does not keep falling as libFuzzer lets inputs grow.
  inputs=(-max_len=65536 -dict="$PWD/fuzz/uevent.dict" "$corpus" "$seeds")
  asan=${ASAN_OPTIONS:-}
  if [ "$target" = norv_fuzz_lib_commands ]; then
    inputs=(-max_len=128 -len_control=0 "$corpus")
    # Its inputs free megabyte buffers by the hundred: AddressSanitizer's
    # quarantine (256 MB by default) and its store of allocation stacks made
    # a worker grow by hundreds of MB; reports keep the access's own stack.
    asan=${asan:+$asan:}quarantine_size_mb=32:malloc_context_size=0
  fi
  args=(-max_total_time="$seconds" -timeout=20 -print_final_stats=1
        -artifact_prefix="$build/fuzz-artifacts/$target-" "${inputs[@]}")
  logs=("$log")
  if [ "$jobs" -gt 1 ]; then
    # Each worker writes fuzz-<n>.log in the working folder.
    workdir="$build/fuzz-workers/$target"
    rm -rf "$workdir"
    mkdir -p "$workdir"
    args=(-jobs="$jobs" -workers="$jobs" "${args[@]}")
    logs=()
    for ((n = 0; n < jobs; n++)); do logs+=("$workdir/fuzz-$n.log"); done
  fi
  (cd "${workdir:-.}" && ASAN_OPTIONS=$asan exec "$build/fuzz/$target" "${args[@]}") >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ] || grep -q "ERROR: libFuzzer\|ERROR: AddressSanitizer\|runtime error" "${logs[@]}"; then
    tail -n 80 "${logs[@]}"
    echo "fuzz: $target failed (exit status $status); artifacts in $build/fuzz-artifacts" >&2
    exit 1
  fi
  runs=$(cat "${logs[@]}" | sed -n 's/^stat::number_of_executed_units: *//p' | awk '{n += $1} END {print n}')
  cov=$(cat "${logs[@]}" | grep -o 'cov: [0-9]*' | cut -d' ' -f2 | sort -n | tail -n 1)
  summary+=("$target: ${runs:-?} executions in ${seconds}s ($jobs worker(s)), $((${runs:-0} / seconds)) exec/s, coverage ${cov:-?} edges, corpus $(ls "$corpus" | wc -l) inputs")
  unset workdir
done
printf '%s\n' "${summary[@]}"
