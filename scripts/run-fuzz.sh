#!/usr/bin/env bash
# Builds the libFuzzer targets (clang 16, ASan + UBSan) and runs each for a
# set time on a copy of its seed corpus. A crash, hang or sanitizer report
# fails the run; the reproducer is left in build-fuzz/artifacts/.
# FUZZ_SEED fixes the fuzzer's random seed (default 1, so that a run is
# repeatable and a longer run covers what a shorter one does); 0 picks one.
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${FUZZ_SECONDS:-30}"
seed="${FUZZ_SEED:-1}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzzers -j "${JOBS:-$(nproc)}"
mkdir -p build-fuzz/artifacts
status=0
for bin in build-fuzz/fuzz/*_fuzz; do
  name="$(basename "$bin")"
  work="build-fuzz/corpus/$name"
  rm -rf "$work" && mkdir -p "$work"
  if [ -d "fuzz/corpus/$name" ]; then cp -r "fuzz/corpus/$name/." "$work/"; fi
  echo "== fuzz $name for ${secs}s"
  if ! ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
      "$bin" -max_total_time="$secs" -seed="$seed" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="build-fuzz/artifacts/$name-" "$work" > "build-fuzz/$name.log" 2>&1; then
    echo "!! $name failed:"; tail -40 "build-fuzz/$name.log"; status=1
  else
    grep -E "^stat::number_of_executed_units|Done [0-9]+ runs" "build-fuzz/$name.log" | tail -1 || true
  fi
done
exit $status
