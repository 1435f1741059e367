#!/usr/bin/env bash
# Builds the release configuration (no developer library search paths),
# installs it under build/install and starts the installed holdmere.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${JOBS:-$(nproc)}"
cmake --preset release >/dev/null
cmake --build --preset release -j "$JOBS"
cmake --install build-release --prefix "$PWD/build/install" >/dev/null
exec build/install/bin/holdmere "$@"
