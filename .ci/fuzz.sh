#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each for a bounded time on the seed
# corpus of fuzz/make-seed-corpus.sh. A crash, a sanitizer report, a leak or
# a hang fails the step. Prints executions per second and the total.
#   NORV_FUZZ_SECONDS  time per target (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${NORV_FUZZ_SECONDS:-60}
build=${NORV_FUZZ_BUILD_DIR:-build-fuzz}

mkdir -p "$build"
CC=clang CXX=clang++ cmake -S . -B "$build" -DNORV_SECVID_TEE=sim -DNORV_SECVID_BUILD_FUZZ=ON \
  -DNORV_SECVID_SANITIZE=address,undefined -DNORV_SECVID_BUILD_BENCH=OFF >"$build/configure.log" ||
  { cat "$build/configure.log"; exit 1; }
targets=(norv_fuzz_parse_event norv_fuzz_sender_check norv_fuzz_uevent_message norv_fuzz_lib_commands)
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

seeds="$build/fuzz-seeds"
rm -rf "$seeds"
fuzz/make-seed-corpus.sh "$seeds"
mkdir -p "$build/fuzz-artifacts"

summary=()
for target in "${targets[@]}"; do
  corpus="$build/fuzz-corpus/$target"
  mkdir -p "$corpus"
  log="$build/fuzz-$target.log"
  echo "fuzzing $target for ${seconds}s"
  status=0
  # The uevent seeds and dictionary are messages; the library's fuzzer reads programs of operations.
  inputs=(-dict=fuzz/uevent.dict "$corpus" "$seeds")
  [ "$target" != norv_fuzz_lib_commands ] || inputs=("$corpus")
  "$build/fuzz/$target" -max_total_time="$seconds" -max_len=65536 -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-artifacts/$target-" "${inputs[@]}" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 80 "$log"
    echo "fuzz: $target failed (exit status $status); artifacts in $build/fuzz-artifacts" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  summary+=("$target: ${runs:-?} executions in ${seconds}s, ${rate:-?} exec/s, coverage ${cov:-?} edges, corpus $(ls "$corpus" | wc -l) inputs")
done
printf '%s\n' "${summary[@]}"
