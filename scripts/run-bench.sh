#!/usr/bin/env bash
# Runs every benchmark program of a build folder, then prints one table of
# every figure against its target (bench/targets.txt).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-build}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
shopt -s nullglob
for b in "$dir"/bench/*_bench; do
  name="$(basename "$b")"
  echo "== $name"
  "$b" --benchmark_min_time=0.2 --benchmark_out="$out/$name.json" --benchmark_out_format=json
done
echo
python3 "$here/scripts/bench-table.py" "$here/bench/targets.txt" "$out"
