#!/usr/bin/env bash
# Installs what is missing, builds the programs and every test in the build
# folder run.sh uses, and runs the tests headless.
#
# Steps run in order; the first that fails ends the script with its status.
# A new step (a fuzz smoke run, say) goes above the ctest line; a new kind of
# ctest test (a label) needs nothing here, as ctest runs every test. The CI
# reads ctest's closing lines, so ctest stays the last step.
set -euo pipefail
cd "$(dirname "$0")"
source tools/setup.sh
fotobatch_setup_tests
export QT_QPA_PLATFORM=offscreen

# Every fuzz target from its seed corpus for 20 s, all at once.
tools/fuzz-smoke.sh

ctest --preset release -j "$(nproc)" --no-tests=error
