# shellcheck shell=bash
# The cores a benchmark runs on, sourced by run.sh and window.sh: which cores
# the script may use, and pinning it (and with it every program it starts
# afterwards) to the first N of them with taskset.
#   source bench/cores.sh
#   pin_to_cores N       N empty: all the cores the script may use; sets
#                        BENCH_CORES (how many), BENCH_CORE_LIST (for
#                        taskset -c) and BENCH_CORE_TEXT (as taskset shows it)
#   first_cores K        the first K of them, for taskset -c
# The scripts set -euo pipefail and LC_ALL=C themselves.

# Prints the cores this shell may use (its affinity list), one a line, in
# taskset's order.
allowed_cores() {
  local line list part
  line=$(taskset -pc "$$") || return 1
  list=${line##*: }
  for part in ${list//,/ }; do
    case "$part" in
      *-*) seq "${part%-*}" "${part#*-}" ;;
      *) echo "$part" ;;
    esac
  done
}

# The first K of the cores this shell may use, comma-separated.
first_cores() {
  local allowed
  mapfile -t allowed < <(allowed_cores)
  [ "$1" -le "${#allowed[@]}" ] || return 1
  local IFS=,
  echo "${allowed[*]:0:$1}"
}

# From now on this shell and what it starts run on the first N of the cores
# it may use (all of them when N is empty). A program that sizes its work
# by the cores it may use (sched_getaffinity, nproc) then sees N.
pin_to_cores() {
  local want=$1 have line
  have=$(allowed_cores | wc -l)
  [ -n "$want" ] || want=$have
  if [ "$want" -gt "$have" ]; then
    echo "--cores $want: this process may use $have cores only ($(taskset -pc "$$" | sed 's/.*: //'))" >&2
    return 1
  fi
  BENCH_CORE_LIST=$(first_cores "$want")
  taskset -pc "$BENCH_CORE_LIST" "$$" >/dev/null
  line=$(taskset -pc "$$")
  # shellcheck disable=SC2034 # for the script that sources this file
  BENCH_CORE_TEXT=${line##*: }
  # shellcheck disable=SC2034
  BENCH_CORES=$want
}
