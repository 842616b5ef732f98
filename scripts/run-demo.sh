#!/usr/bin/env bash
# The main job: builds the release tree and runs the demo host program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
./build/release/tools/fenvo_demo "$@"
