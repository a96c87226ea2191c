#!/usr/bin/env bash
# Times fotobatch-cli against the tools a user would pick instead for the same
# batch jobs, on a copy of a folder of JPEG photos, and prints one table, the
# goals fotobatch must meet (PASS or FALLS SHORT), --jobs 1 against the
# default, and how the cost grows with the number of photos.
#   bench/run.sh [--runs N] [--jobs LIST] [--cores N] [--repeat N] [--copies N]
#                [--no-fotobatch] [--keep] FOLDER
#   bench/run.sh --scaling [--core-counts LIST] [those options] FOLDER
# With --scaling it prints instead how each job scales from one core to all
# of them against the peers in one process per core, and the goals on two
# cores and on every core.
# See bench/README.md for the jobs and what the figures mean.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
self=$here/$(basename "$0")
repo=$(cd "$here/.." && pwd)
# shellcheck source=SCRIPTDIR/cores.sh
source "$here/cores.sh"
# shellcheck source=SCRIPTDIR/photo_folder.sh
source "$here/photo_folder.sh"

ALL_JOBS=(fit fit-rotate limit copy-rename scale)
# Photos in the copy-rename folder: the folder's photos again and again.
COPIES=1000
# Numbers of cores in the scaling table; "all": every core the run may use.
CORE_COUNTS=1,2,4,8,all
# Batch sizes of the scale job, small photos each.
SCALE_SIZES=(100 1000 10000)
LIMIT_BYTES=$((150 * 1024))
PEER_PACKAGES=(libvips-tools imagemagick python3-pil time)
# Debian's own binaries, by full path: another vipsthumbnail, mogrify or
# python3 earlier on PATH would measure something else.
VIPSTHUMBNAIL=/usr/bin/vipsthumbnail
VIPS=/usr/bin/vips
VIPSHEADER=/usr/bin/vipsheader
MOGRIFY=/usr/bin/mogrify
PYTHON=/usr/bin/python3
GNU_TIME=/usr/bin/time

usage() {
  cat <<EOF
usage: bench/run.sh [options] FOLDER

Times fotobatch-cli, vipsthumbnail, ImageMagick mogrify, Pillow (in one and
in two processes) and cp on a copy of FOLDER (the folder itself is never
written to), and checks that fotobatch-cli's outputs and logs are the same
with --jobs 1 and with the literal size loop.

options:
  --runs N        runs of every tool and job; the median counts (default 3)
  --jobs LIST     comma-separated, from: ${ALL_JOBS[*]} (default: all)
  --cores N       run everything on the first N of the cores this process
                  may use (taskset; default: all of them)
  --repeat N      the folder N times over: each photo also under N-1 more
                  names (2-NAME ... N-NAME), hard links (default 1)
  --copies N      photos in the copy-rename folder (default $COPIES)
  --scaling       instead of the table: fit, fit-rotate and limit on 1, 2, 4,
                  8 and all the cores against Pillow and vipsthumbnail in one
                  process per core, copy-rename on 1, 2 and all, and the goals
                  on 2 cores and on every core
  --core-counts LIST
                  the numbers of cores of --scaling, comma-separated, "all"
                  for all of them (default $CORE_COUNTS; 1 is always measured)
  --no-fotobatch  time the other tools only
  --keep          keep the working folder with the last run's outputs
environment:
  FOTOBATCH_CLI   the fotobatch-cli to time (default: the release build,
                  built first with the 'release' preset)
EOF
}

die() {
  echo "run.sh: $*" >&2
  exit 1
}

# ---------------------------------------------------------------------------
# Steps that take more than one command. run.sh calls itself with --step so
# that GNU time measures the whole step as one process tree.

