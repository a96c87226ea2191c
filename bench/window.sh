#!/usr/bin/env bash
# Times the same job run from the window and from fotobatch-cli, on a copy of
# a folder of JPEG photos: the real main window scripted under Xvfb
# (window_bench) against the command, runs interleaved, and prints per job
# the medians, the ratio window/CLI with PASS (at most 1.05) or FALLS SHORT,
# and whether the window wrote the CLI's files byte for byte and showed its
# log lines and messages in the same order.
#   bench/window.sh [--runs N] [--jobs LIST] [--cores N] [--repeat N] [--keep] [FOLDER]
# See bench/README.md ("The window against the CLI").
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
# shellcheck source=SCRIPTDIR/cores.sh
source "$here/cores.sh"
# shellcheck source=SCRIPTDIR/photo_folder.sh
source "$here/photo_folder.sh"

ALL_JOBS=(fit limit copy-rename)
# copy-rename writes a gigabyte a run: on request only.
DEFAULT_JOBS=(fit limit)
# Photos in the copy-rename folder: the folder's photos again and again.
COPIES=1000
# The window may take this much longer than the CLI.
GOAL=1.05
XVFB_SCREEN="-screen 0 1280x1024x24"
WINDOW_PACKAGES=(xvfb xauth time)
GNU_TIME=/usr/bin/time

usage() {
  cat <<EOF
usage: bench/window.sh [options] [FOLDER]

Runs the same job from the main window (scripted under Xvfb) and from
fotobatch-cli on a copy of FOLDER (default: bench/photos; the folder itself
is never written to), interleaved, and compares their times and outputs.

options:
  --runs N        runs of each front end and job; the median counts (default 5)
  --jobs LIST     comma-separated, from: ${ALL_JOBS[*]}
                  (default: ${DEFAULT_JOBS[*]})
  --copies N      photos in the copy-rename folder (default $COPIES)
  --cores N       run both front ends on the first N of the cores this
                  process may use (taskset; default: all of them); each runs
                  as many photos at once as it has cores
  --repeat N      the folder N times over: each photo also under N-1 more
                  names (2-NAME ... N-NAME), hard links (default 1)
  --keep          keep the working folder with the last run's outputs
environment:
  FOTOBATCH_CLI           the fotobatch-cli to time
  FOTOBATCH_WINDOW_BENCH  the window_bench to time
                          (default for both: the release build, built first)
EOF
}

die() {
  echo "window.sh: $*" >&2
  exit 1
}

runs=5
jobs_text=$(
  IFS=,
  echo "${DEFAULT_JOBS[*]}"
)
keep=0
core_count=
repeat=1
folder=
while [ "$#" -gt 0 ]; do
  case "$1" in
    --runs)
      [ "$#" -ge 2 ] || die "--runs needs a number"
      runs=$2
      shift 2
      ;;
    --jobs)
      [ "$#" -ge 2 ] || die "--jobs needs a list"
      jobs_text=$2
      shift 2
      ;;
    --copies)
      [ "$#" -ge 2 ] || die "--copies needs a number"
      COPIES=$2
      shift 2
      ;;
    --cores)
      [ "$#" -ge 2 ] || die "--cores needs a number"
      core_count=$2
      shift 2
      ;;
    --repeat)
      [ "$#" -ge 2 ] || die "--repeat needs a number"
      repeat=$2
      shift 2
      ;;
    --keep)
      keep=1
      shift
      ;;
    -h | --help)
      usage
      exit 0
      ;;
    -*) die "unknown option: $1 (--help)" ;;
    *)
      [ -z "$folder" ] || die "one FOLDER only (--help)"
      folder=$1
      shift
      ;;
  esac
done
[ -n "$folder" ] || folder=$here/photos
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || die "--runs: not a positive whole number: $runs"
[[ "$COPIES" =~ ^[1-9][0-9]*$ ]] || die "--copies: not a positive whole number: $COPIES"
[ -z "$core_count" ] || [[ "$core_count" =~ ^[1-9][0-9]*$ ]] ||
  die "--cores: not a positive whole number: $core_count"
[[ "$repeat" =~ ^[1-9][0-9]*$ ]] || die "--repeat: not a positive whole number: $repeat"
IFS=, read -r -a jobs <<<"$jobs_text"
for job in "${jobs[@]}"; do
  case " ${ALL_JOBS[*]} " in
    *" $job "*) ;;
    *) die "unknown job: $job (jobs: ${ALL_JOBS[*]})" ;;
  esac
done
[ -d "$folder" ] || die "not a folder: $folder (bench/fetch-photos.sh fetches the photos)"
folder=$(cd "$folder" && pwd)

