#!/usr/bin/env bash
# Builds the tsan preset (ThreadSanitizer, build/tsan), runs its tests, then
# runs fotobatch-cli and the main window under TSan at --jobs 2, 4 and twice
# the cores:
#   - the robustness corpus (tests/robustness/run_corpus.py: every kind of
#     job over some 480 bad and awkward inputs, each property checked);
#   - a folder of several hundred small photos and pictures made with vips,
#     through every kind of job: copy and rename, fit, exact size, rotate, fit
#     and rotate, a size limit, --all-images (written and converted copies),
#     metadata keep and strip (on written photos and on copies), --report
#     (CSV and JSON lines), --dry-run, --recursive;
#   - the window's run (the real TForm1, driven by bench/window_bench under
#     the offscreen platform) over both folders, every job the window holds,
#     with the settings file's Metadata= keep and strip too.
# Every run must end by itself with its job's exit status, and its files and
# log must be those of the same run at --jobs 2. TSan's reports are kept in
# build/tsan/reports/ (one file a process); the script fails when there is
# any (tools/tsan.supp lists what is suppressed and why).
#
#   tools/tsan.sh [--no-build] [--no-ctest] [--keep]
#
#   --no-build   use build/tsan as it is
#   --no-ctest   skip ctest --preset tsan
#   --keep       keep the work folder (photos, corpus, outputs)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

build=1
run_ctest=1
ctest_failed=0
keep=0
for arg in "$@"; do
  case "$arg" in
    --no-build) build=0 ;;
    --no-ctest) run_ctest=0 ;;
    --keep) keep=1 ;;
    -h | --help)
      sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "tsan.sh: unknown option: $arg (--help)" >&2
      exit 64
      ;;
  esac
done

build_dir=$repo/build/tsan
reports=$build_dir/reports
cores=$(nproc)
levels=(2 4 $((2 * cores)))
started=$SECONDS

# The programs of the tsan build carry TSan's options
# (tools/tsan/DefaultOptions.cpp; tools/tsan.supp says why each); here each
# report goes to a file of its own process instead of standard error.
# shellcheck source=SCRIPTDIR/setup.sh
source tools/setup.sh
fotobatch_install_packages "${FOTOBATCH_PACKAGES[@]}" "${FOTOBATCH_TEST_PACKAGES[@]}"
fotobatch_generate_turkish_locale

if [ "$build" -eq 1 ]; then
  echo "tsan.sh: building the tsan preset in build/tsan" >&2
  log=$(mktemp)
  if ! cmake --preset tsan >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
  fi
  rm -f "$log"
  cmake --build --preset tsan -j "$cores" |
    sed -u -E '/^ninja: no work to do\.$/d'
fi
cli=$build_dir/src/cli/fotobatch-cli
window=$build_dir/bench/window_bench
for program in "$cli" "$window"; do
  [ -x "$program" ] || {
    echo "tsan.sh: $program is missing (build the tsan preset)" >&2
    exit 1
  }
done

if [ "$run_ctest" -eq 1 ]; then
  echo "tsan.sh: ctest --preset tsan" >&2
  QT_QPA_PLATFORM=offscreen ctest --preset tsan -j "$cores" --no-tests=error ||
    ctest_failed=1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/fotobatch-tsan.XXXXXX")
if [ "$keep" -eq 1 ]; then
  trap 'echo "tsan.sh: work folder kept: $work" >&2' EXIT
else
  trap 'rm -rf -- "$work"' EXIT
fi
rm -rf -- "$reports"
mkdir -p "$reports"
export QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY VIPSHOME

failures=()
[ "$ctest_failed" -eq 1 ] && failures+=("ctest --preset tsan: some tests failed (above)")
fail() {
  failures+=("$1")
  echo "tsan.sh: FAILED: $1" >&2
}

# Runs a program under TSan with a settings folder of its own; its reports
# go to $reports/NAME.PID. Sets STATUS.
run_tsan() {
  local name=$1 config=$2
  shift 2
  STATUS=0
  env -u DISPLAY XDG_CONFIG_HOME="$config" \
    TSAN_OPTIONS="log_path=$reports/$name" \
    timeout -k 10 900 "$@" </dev/null || STATUS=$?
}

