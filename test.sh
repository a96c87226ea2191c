#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless.
set -euo pipefail
cd "$(dirname "$0")"
source tools/setup.sh
fotobatch_setup dev
export QT_QPA_PLATFORM=offscreen
ctest --preset dev -j "$(nproc)"