# ---------------------------------------------------------------------------
# Programs: the release build with the benchmark programs, unless given.

# shellcheck source=SCRIPTDIR/../tools/setup.sh
source "$repo/tools/setup.sh"
fotobatch_install_packages "${WINDOW_PACKAGES[@]}"
cli=${FOTOBATCH_CLI-}
window=${FOTOBATCH_WINDOW_BENCH-}
if [ -z "$cli" ] || [ -z "$window" ]; then
  echo "window.sh: building fotobatch-cli and window_bench (release preset)" >&2
  (
    cd "$repo"
    fotobatch_install_packages "${FOTOBATCH_PACKAGES[@]}"
    if [ ! -f "$FOTOBATCH_BUILD_DIR/CMakeCache.txt" ]; then
      fotobatch_configure -DFOTOBATCH_BUILD_BENCH=ON
    elif ! grep -qx 'FOTOBATCH_BUILD_BENCH:BOOL=ON' "$FOTOBATCH_BUILD_DIR/CMakeCache.txt"; then
      # The folder keeps its other settings (its tests, for one).
      cmake -S . -B "$FOTOBATCH_BUILD_DIR" -DFOTOBATCH_BUILD_BENCH=ON >/dev/null
    fi
    fotobatch_build fotobatch-cli window_bench >&2
  ) || die "fotobatch-cli or window_bench does not build; set FOTOBATCH_CLI and FOTOBATCH_WINDOW_BENCH"
  [ -n "$cli" ] || cli=$repo/$FOTOBATCH_BUILD_DIR/src/cli/fotobatch-cli
  [ -n "$window" ] || window=$repo/$FOTOBATCH_BUILD_DIR/bench/window_bench
fi
[ -x "$cli" ] || die "not an executable: $cli"
[ -x "$window" ] || die "not an executable: $window"

# Installing and building used every core; the window, its X server and the
# command run on the chosen ones only.
pin_to_cores "$core_count" || die "cannot run on $core_count cores"

# ---------------------------------------------------------------------------
# Working copy

work=$(mktemp -d "${TMPDIR:-/tmp}/fotobatch-window.XXXXXX")
if [ "$keep" -eq 1 ]; then
  trap 'echo "window.sh: outputs kept in $work" >&2' EXIT
else
  trap 'rm -rf -- "$work"' EXIT
fi
name=${folder##*/}
[ -n "$name" ] || name=root
src=$work/src/$name
mkdir -p "$src" "$work/log" "$work/empty/$name"
copy_photo_folder "$folder" "$src" "$repeat"

# The copy-rename folder: the photos again and again under camera-like names
# (IMG_0001.jpg, ...), as a real folder to rename holds; hard links of the
# copies, which both front ends read as any other file.
copy_src=$work/src-copy/$name
case ",$jobs_text," in
  *,copy-rename,*)
    mkdir -p "$copy_src"
    for ((i = 0; i < COPIES; i++)); do
      original=${photos[i % count]}
      ext=${original##*.}
      printf -v copy_name 'IMG_%04d.%s' $((i + 1)) "${ext,,}"
      ln -- "$original" "$copy_src/$copy_name"
    done
    ;;
esac
job_source() {
  case "$1" in
    copy-rename) JOB_SRC=$copy_src ;;
    *) JOB_SRC=$src ;;
  esac
}

# The window runs on an X server of its own per run (xvfb-run), as the
# program would on a desktop. Where none can be started it runs on the
# display there is, or offscreen without one, and the figures say which.
xvfb=(xvfb-run -a -s "$XVFB_SCREEN")
if ! "${xvfb[@]}" true >/dev/null 2>&1; then
  if [ -n "${DISPLAY-}" ]; then
    echo "window.sh: no X server could be started with xvfb-run: the window runs on DISPLAY=$DISPLAY" >&2
  else
    echo "window.sh: no X server could be started with xvfb-run: the window runs offscreen" >&2
  fi
  xvfb=()
fi

cli_options() {
  case "$1" in
    fit) CLI_OPTIONS=(--width 800 --height 600 --keep-ratio --rotate 0 --quality 85) ;;
    limit) CLI_OPTIONS=(--width 1600 --height 1200 --keep-ratio --quality 90 --max-kb 150) ;;
    copy-rename) CLI_OPTIONS=(--rename --rotate 0) ;;
  esac
}

now() { echo "$EPOCHREALTIME"; }
seconds_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", b - a }'; }

# Before a timed run: what earlier runs wrote goes to disk first, so that
# no run pays for another's writing (a copy-rename run writes a gigabyte).
settle() { sync; }