describe_status() {
  case "$1" in
    124 | 137) echo "did not end within 15 minutes" ;;
    66) echo "exit 66 (TSan reported)" ;;
    13[0-9] | 14[0-9] | 15[0-9])
      echo "ended by SIG$(kill -l $(($1 - 128)))" ;;
    *) echo "exit $1" ;;
  esac
}

# ---------------------------------------------------------------------------
# The photo folder: 16 pictures made with vips (four sizes, baseline and
# progressive, colour and grey, one standing), two with camera data and a
# GPS position, then linked under many names.

make_photos() {
  local dir=$1 base=$1/base
  mkdir -p "$base"
  local v seed=1
  for v in r g b; do
    vips perlin "$base/$v.v" 320 240 --cell-size 48 --uchar --seed "$seed"
    seed=$((seed + 1))
  done
  vips bandjoin "$base/r.v $base/g.v $base/b.v" "$base/smooth.v"
  # Noise, so that a tight size limit takes the quality down step by step.
  vips gaussnoise "$base/noise.v" 320 240 --sigma 20 --seed 7
  vips add "$base/smooth.v" "$base/noise.v" "$base/sum.v"
  vips cast "$base/sum.v" "$base/photo.v" uchar
  vips colourspace "$base/photo.v" "$base/grey.v" b-w
  vips rot "$base/photo.v" "$base/standing.v" d90
  local n=0 scale
  for scale in 0.25 0.5 0.75 1; do
    vips resize "$base/photo.v" "$base/b$n.jpg[Q=85]" "$scale"
    vips resize "$base/photo.v" "$base/p$n.jpg[Q=80,interlace]" "$scale"
    vips resize "$base/grey.v" "$base/g$n.jpg[Q=85]" "$scale"
    n=$((n + 1))
  done
  vips resize "$base/standing.v" "$base/s0.jpg[Q=85]" 0.6
  vips resize "$base/standing.v" "$base/s1.jpg[Q=85]" 0.3
  vips copy "$base/photo.v" "$base/other.png"
  vips copy "$base/photo.v" "$base/other.webp[Q=80]"
  vips copy "$base/photo.v" "$base/other.tif[compression=deflate]"
  vips copy "$base/photo.v" "$base/other.heic[Q=60]"
  cp "$base/b1.jpg" "$base/camera.jpg"
  cp "$base/p2.jpg" "$base/camera2.jpg"
  exiftool -q -overwrite_original -Make=Fotobatch -Model=Test -Artist=Ayse \
    -Copyright=CC -DateTimeOriginal='2024:05:01 10:00:00' -GPSLatitude=41.0082 \
    -GPSLatitudeRef=N -GPSLongitude=28.9784 -GPSLongitudeRef=E \
    "$base/camera.jpg" "$base/camera2.jpg"
  local pictures=("$base"/[bpgs][0-9].jpg "$base"/camera.jpg "$base"/camera2.jpg)
  local top=$dir/foto ext
  mkdir -p "$top/alt/ic" "$top/.gizli"
  for ((n = 1; n <= 400; n++)); do
    case $((n % 3)) in 0) ext=JPG ;; 1) ext=jpg ;; *) ext=jpeg ;; esac
    ln "${pictures[n % ${#pictures[@]}]}" "$(printf '%s/IMG_%04d.%s' "$top" "$n" "$ext")"
  done
  # Renamed, these take the names of IMG_0001 to IMG_0010 again.
  for ((n = 1; n <= 10; n++)); do
    ln "${pictures[(n + 3) % ${#pictures[@]}]}" "$(printf '%s/DSC_%04d.JPG' "$top" "$n")"
  done
  for ((n = 1; n <= 10; n++)); do
    for ext in png webp tif heic; do
      ln "$base/other.$ext" "$(printf '%s/ekran_%02d.%s' "$top" "$n" "$ext")"
    done
  done
  for ((n = 1; n <= 20; n++)); do
    ln "${pictures[n % ${#pictures[@]}]}" "$(printf '%s/alt/A_%04d.jpg' "$top" "$n")"
  done
  for ((n = 1; n <= 40; n++)); do
    ln "${pictures[(n + 5) % ${#pictures[@]}]}" "$(printf '%s/alt/ic/B_%04d.JPG' "$top" "$n")"
  done
  ln "$base/other.png" "$top/alt/ic/tarama.png"
  ln "${pictures[0]}" "$top/.gizli/IMG_9999.jpg"
}

