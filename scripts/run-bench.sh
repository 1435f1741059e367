#!/usr/bin/env bash
# Runs every benchmark program of a build folder.
set -euo pipefail
dir="${1:-build}"
shopt -s nullglob
for b in "$dir"/bench/*_bench; do
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
