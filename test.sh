#!/usr/bin/env bash
# Installs what is missing, builds the programs and every test in the build
# folder run.sh uses, and runs the tests headless.
#
# Steps run in order and the first one that fails ends the script with its
# status. A new step goes before the last one: the CI reads ctest's closing
# lines, so ctest's summary must stay the last thing printed.
set -euo pipefail
cd "$(dirname "$0")"
source tools/setup.sh
fotobatch_setup_tests
export QT_QPA_PLATFORM=offscreen

ctest --preset release -j "$(nproc)" --no-tests=error
