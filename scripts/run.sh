#!/usr/bin/env bash
# Runs the main program of the build tree.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -x build/apps/gorv_app/holdmere ]; then
  exec build/apps/gorv_app/holdmere "$@"
elif [ -x build/tools/gorv_call ]; then
  echo "gorv_call: one JSON request per line, one reply per line (Ctrl-D ends)" >&2
  exec build/tools/gorv_call "$@"
else
  echo "Holdmere: the core builds; there is no program to run yet."
fi