# One timed run of a front end, with a fresh target folder and a fresh
# settings folder; the time goes to the job's list for that front end.
raw=$work/raw.tsv
printf 'job\tfront\trun\twall_s\tload1\tcpu_s\tgui_cpu_s\n' >"$raw"
platforms=()

run_window() {
  local job=$1 run=$2
  local out=$work/out/window log=$work/log/$job.window.$run.txt
  rm -rf -- "$out" "$work/config/window"
  mkdir -p "$out" "$work/config/window"
  settle
  local status=0
  job_source "$job"
  XDG_CONFIG_HOME=$work/config/window QT_QPA_PLATFORM='xcb;offscreen' \
    "${xvfb[@]}" "$window" --transcript "$work/log/$job.window.transcript.txt" \
    "$job" "$JOB_SRC" "$out" </dev/null >"$log" 2>"$log.err" || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$log" "$log.err" >&2
    die "window_bench, $job, run $run: exit $status"
  fi
  local wall platform cpu gui
  wall=$(sed -n 's/^wall: \([0-9.]*\) s.*/\1/p' "$log")
  read -r cpu gui < <(sed -n 's/^cpu: \([0-9.]*\) s, of which the window.s thread \([0-9.]*\) s$/\1 \2/p' "$log")
  platform=$(sed -n 's/^platform: //p' "$log")
  [ -n "$wall" ] || die "window_bench, $job, run $run: no time in its output ($log)"
  case " ${platforms[*]-} " in *" $platform "*) ;; *) platforms+=("$platform") ;; esac
  printf '%s\twindow\t%s\t%s\t%s\t%s\t%s\n' "$job" "$run" "$wall" "$(cut -d' ' -f1 /proc/loadavg)" \
    "$cpu" "$gui" >>"$raw"
}

# The CLI is timed as a user times a command: from its start to its end.
run_cli() {
  local job=$1 run=$2 what=$3 out=$work/out/$3 input
  local log=$work/log/$job.$what.$run.txt
  job_source "$job"
  input=$JOB_SRC
  [ "$what" = cli-start ] && input=$work/empty/$name
  rm -rf -- "$out" "$work/config/cli"
  mkdir -p "$out" "$work/config/cli"
  settle
  cli_options "$job"
  local start end status=0
  start=$(now)
  XDG_CONFIG_HOME=$work/config/cli "$GNU_TIME" -f '%U %S' -o "$work/time.txt" -- \
    "$cli" --yes --target "$out" "${CLI_OPTIONS[@]}" "$input" \
    </dev/null >"$log" 2>"$log.err" || status=$?
  end=$(now)
  if [ "$status" -ne 0 ]; then
    cat "$log" "$log.err" >&2
    die "fotobatch-cli, $job, run $run: exit $status"
  fi
  local user sys
  read -r user sys < <(tail -n 1 "$work/time.txt")
  printf '%s\t%s\t%s\t%s\t%s\t%s\t-\n' "$job" "$what" "$run" "$(seconds_between "$start" "$end")" \
    "$(cut -d' ' -f1 /proc/loadavg)" "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" >>"$raw"
}

# After each pair of runs: the window's files are the CLI's byte for byte,
# and the window showed the CLI's lines (log lines and messages) in order.
files_same=()
log_same=()
declare -A file_counts
compare_run() {
  local job=$1 run=$2
  file_counts[$job]=$(find "$work/out/cli" -type f | wc -l)
  if diff -r -q -- "$work/out/cli" "$work/out/window" >"$work/log/$job.diff.$run.txt" 2>&1; then
    files_same+=("$job:1")
  else
    files_same+=("$job:0")
    echo "window.sh: $job, run $run: the window's files differ from the CLI's:" >&2
    head -n 5 "$work/log/$job.diff.$run.txt" >&2
  fi
  if cmp -s -- "$work/log/$job.cli.$run.txt" "$work/log/$job.window.transcript.txt"; then
    log_same+=("$job:1")
  else
    log_same+=("$job:0")
    echo "window.sh: $job, run $run: the window's log and messages differ from the CLI's:" >&2
    diff -- "$work/log/$job.cli.$run.txt" "$work/log/$job.window.transcript.txt" | head -n 10 >&2 ||
      true
  fi
}

load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)
echo "window.sh: $count photos, jobs ${jobs[*]}, $runs runs each, on $BENCH_CORES cores ($BENCH_CORE_TEXT)" >&2
for run in $(seq 1 "$runs"); do
  for job in "${jobs[@]}"; do
    echo "window.sh: $job, run $run of $runs" >&2
    # Who goes first alternates, so that a slow spell of the machine or a
    # cold cache is shared between the two front ends.
    if [ $((run % 2)) -eq 1 ]; then
      run_window "$job" "$run"
      run_cli "$job" "$run" cli
    else
      run_cli "$job" "$run" cli
      run_window "$job" "$run"
    fi
    # What the command costs before and after any photo: the same command
    # on an empty folder.
    run_cli "$job" "$run" cli-start
    compare_run "$job" "$run"
  done
