#!/usr/bin/env bash
# Installs what is missing, builds fotobatch and fotobatch-cli (optimised, no
# tests) when anything changed, and starts one of them: the window when no
# arguments are given, the command-line front end with the given arguments.
set -euo pipefail
cd "$(dirname "$0")"
source tools/setup.sh
fotobatch_setup_programs >&2
if [ "$#" -eq 0 ]; then
  exec "$FOTOBATCH_BUILD_DIR/src/app/fotobatch"
fi
exec "$FOTOBATCH_BUILD_DIR/src/cli/fotobatch-cli" "$@"
