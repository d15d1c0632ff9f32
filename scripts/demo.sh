#!/usr/bin/env bash
# Installs what is missing, builds, and runs the demo session in xphost.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" --target xphost dorna
./build/linux/xphost/xphost run examples/demo.xps --drawing examples/floorplan.json