done
load_at_end=$(cut -d' ' -f1-3 /proc/loadavg)

# ---------------------------------------------------------------------------
# Figures

median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) printf "%.3f", v[(NR + 1) / 2];
    else printf "%.3f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# figures JOB FRONT [COLUMN]: that column (default: the wall time) of every
# run.
figures() {
  awk -F'\t' -v j="$1" -v f="$2" -v c="${3:-4}" '$1 == j && $2 == f { print $c }' "$raw"
}
all_of() {
  local job=$1 what=$2 kind=$3 n=0 entry
  local -n list=$kind
  for entry in "${list[@]}"; do
    [ "${entry%%:*}" = "$job" ] || continue
    [ "${entry#*:}" = 1 ] || return 1
    n=$((n + 1))
  done
  [ "$n" -gt 0 ]
}

loads=$(awk -F'\t' 'NR > 1 { if (n == 0 || $5 < lo) lo = $5; if ($5 > hi) hi = $5; n++ }
  END { printf "%s-%s", lo, hi }' "$raw")
echo
copies_note=
case ",$jobs_text," in *,copy-rename,*) copies_note=" (copy-rename: $COPIES of them)" ;; esac
photos_text="$count photos from $folder"
[ "$repeat" -eq 1 ] || photos_text="$count photos ($distinct from $folder, $repeat times over as hard links)"
echo "The window against fotobatch-cli: $photos_text$copies_note, median of $runs runs,"
echo "$BENCH_CORES cores (taskset -c $BENCH_CORE_TEXT), load average $load_at_start at start, $load_at_end at the end"
echo "(1-minute load $loads during the runs); window on: ${platforms[*]}"
echo
# The window's time runs from the press of its button, after the program has
# started; the command's from its start. Its start (the same command on an
# empty folder) is taken off before the goal is judged.
printf '%-11s  %8s  %8s  %9s  %8s  %10s  %14s  %s\n' job "window s" "CLI s" "CLI start" \
  "CLI run" "window/CLI" "window/CLI run" "goal: window/CLI run <= $GOAL"
verdicts=0
for job in "${jobs[@]}"; do
  w=$(figures "$job" window | median)
  c=$(figures "$job" cli | median)
  s=$(figures "$job" cli-start | median)
  r=$(awk -v c="$c" -v s="$s" 'BEGIN { printf "%.3f", c - s }')
  ratio=$(awk -v w="$w" -v c="$c" 'BEGIN { printf "%.3f", w / c }')
  strict=$(awk -v w="$w" -v r="$r" 'BEGIN { printf "%.3f", w / r }')
  verdict=PASS
  awk -v r="$strict" -v g="$GOAL" 'BEGIN { exit !(r <= g) }' || verdict="FALLS SHORT"
  [ "$verdict" = PASS ] || verdicts=1
  printf '%-11s  %8s  %8s  %9s  %8s  %10s  %14s  %s\n' "$job" "$w" "$c" "$s" "$r" "$ratio" \
    "$strict" "$verdict"
done
echo
printf '%-11s  %12s  %13s  %12s\n' "CPU s" "window run" "window thread" "CLI command"
for job in "${jobs[@]}"; do
  printf '%-11s  %12s  %13s  %12s\n' "$job" "$(figures "$job" window 6 | median)" \
    "$(figures "$job" window 7 | median)" "$(figures "$job" cli 6 | median)"
done
echo
for job in "${jobs[@]}"; do
  printf '%s runs, window s: %s; CLI s: %s\n' "$job" "$(figures "$job" window | paste -sd' ')" \
    "$(figures "$job" cli | paste -sd' ')"
done
echo
different=0
for job in "${jobs[@]}"; do
  files=${file_counts[$job]}
  if all_of "$job" files files_same; then
    echo "$job: the window's files are the CLI's byte for byte (diff -r), $files files, in all $runs runs"
  else
    echo "$job: the window's files DIFFER from the CLI's (diff -r) in some run"
    different=1
  fi
  if all_of "$job" log log_same; then
    echo "$job: the window showed the CLI's log lines and messages, in the same order, in all $runs runs"
  else
    echo "$job: the window's log lines or messages DIFFER from the CLI's in some run"
    different=1
  fi
done
if [ "$different" -ne 0 ]; then
  trap 'echo "window.sh: outputs kept in $work" >&2' EXIT
  exit 1
fi
exit "$verdicts"
