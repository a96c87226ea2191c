#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless, then every
# fuzz target for 30 seconds.
set -euo pipefail
cd "$(dirname "$0")"
source tools/setup.sh
fotobatch_setup dev
fotobatch_setup_tests
export QT_QPA_PLATFORM=offscreen
ctest --preset dev -j "$(nproc)"
tools/fuzz-smoke.sh
