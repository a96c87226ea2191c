#!/usr/bin/env bash
# Installs what is missing, builds, and starts fotobatch: the window when no
# arguments are given, the command-line front end with the given arguments.
set -euo pipefail
cd "$(dirname "$0")"
source tools/setup.sh
fotobatch_setup release >&2
if [ "$#" -eq 0 ]; then
  exec build/release/src/app/fotobatch
fi
exec build/release/src/cli/fotobatch-cli "$@"