echo "tsan.sh: making the photo folder" >&2
make_photos "$work/photos"
photo_folder=$work/photos/foto
echo "tsan.sh: $(find "$photo_folder" -type f | wc -l) files in $photo_folder" >&2

# The CLI's jobs over the photo folder: name, then options. REPORT stands for
# a report file of the run.
cli_jobs=(
  "rename-copy|--rename"
  "fit|--width 200 --height 150 --keep-ratio"
  "exact|--width 160 --height 120"
  "rotate|--rotate 90"
  "fit-rotate|--long-edge 180 --rotate 270 --rename"
  "size-limit|--long-edge 240 --quality 95 --max-kb 6"
  "all-images|--all-images --long-edge 200"
  "all-images-copy|--all-images --rename"
  "metadata-keep|--metadata keep --long-edge 200"
  "metadata-keep-gps|--metadata keep-gps --width 200 --height 200"
  "metadata-strip-copy|--metadata strip --rename"
  "metadata-keep-copy|--metadata keep --rename"
  "report-csv|--long-edge 200 --max-kb 8 --report REPORT.csv"
  "report-json-copy|--rename --all-images --report REPORT.jsonl"
  "dry-run|--dry-run --long-edge 200 --rename --all-images"
  "recursive|--recursive --all-images --long-edge 200 --max-kb 10"
)

# Each run of a job at every level goes to the same paths, and is moved
# aside afterwards, so that what it wrote (the report's paths included) can
# be compared with the run at the first level.
compare_with_first() {
  local what=$1 first=$2 this=$3
  if ! diff -r -q -- "$first" "$this" >"$work/diff.txt" 2>&1; then
    fail "$what: not the same as at --jobs ${levels[0]}: $(head -n 3 "$work/diff.txt" | tr '\n' ' ')"
  fi
}

run_cli_job() {
  local level=$1 name=$2 options=$3
  local run=$work/run
  rm -rf -- "$run"
  mkdir -p "$run/out" "$run/config"
  local args=()
  read -r -a args <<<"${options//REPORT/$run/report}"
  run_tsan "cli.$name.jobs$level" "$run/config" \
    "$cli" --jobs "$level" --yes --target "$run/out" "${args[@]}" "$photo_folder" \
    >"$run/stdout.txt" 2>"$run/stderr.txt"
  if [ "$STATUS" -ne 0 ]; then
    fail "fotobatch-cli $name --jobs $level: $(describe_status "$STATUS")"
    sed -n '1,5p' "$run/stderr.txt" >&2
  fi
  rm -rf -- "$run/config" "$run/stderr.txt"
  local kept=$work/done/cli.$name.$level
  mkdir -p "$work/done"
  mv -- "$run" "$kept"
  if [ "$level" != "${levels[0]}" ]; then
    compare_with_first "fotobatch-cli $name --jobs $level" "$work/done/cli.$name.${levels[0]}" "$kept"
  fi
}

# The window's jobs (window_bench's names), then the settings file's
# Metadata= for the run.
window_jobs=(
  "copy-rename|" "exact|" "fit|" "rotate-rename|" "fit-rotate|" "tight-limit|"
  "fit|keep" "copy-rename|strip" "copy-rename|keep"
)

