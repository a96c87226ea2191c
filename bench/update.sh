#!/usr/bin/env bash
# Times an export kept up to date: fotobatch-cli exports a folder of PHOTOS
# real photos (the given folder's photos again and again) into an empty
# target with --update, then runs the same command again over the unchanged
# export, and checks that the second run skipped every photo, changed nothing
# in the target and took at most 2 % of the first run's time.
#   bench/update.sh [--photos N] [--runs N] [--cpus LIST] [--keep] FOLDER
# See bench/README.md ("Keeping an export up to date").
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)

PHOTOS=2000
RUNS=3
CPUS=""
KEEP=0
GOAL_PERCENT=2
# The export: photos fitted into 1600 x 1600, named by the date they were
# taken, with their sources' times, brought up to date.
JOB=(--long-edge 1600 --rename-by-date --keep-dates --update --yes)

usage() {
  cat <<EOF
usage: bench/update.sh [options] FOLDER

Copies FOLDER's JPEG photos into a temporary source folder until it holds
--photos of them, exports it with fotobatch-cli ${JOB[*]},
then runs the same command again over the unchanged export, --runs times,
and prints both times and their ratio against the goal (at most
${GOAL_PERCENT} %).

options:
  --photos N   photos in the source folder (default $PHOTOS)
  --runs N     first and second runs, each pair into an empty target; the
               medians count (default $RUNS)
  --cpus LIST  run fotobatch-cli on these cores only (taskset -c LIST),
               for instance 0,1 for two cores
  --keep       keep the working folder
environment:
  FOTOBATCH_CLI   the fotobatch-cli to time (default: the release build,
                  built first with the 'release' preset)
EOF
}

die() {
  echo "update.sh: $*" >&2
  exit 1
}

folder=""
while [ $# -gt 0 ]; do
  case $1 in
    --photos) PHOTOS=$2; shift 2 ;;
    --runs) RUNS=$2; shift 2 ;;
    --cpus) CPUS=$2; shift 2 ;;
    --keep) KEEP=1; shift ;;
    -h | --help) usage; exit 0 ;;
    -*) die "unknown option: $1" ;;
    *) folder=$1; shift ;;
  esac
done
[ -n "$folder" ] || { usage >&2; exit 64; }
[ -d "$folder" ] || die "no folder: $folder"

if [ -n "${FOTOBATCH_CLI-}" ]; then
  fotobatch=$FOTOBATCH_CLI
else
  echo "update.sh: building fotobatch-cli (release preset)" >&2
  (
    cd "$repo"
    [ -f build/release/CMakeCache.txt ] || cmake --preset release >/dev/null
    cmake --build --preset release --target fotobatch-cli -j "$(nproc)" >/dev/null
  ) || die "fotobatch-cli does not build; set FOTOBATCH_CLI"
  fotobatch=$repo/build/release/src/cli/fotobatch-cli
fi
pin=()
if [ -n "$CPUS" ]; then
  command -v taskset >/dev/null || die "taskset is missing (util-linux)"
  pin=(taskset -c "$CPUS")
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/fotobatch-update.XXXXXX")
if [ "$KEEP" -eq 0 ]; then
  trap 'rm -rf "$work"' EXIT
else
  echo "update.sh: working folder $work" >&2
fi
export XDG_CONFIG_HOME=$work/config

# The source: distinct files (copies share no inode, so none is the same
# file as another), under camera names.
source=$work/Tatil
mkdir "$source"
mapfile -t originals < <(find "$folder" -maxdepth 1 -type f -iname '*.jp*g' | sort)
[ ${#originals[@]} -gt 0 ] || die "no JPEG photos in $folder"
for ((i = 0; i < PHOTOS; i++)); do
  cp --reflink=auto "${originals[i % ${#originals[@]}]}" "$source/$(printf 'IMG_%05d.jpg' $((i + 1)))"
done
sync

now_ms() {
  local ns
  ns=$(date +%s%N)
  echo $((ns / 1000000))
}

# A listing of the target: every file with its size and times.
listing() {
  find "$1" -type f -printf '%P %s %T@ %A@\n' | sort
}

firsts=()
seconds=()
for ((run = 1; run <= RUNS; run++)); do
  target=$work/out
  rm -rf "$target"
  sync
  start=$(now_ms)
  "${pin[@]}" "$fotobatch" --target "$target" "${JOB[@]}" "$source" >"$work/first.log" 2>"$work/first.err" ||
    die "the first run failed: $(tail -1 "$work/first.err")"
  end=$(now_ms)
  firsts+=($((end - start)))
  sync
  before=$(listing "$target")
  start=$(now_ms)
  "${pin[@]}" "$fotobatch" --target "$target" "${JOB[@]}" "$source" >"$work/second.log" 2>"$work/second.err" ||
    die "the second run failed: $(tail -1 "$work/second.err")"
  end=$(now_ms)
  seconds+=($((end - start)))
  skipped=$(grep -c ' : güncel, atlandı$' "$work/second.log" || true)
  [ "$skipped" -eq "$PHOTOS" ] || die "the second run skipped $skipped of $PHOTOS photos"
  [ "$(listing "$target")" = "$before" ] || die "the second run changed the export"
  echo "run $run: first ${firsts[-1]} ms, second ${seconds[-1]} ms" >&2
done

median() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
first=$(median "${firsts[@]}")
second=$(median "${seconds[@]}")
percent=$(awk -v a="$second" -v b="$first" 'BEGIN { printf "%.2f", 100 * a / b }')
verdict=$(awk -v p="$percent" -v g="$GOAL_PERCENT" 'BEGIN { print (p <= g) ? "PASS" : "FALLS SHORT" }')
cores=${CPUS:-all $(nproc)}
echo "$PHOTOS photos ($(du -sh "$source" | cut -f1)), cores: $cores, median of $RUNS runs, load $(cut -d' ' -f1 /proc/loadavg)"
echo "first run (empty target):      $first ms ($(awk -v n="$PHOTOS" -v t="$first" 'BEGIN { printf "%.1f", n * 1000 / t }') photos/s)"
echo "second run (unchanged export): $second ms, every photo skipped, nothing written"
echo "second / first: $percent % (goal: at most $GOAL_PERCENT %): $verdict"
[ "$verdict" = PASS ]