# The eight-digit name of a photo: its digits, padded with "0" to eight,
# and its extension upper-cased; a name without digits stays as it is.
eight_digit_name() {
  local name=$2 digits=${2//[!0-9]/}
  if [ -z "$digits" ]; then
    printf -v "$1" '%s' "$name"
    return
  fi
  while [ "${#digits}" -lt 8 ]; do digits=0$digits; done
  local ext=${name##*.}
  printf -v "$1" '%s.%s' "$digits" "${ext^^}"
}

step_cp_rename() {
  local src=$1 out=$2 file target
  for file in "$src"/*; do
    eight_digit_name target "${file##*/}"
    cp -- "$file" "$out/$target"
  done
}

# vipsthumbnail cannot rotate: fit into the uncompressed .v format first, so
# the picture is encoded once, then turn and encode it with vips rot.
step_vips_rotate() {
  local out=$1 scratch=$2 file name
  shift 2
  "$VIPSTHUMBNAIL" -s '800x600>' -o "$scratch/%s.v" "$@"
  for file in "$@"; do
    name=${file##*/}
    name=${name%.*}
    "$VIPS" rot "$scratch/$name.v" "$out/$name.jpg[Q=85,optimize_coding,strip]" d90
  done
}

# A tool in one process per core: the folder's photos dealt out in turn to N
# processes of the command (the first takes photos 1, N+1, 2N+1, ...), all
# started at once, so each gets as many photos and a like mix of large and
# small ones, and pays the program's start once. Fails when one of them does.
step_per_core() {
  local processes=$1 src=$2 i p failed=0
  shift 2
  local files=("$src"/*.jpg "$src"/*.jpeg) pids=()
  for ((p = 0; p < processes && p < ${#files[@]}; p++)); do
    local part=()
    for ((i = p; i < ${#files[@]}; i += processes)); do part+=("${files[i]}"); done
    "$@" "${part[@]}" &
    pids+=("$!")
  done
  for p in "${pids[@]}"; do
    wait "$p" || failed=1
  done
  return "$failed"
}

if [ "${1-}" = "--step" ]; then
  shopt -s nullglob nocaseglob
  step=${2-}
  shift 2
  case "$step" in
    cp-rename) step_cp_rename "$1" "$2" ;;
    vips-rotate) step_vips_rotate "$@" ;;
    per-core) step_per_core "$@" ;;
    *) die "unknown step: $step" ;;
  esac
  exit 0
fi

# ---------------------------------------------------------------------------
# Options

runs=3
jobs_text=$(
  IFS=,
  echo "${ALL_JOBS[*]}"
)
with_fotobatch=1
keep=0
core_count=
repeat=1
scaling=0
core_counts_text=$CORE_COUNTS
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
    --scaling)
      scaling=1
      shift
      ;;
    --core-counts)
      [ "$#" -ge 2 ] || die "--core-counts needs a list"
      core_counts_text=$2
      shift 2
      ;;
    --no-fotobatch)
      with_fotobatch=0
      shift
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
[ -n "$folder" ] || {
  usage >&2
  exit 64
}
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
if [ "$scaling" -eq 1 ]; then
  # The scale job times batch sizes, not cores.
  scaling_jobs=()
  for job in "${jobs[@]}"; do
    [ "$job" = scale ] || scaling_jobs+=("$job")
  done
  [ "${#scaling_jobs[@]}" -gt 0 ] || die "--scaling: no job but scale (--jobs)"
  jobs=("${scaling_jobs[@]}")
  jobs_text=$(
    IFS=,
    echo "${jobs[*]}"
  )
fi
[ -d "$folder" ] || die "not a folder: $folder"
folder=$(cd "$folder" && pwd)

# ---------------------------------------------------------------------------
# Tools

install_missing() {
  local missing=() pkg
  for pkg in "${PEER_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$pkg")
  done
  [ "${#missing[@]}" -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "run.sh: installing ${missing[*]}" >&2
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >&2
}
install_missing

fotobatch=
if [ "$with_fotobatch" -eq 1 ]; then
  if [ -n "${FOTOBATCH_CLI-}" ]; then
    fotobatch=$FOTOBATCH_CLI
  else
    # Build (or bring up to date) the optimised build, only this target.
    echo "run.sh: building fotobatch-cli (release preset)" >&2
    (
      cd "$repo"
      [ -f build/release/CMakeCache.txt ] || cmake --preset release >/dev/null
      cmake --build --preset release --target fotobatch-cli -j "$(nproc)" >/dev/null
    ) || die "fotobatch-cli does not build; set FOTOBATCH_CLI or pass --no-fotobatch"
    fotobatch=$repo/build/release/src/cli/fotobatch-cli
  fi
  [ -x "$fotobatch" ] || die "not an executable: $fotobatch"
fi

# Installing and building used every core; what is measured runs on the
# chosen ones only.
pin_to_cores "$core_count" || die "cannot run on $core_count cores"
# The scaling table's numbers of cores, smallest first, none above the
# cores chosen; one core (the base of every speed-up) always.
core_counts=()
if [ "$scaling" -eq 1 ]; then
  IFS=, read -r -a wanted_counts <<<"$core_counts_text"
  for k in 1 "${wanted_counts[@]}"; do
    [ "$k" != all ] || k=$BENCH_CORES
    [[ "$k" =~ ^[1-9][0-9]*$ ]] || die "--core-counts: not a number of cores: $k"
    [ "$k" -gt "$BENCH_CORES" ] || core_counts+=("$k")
  done
  mapfile -t core_counts < <(printf '%s\n' "${core_counts[@]}" | sort -n -u)
fi

# ---------------------------------------------------------------------------
# Working copy

work=$(mktemp -d "${TMPDIR:-/tmp}/fotobatch-bench.XXXXXX")
if [ "$keep" -eq 1 ]; then
  trap 'echo "run.sh: outputs kept in $work" >&2' EXIT
else
  trap 'rm -rf -- "$work"' EXIT
fi
name=${folder##*/}
[ -n "$name" ] || name=root
src=$work/src/$name
mkdir -p "$src" "$work/out" "$work/scratch" "$work/log" "$work/config"
copy_photo_folder "$folder" "$src" "$repeat"

# The copy-rename folder: the photos again and again under camera-like names
# (IMG_0001.jpg, ...), about a thousand of them, as a real folder to rename
# holds. Made only when the job is asked for.
wants_job() {
  case ",$jobs_text," in *",$1,"*) return 0 ;; esac
  return 1
}
copy_src=$work/src-copy/$name
if wants_job copy-rename; then
  mkdir -p "$copy_src"
  for ((i = 0; i < COPIES; i++)); do
    original=${photos[i % count]}
    ext=${original##*.}
    printf -v copy_name 'IMG_%04d.%s' $((i + 1)) "${ext,,}"
    cp -- "$original" "$copy_src/$copy_name"
  done
fi

# The scale job's photos: each photo made small (at most 640x480), then
# repeated into folders of 100, 1,000 and 10,000 (hard links of the same
# files, which the tools read as any other).
if wants_job scale; then
  mkdir -p "$work/small"
  for file in "${photos[@]}"; do
    base=${file##*/}
    "$VIPSTHUMBNAIL" -s '640x480>' -o "$work/small/${base%.*}.jpg[Q=90,optimize_coding]" \
      "$file" 2>/dev/null
  done
  shopt -s nullglob
  small=("$work"/small/*.jpg)
  shopt -u nullglob
  [ "${#small[@]}" -gt 0 ] || die "no photo could be made small"
  for size in "${SCALE_SIZES[@]}"; do
    mkdir -p "$work/scale-$size/Fotos"
    for ((i = 0; i < size; i++)); do
      printf -v scale_name 'DSC%05d.jpg' $((i + 1))
      ln -- "${small[i % ${#small[@]}]}" "$work/scale-$size/Fotos/$scale_name"
    done
  done
fi

# ---------------------------------------------------------------------------
# Commands: cmd_for TOOL JOB OUT [CORES] fills CMD, or leaves it empty when
# the tool cannot do the job. CORES is given in the scaling table: the tools
# named .../core then run one process per core, and fotobatch-cli on one
# core runs with --jobs 1.

tools_for() {
  local job=$1
  TOOLS=()
  if [ "$job" = scale ]; then
    local size
    if [ -n "$fotobatch" ]; then
      for size in "${SCALE_SIZES[@]}"; do TOOLS+=("fotobatch-cli@$size"); done
    fi
    return
  fi
  [ -n "$fotobatch" ] && TOOLS+=(fotobatch-cli fotobatch-cli-jobs1)
  if [ "$job" = copy-rename ]; then
    TOOLS+=(cp)
  else
    TOOLS+=(vipsthumbnail mogrify "mogrify+jpeg:size" pillow pillow-2)
  fi
}

# The photos a job works on: how many, and in which folder.
job_source() {
  case "$1" in
    copy-rename) JOB_SRC=$copy_src ;;
    *) JOB_SRC=$src ;;
  esac
}
photos_for() {
  local job=$1 tool=$2
  case "$job" in
    copy-rename) PHOTOS=$COPIES ;;
    scale) PHOTOS=${tool#*@} ;;
    *) PHOTOS=$count ;;
  esac
}

cmd_for() {
  local tool=$1 job=$2 out=$3 cores=${4-}
  CMD=()
  case "$tool" in
    fotobatch-cli | fotobatch-cli-jobs1 | fotobatch-cli@*)
      CMD=("$fotobatch" --yes --target "$out")
      # The default works on as many photos at once as there are cores.
      if [ "$tool" = fotobatch-cli-jobs1 ] || [ "$cores" = 1 ]; then CMD+=(--jobs 1); fi
      case "$job" in
        fit) CMD+=(--width 800 --height 600 --keep-ratio --rotate 0 --quality 85) ;;
        fit-rotate) CMD+=(--width 800 --height 600 --keep-ratio --rotate 90 --quality 85) ;;
        limit) CMD+=(--width 1600 --height 1200 --keep-ratio --quality 90 --max-kb 150) ;;
        copy-rename) CMD+=(--rename --rotate 0) ;;
        scale) CMD+=(--width 320 --height 240 --keep-ratio --rotate 0 --quality 85) ;;
      esac
      if [ "$job" = scale ]; then
        CMD+=("$work/scale-${tool#*@}/Fotos")
      else
        job_source "$job"
        CMD+=("$JOB_SRC")
      fi
      ;;
    vipsthumbnail)
      case "$job" in
        fit) CMD=("$VIPSTHUMBNAIL" -s '800x600>' -o "$out/%s.jpg[Q=85,optimize_coding,strip]"
          "${photos[@]}") ;;
        fit-rotate) CMD=("$BASH" "$self" --step vips-rotate "$out" "$work/scratch" "${photos[@]}") ;;
        limit) ;; # no size limit in vipsthumbnail
      esac
      ;;
    mogrify | mogrify+jpeg:size)
      mogrify_options "$tool" "$job" "$out"
      CMD=("$MOGRIFY" "${MOGRIFY_OPTIONS[@]}" "${photos[@]}")
      ;;
    pillow) CMD=("$PYTHON" "$here/pillow_job.py" "$job" "$src" "$out") ;;
    pillow-2) CMD=("$PYTHON" "$here/pillow_job.py" --processes 2 "$job" "$src" "$out") ;;
    cp) CMD=("$BASH" "$self" --step cp-rename "$copy_src" "$out") ;;
    # One process per core. Each peer runs single-threaded, as the cores are
    # already taken by its other processes: libvips and ImageMagick would
    # otherwise start a thread per core in each process.
    pillow/core) CMD=("$PYTHON" "$here/pillow_job.py" --processes "$cores" "$job" "$src" "$out") ;;
    vipsthumbnail/core)
      case "$job" in
        fit) CMD=(env VIPS_CONCURRENCY=1 "$BASH" "$self" --step per-core "$cores" "$src"
          "$VIPSTHUMBNAIL" -s '800x600>' -o "$out/%s.jpg[Q=85,optimize_coding,strip]") ;;
        fit-rotate) CMD=(env VIPS_CONCURRENCY=1 "$BASH" "$self" --step per-core "$cores" "$src"
          "$BASH" "$self" --step vips-rotate "$out" "$work/scratch") ;;
        limit) ;;
      esac
      ;;
    mogrify/core | mogrify+jpeg:size/core)
      mogrify_options "${tool%/core}" "$job" "$out"
      CMD=(env MAGICK_THREAD_LIMIT=1 "$BASH" "$self" --step per-core "$cores" "$src"
        "$MOGRIFY" "${MOGRIFY_OPTIONS[@]}")
      ;;
  esac
}

# mogrify's options for a job, up to the photos (MOGRIFY_OPTIONS).
mogrify_options() {
  local variant=$1 job=$2 out=$3 box=800x600
  MOGRIFY_OPTIONS=(-path "$out")
  [ "$job" = limit ] && box=1600x1200
  # Shrink-on-load: the decoder scales by 1/2, 1/4 or 1/8 but never below
  # the box, the same rule libvips and Pillow's draft mode follow.
  [ "$variant" = mogrify+jpeg:size ] && MOGRIFY_OPTIONS+=(-define "jpeg:size=$box")
  MOGRIFY_OPTIONS+=(-auto-orient -resize "$box>")
  case "$job" in
    fit) MOGRIFY_OPTIONS+=(-quality 85) ;;
    fit-rotate) MOGRIFY_OPTIONS+=(-rotate 90 -quality 85) ;;
    # The limit in bytes: ImageMagick reads "150kb" as 150,000 bytes.
    limit) MOGRIFY_OPTIONS+=(-quality 90 -define "jpeg:extent=$LIMIT_BYTES") ;;
  esac
  MOGRIFY_OPTIONS+=(-strip)
}

# ---------------------------------------------------------------------------
# Measuring: one row per run in a tab-separated file that measure.py reads,
# and for the scaling table one in the file that scaling.py reads.

raw=$work/raw.tsv
printf 'job\ttool\trun\tphotos\twall_s\tuser_s\tsys_s\tmaxrss_kb\tout_bytes\tout_files\tover_limit\texit\n' >"$raw"
scaling_raw=$work/scaling.tsv
printf 'job\ttool\tcores\trun\tphotos\twall_s\tuser_s\tsys_s\tmaxrss_kb\tsum_kb\tout_bytes\tout_files\tover_limit\texit\n' >"$scaling_raw"

# measure JOB TOOL RUN [CORES]: one timed run of a tool into an empty folder
# (run_out), its row added to raw.tsv. With CORES (the scaling table) the
# tool runs on the first CORES cores, the memory its processes hold at once
# is sampled beside GNU time's largest process, and the row goes to
# scaling.tsv, each run after a sync. Sets MEASURED_WALL.
measure() {
  local job=$1 tool=$2 run=$3 cores=${4-}
  run_names "$job" "$tool" "$run" "$cores"
  local out=$RUN_OUT log=$RUN_LOG times=$work/time.txt
  cmd_for "$tool" "$job" "$out" "$cores"
  photos_for "$job" "$tool"
  local row=("$job" "$tool" "$run" "$PHOTOS") table=$raw
  if [ -n "$cores" ]; then
    row=("$job" "$tool" "$cores" "$run" "$PHOTOS")
    table=$scaling_raw
  fi
  MEASURED_WALL=n/a
  if [ "${#CMD[@]}" -eq 0 ]; then
    local blanks=8
    [ -z "$cores" ] || blanks=9
    for ((; blanks > 0; blanks--)); do row+=(n/a); done
    (
      IFS=$'\t'
      echo "${row[*]}"
    ) >>"$table"
    return
  fi
  rm -rf -- "$out" "$work/scratch"
  mkdir -p "$out" "$work/scratch"
  local start end status=0 sum_kb=
  if [ -n "$cores" ]; then
    CMD=(taskset -c "$(first_cores "$cores")" "${CMD[@]}")
    # What earlier runs wrote goes to disk first, so that no run pays for
    # another's writing back (a copy-rename run writes a gigabyte).
    sync
    start=$EPOCHREALTIME
    XDG_CONFIG_HOME=$work/config "$GNU_TIME" -f '%U %S %M' -o "$times" -- "${CMD[@]}" \
      </dev/null >"$log" 2>&1 &
    local pid=$!
    # The sampler runs on all the benchmark's cores: on fewer, the scheduler
    # puts it beside the tool rather than on its cores.
    "$PYTHON" "$here/tree_memory.py" "$pid" >"$work/memory.txt" 2>/dev/null &
    local sampler=$!
    wait "$pid" || status=$?
    end=$EPOCHREALTIME
    wait "$sampler" || true
    sum_kb=$(cat "$work/memory.txt")
    [ -n "$sum_kb" ] || sum_kb=n/a
  else
    start=$EPOCHREALTIME
    XDG_CONFIG_HOME=$work/config "$GNU_TIME" -f '%U %S %M' -o "$times" -- "${CMD[@]}" \
      </dev/null >"$log" 2>&1 || status=$?
    end=$EPOCHREALTIME
  fi
  if [ "$status" -ne 0 ]; then
    echo "run.sh: $tool, $job${cores:+, $cores cores}, run $run: exit $status; last lines of its output:" >&2
    tail -n 5 "$log" >&2
  fi
  # GNU time puts a line about a non-zero exit before the figures.
  local user sys rss
  read -r user sys rss < <(tail -n 1 "$times")
  local sizes
  sizes=$(find "$out" -type f -printf '%s\n' |
    awk -v limit="$LIMIT_BYTES" '{ n++; t += $1; if ($1 > limit) o++ }
      END { printf "%d\t%d\t%d", t, n, o }')
  local out_bytes out_files over_limit
  IFS=$'\t' read -r out_bytes out_files over_limit <<<"$sizes"
  [ "$job" = limit ] || over_limit=-
  MEASURED_WALL=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
  row+=("$MEASURED_WALL" "$user" "$sys" "$rss")
  [ -z "$cores" ] || row+=("$sum_kb")
  row+=("$out_bytes" "$out_files" "$over_limit" "$status")
  (
    IFS=$'\t'
    echo "${row[*]}"
  ) >>"$table"
}

# The output folder and log file of a run (RUN_OUT, RUN_LOG); in the
# scaling table they carry the number of cores.
run_names() {
  local job=$1 tool=$2 run=$3 cores=$4 name=$2
  [ -z "$cores" ] || name=${tool//\//-}@$cores
  RUN_OUT=$work/out/$name
  RUN_LOG=$work/log/$job.$name.$run.txt
}

megapixels=$(paste <("$VIPSHEADER" -f width "${photos[@]}" 2>/dev/null) \
  <("$VIPSHEADER" -f height "${photos[@]}" 2>/dev/null) |
  awk '{ mp = $1 * $2 / 1e6; if (NR == 1 || mp < lo) lo = mp; if (mp > hi) hi = mp }
    END { printf "%.1f-%.1f MP", lo, hi }')
# Every name counts: a photo repeated is read as often as it is named.
source_bytes=$(du -sbl "$src" | cut -f1)

# fotobatch-cli's outputs and log with --jobs 1 (and, for the size-limited
# job, with the literal size loop, one encode per quality) must be those of
# the default run byte for byte: compared after each job's last run.
same_lines=()
different=0
# compare_runs JOB WHAT OUT LOG [BASE_OUT BASE_LOG BASE]: a run's files and
# log against the default run's (or those of BASE), one line in same_lines.
compare_runs() {
  local job=$1 what=$2 out=$3 log=$4
  local base_out=${5-$work/out/fotobatch-cli} base_log=${6-$work/log/$job.fotobatch-cli.$runs.txt}
  local base=${7-the default run}
  local files
  files=$(find "$base_out" -type f | wc -l)
  if diff -r -q -- "$base_out" "$out" >/dev/null 2>&1 && cmp -s -- "$base_log" "$log"; then
    same_lines+=("$job: $what: the same $files files and log lines as $base")
  else
    same_lines+=("$job: $what: DIFFERENT from $base (outputs in $out, log in $log)")
    different=1
  fi
}

check_sameness() {
  local job=$1
  [ -n "$fotobatch" ] || return 0
  case "$job" in scale) return 0 ;; esac
  compare_runs "$job" "--jobs 1" "$work/out/fotobatch-cli-jobs1" \
    "$work/log/$job.fotobatch-cli-jobs1.$runs.txt"
  if [ "$job" = limit ]; then
    # Not timed: the reference loop is slow by design.
    local out=$work/out/literal log=$work/log/$job.literal.txt
    rm -rf -- "$out"
    mkdir -p "$out"
    cmd_for fotobatch-cli-jobs1 "$job" "$out"
    XDG_CONFIG_HOME=$work/config FOTOBATCH_SIZE_LOOP=literal "${CMD[@]}" </dev/null >"$log" 2>&1 ||
      true
    compare_runs "$job" "the literal size loop (--jobs 1)" "$out" "$log"
  fi
}

# ---------------------------------------------------------------------------
# The scaling table (--scaling): each job on 1, 2, 4, 8 and all the cores,
# every tool pinned to the first K of them with taskset.

# scaling_tools_for JOB K: fills TOOLS with the tools timed on K cores
# (empty: the job is not timed on K cores).
scaling_tools_for() {
  local job=$1 k=$2
  TOOLS=()
  # Copying is bound by the disk and cp is one process: the goals need 2 and
  # all the cores, and one core is the base of the comparison.
  if [ "$job" = copy-rename ] && [ "$k" -gt 2 ] && [ "$k" -ne "$BENCH_CORES" ]; then
    return
  fi
  [ -z "$fotobatch" ] || TOOLS+=(fotobatch-cli)
  case "$job" in
    fit)
      # --jobs 1 on every core as well as on one: the same speed-up with
      # the run's own thread and the writing free to use other cores.
      if [ -n "$fotobatch" ] && [ "$k" -gt 1 ] && [ "$k" -eq "$BENCH_CORES" ]; then
        TOOLS+=(fotobatch-cli-jobs1)
      fi
      TOOLS+=(pillow/core vipsthumbnail/core)
      ;;
    fit-rotate) TOOLS+=(pillow/core vipsthumbnail/core) ;;
    limit)
      TOOLS+=(pillow/core)
      # ImageMagick searches each photo's quality at length: only the goal
      # on every core needs it, as a user runs it (one mogrify over the
      # folder, its own threads on every core, as on two cores), and in one
      # process per core beside it.
      [ "$k" -ne "$BENCH_CORES" ] ||
        TOOLS+=(mogrify mogrify+jpeg:size mogrify/core mogrify+jpeg:size/core)
      ;;
    copy-rename) TOOLS+=(cp) ;;
  esac
}

# Removes a run's outputs once they are measured and compared (--keep keeps
# them); the scaling table writes many.
discard() {
  [ "$keep" -eq 1 ] || rm -rf -- "$1"
}

# After a job's last run: fotobatch-cli's files and log on every number of
# cores, with --jobs 1 on all of them and, for the size-limited job, with the
# literal size loop must be those of --jobs 1 on one core.
check_scaling_sameness() {
  local job=$1 k
  [ -n "$fotobatch" ] || return 0
  run_names "$job" fotobatch-cli "$runs" 1
  local base_out=$RUN_OUT base_log=$RUN_LOG base="--jobs 1 on 1 core"
  for k in "${core_counts[@]}"; do
    [ "$k" -gt 1 ] || continue
    scaling_tools_for "$job" "$k"
    [ "${#TOOLS[@]}" -gt 0 ] || continue
    run_names "$job" fotobatch-cli "$runs" "$k"
    compare_runs "$job" "$k cores" "$RUN_OUT" "$RUN_LOG" "$base_out" "$base_log" "$base"
    discard "$RUN_OUT"
    if [ "$k" -eq "$BENCH_CORES" ] && [[ " ${TOOLS[*]} " == *" fotobatch-cli-jobs1 "* ]]; then
      run_names "$job" fotobatch-cli-jobs1 "$runs" "$k"
      compare_runs "$job" "--jobs 1 on $k cores" "$RUN_OUT" "$RUN_LOG" "$base_out" "$base_log" "$base"
      discard "$RUN_OUT"
    fi
  done
  if [ "$job" = limit ]; then
    # Not timed: the reference loop is slow by design.
    local out=$work/out/literal log=$work/log/$job.literal.txt
    rm -rf -- "$out"
    mkdir -p "$out"
    cmd_for fotobatch-cli-jobs1 "$job" "$out"
    echo "run.sh: $(elapsed) limit: the literal size loop (--jobs 1), not timed" >&2
    XDG_CONFIG_HOME=$work/config FOTOBATCH_SIZE_LOOP=literal "${CMD[@]}" </dev/null >"$log" 2>&1 ||
      true
    compare_runs "$job" "the literal size loop (--jobs 1)" "$out" "$log" "$base_out" "$base_log" "$base"
    discard "$out"
  fi
  discard "$base_out"
}

# Minutes and seconds since the measuring began, for the progress lines.
elapsed() {
  local seconds=$((SECONDS - measuring_since))
  printf '%d:%02d' $((seconds / 60)) $((seconds % 60))
}

run_scaling() {
  local job run k tool
  for job in "${jobs[@]}"; do
    for run in $(seq 1 "$runs"); do
      # The numbers of cores, and the tools on each, take turns within a
      # run, so that a slow spell of the machine is shared between them.
      for k in "${core_counts[@]}"; do
        scaling_tools_for "$job" "$k"
        for tool in "${TOOLS[@]}"; do
          measure "$job" "$tool" "$run" "$k"
          printf 'run.sh: %s %s, run %s of %s, %s core%s: %s %s s\n' "$(elapsed)" "$job" "$run" \
            "$runs" "$k" "$([ "$k" -eq 1 ] || echo s)" "$tool" "${MEASURED_WALL%??}" >&2
          case "$tool" in
            fotobatch-cli*) ;; # compared after the last run
            *)
              run_names "$job" "$tool" "$run" "$k"
              discard "$RUN_OUT"
              ;;
          esac
        done
      done
    done
    check_scaling_sameness "$job"
  done
}

run_table() {
  local job run tool
  for job in "${jobs[@]}"; do
    tools_for "$job"
    for run in $(seq 1 "$runs"); do
      echo "run.sh: $(elapsed) $job, run $run of $runs" >&2
      # Tools take turns within a run so that a slow spell of the machine is
      # shared between them rather than landing on one.
      for tool in "${TOOLS[@]}"; do
        measure "$job" "$tool" "$run"
      done
    done
    check_sameness "$job"
  done
}

# Other work on the machine slows every tool; the load shows how quiet it was.
load_at_start=$(cut -d' ' -f1 /proc/loadavg)
measuring_since=$SECONDS
if [ "$scaling" -eq 1 ]; then
  echo "run.sh: $count photos, jobs ${jobs[*]}, $runs runs each, on ${core_counts[*]} of the cores $BENCH_CORE_TEXT" >&2
  run_scaling
else
  echo "run.sh: $count photos, ${#jobs[@]} jobs, $runs runs each, on $BENCH_CORES cores ($BENCH_CORE_TEXT)" >&2
  run_table
fi
load_at_end=$(cut -d' ' -f1 /proc/loadavg)
echo "run.sh: $(elapsed) done" >&2

photos_text="$count photos from $folder"
[ "$repeat" -eq 1 ] || photos_text="$count photos ($distinct from $folder, $repeat times over as hard links)"
versions="libvips $("$VIPS" --version | sed 's/^vips-//; s/-.*//')"
versions+=", ImageMagick $("$MOGRIFY" -version | sed -n '1s/^Version: ImageMagick \([^ ]*\).*/\1/p')"
versions+=", Pillow $("$PYTHON" -c 'import PIL; print(PIL.__version__)')"
folder_text="$photos_text ($(awk -v b="$source_bytes" 'BEGIN { printf "%.1f MB", b / 1e6 }'), $megapixels; copy-rename: $COPIES of them)"
if [ "$scaling" -eq 1 ]; then
  counts_text=$(printf '%s, ' "${core_counts[@]}")
  "$PYTHON" "$here/scaling.py" "$scaling_raw" \
    --title "$folder_text, median of $runs runs, on ${counts_text%, } cores (the first of $BENCH_CORE_TEXT, taskset -c), load $load_at_start at start, $load_at_end at the end" \
    --versions "$versions" \
    --cores "$BENCH_CORES" \
    --limit-kb $((LIMIT_BYTES / 1024))
else
  "$PYTHON" "$here/measure.py" "$raw" \
    --title "$folder_text, median of $runs runs, $BENCH_CORES cores (taskset -c $BENCH_CORE_TEXT), load $load_at_start at start, $load_at_end at the end" \
    --versions "$versions" \
    --cores "$BENCH_CORES" \
    --limit-kb $((LIMIT_BYTES / 1024))
fi
if [ "${#same_lines[@]}" -gt 0 ]; then
  echo
  printf '%s\n' "${same_lines[@]}"
fi
if [ "$different" -ne 0 ]; then
  trap 'echo "run.sh: outputs kept in $work" >&2' EXIT
  exit 1
fi