run_window_job() {
  local level=$1 folder=$2 source=$3 job=$4 metadata=$5
  local name=$job${metadata:+-$metadata}
  local run=$work/run
  rm -rf -- "$run"
  mkdir -p "$run/out" "$run/config/fotobatch"
  if [ -n "$metadata" ]; then
    printf '[Config]\r\nMetadata=%s\r\n' "$metadata" >"$run/config/fotobatch/ayarlar.ini"
  fi
  run_tsan "window.$folder.$name.jobs$level" "$run/config" \
    "$window" --jobs "$level" --transcript "$run/transcript.txt" "$job" "$source" "$run/out" \
    >"$run/stdout.txt" 2>"$run/stderr.txt"
  if [ "$STATUS" -ne 0 ]; then
    fail "window $name on the $folder folder, --jobs $level: $(describe_status "$STATUS")"
    sed -n '1,5p' "$run/stdout.txt" "$run/stderr.txt" >&2
  fi
  # The window's timing and its settings differ from run to run.
  rm -rf -- "$run/config" "$run/stderr.txt" "$run/stdout.txt"
  local kept=$work/done/window.$folder.$name.$level
  mkdir -p "$work/done"
  mv -- "$run" "$kept"
  if [ "$level" != "${levels[0]}" ]; then
    compare_with_first "window $name on the $folder folder, --jobs $level" \
      "$work/done/window.$folder.$name.${levels[0]}" "$kept"
  fi
}

# ---------------------------------------------------------------------------
# The runs.

corpus_src=
for level in "${levels[@]}"; do
  echo "tsan.sh: --jobs $level: the robustness corpus (fotobatch-cli)" >&2
  wrapper=$work/fotobatch-cli-jobs-$level
  printf '#!/bin/sh\nexec %q --jobs %s "$@"\n' "$cli" "$level" >"$wrapper"
  chmod +x "$wrapper"
  corpus_work=$work/corpus-$level
  corpus_status=0
  TSAN_OPTIONS="log_path=$reports/corpus.jobs$level" \
    python3 tests/robustness/run_corpus.py --cli "$wrapper" --work "$corpus_work" --keep \
    >"$work/corpus-$level.txt" 2>&1 || corpus_status=$?
  grep -E '^(job |FAIL|robustness corpus)' "$work/corpus-$level.txt" >&2 || true
  if [ "$corpus_status" -ne 0 ]; then
    fail "robustness corpus at --jobs $level (exit $corpus_status)"
    grep -E '^ {5}' "$work/corpus-$level.txt" | head -n 20 >&2 || true
  fi
  # The window reads the first level's corpus; the others are not needed.
  if [ -z "$corpus_src" ]; then
    corpus_src=$corpus_work/corpus/src
  else
    rm -rf -- "$corpus_work"
  fi

  echo "tsan.sh: --jobs $level: ${#cli_jobs[@]} jobs of fotobatch-cli over the photo folder" >&2
  for entry in "${cli_jobs[@]}"; do
    run_cli_job "$level" "${entry%%|*}" "${entry#*|}"
  done

  echo "tsan.sh: --jobs $level: ${#window_jobs[@]} jobs of the window over each folder" >&2
  for entry in "${window_jobs[@]}"; do
    run_window_job "$level" photo "$photo_folder" "${entry%%|*}" "${entry#*|}"
    run_window_job "$level" corpus "$corpus_src" "${entry%%|*}" "${entry#*|}"
  done
done

# ---------------------------------------------------------------------------
# What TSan said.

shopt -s nullglob
report_files=("$reports"/*)
shopt -u nullglob
count=0
if [ "${#report_files[@]}" -gt 0 ]; then
  count=$(cat -- "${report_files[@]}" | grep -c '^WARNING: ThreadSanitizer' || true)
fi
minutes=$(((SECONDS - started) / 60))
seconds=$(((SECONDS - started) % 60))
if [ "$count" -gt 0 ]; then
  fail "ThreadSanitizer reported $count times (build/tsan/reports/)"
  echo "tsan.sh: the reports, by their summary line (count, summary):" >&2
  cat -- "${report_files[@]}" | sed -n 's/^SUMMARY: ThreadSanitizer: //p' | sort | uniq -c |
    sort -rn >&2
  echo "tsan.sh: from the runs:" >&2
  printf '  %s\n' "${report_files[@]##*/}" >&2
fi
if [ "${#failures[@]}" -gt 0 ]; then
  echo "tsan.sh: ${#failures[@]} failures in ${minutes} min ${seconds} s:" >&2
  printf '  %s\n' "${failures[@]}" >&2
  exit 1
fi
echo "tsan.sh: no ThreadSanitizer report; every run ended by itself as it should, the same" \
  "at --jobs ${levels[*]} (${minutes} min ${seconds} s)"
