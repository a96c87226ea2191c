#!/usr/bin/env bash
# Builds the fuzz preset and runs every libFuzzer target of fuzz/ at once for
# FUZZ_SECONDS (20) seconds of wall time, starting from the seed corpus kept
# in fuzz/corpus/. Exits non-zero when a target finds anything (a crash, a
# sanitizer report, a leak, a timeout, a broken property); the input that did
# it is kept in build/fuzz/findings/.
#   tools/fuzz-smoke.sh [TARGET...]      (default: every target)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-20}
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(jpeg_read metadata settings number_text text_case cp1254)
fi

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake --preset fuzz "${launcher[@]}" >/dev/null
# Only the fuzz targets and what they link, not the window's libraries.
cmake --build --preset fuzz -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

work=$(mktemp -d "${TMPDIR:-/tmp}/fotobatch-fuzz-smoke.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The targets that go through files are much faster on a memory file system.
scratch=$work
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  scratch=/dev/shm
fi

declare -A pids
for target in "${targets[@]}"; do
  mkdir -p "$work/$target/corpus"
  TMPDIR=$scratch nice build/fuzz/fuzz/fuzz_"$target" \
    -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$work/$target/" \
    "$work/$target/corpus" "fuzz/corpus/$target" >"$work/$target.log" 2>&1 &
  pids[$target]=$!
done

failed=0
for target in "${targets[@]}"; do
  status=0
  wait "${pids[$target]}" || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log")
  cov=$(grep -Eo 'cov: [0-9]+' "$work/$target.log" | tail -1 || true)
  if [ "$status" -eq 0 ]; then
    echo "fuzz_$target: ok, ${runs:-?} runs in ${seconds} s, ${cov:-cov: ?}"
    continue
  fi
  failed=1
  mkdir -p build/fuzz/findings
  echo "fuzz_$target: FOUND SOMETHING (exit $status)"
  grep -E 'PROPERTY BROKEN|ERROR: |SUMMARY: |^  ' "$work/$target.log" | head -20 || true
  for artifact in "$work/$target"/crash-* "$work/$target"/leak-* "$work/$target"/timeout-* \
                  "$work/$target"/oom-* "$work/$target"/slow-unit-*; do
    [ -e "$artifact" ] || continue
    cp "$artifact" build/fuzz/findings/
    echo "  input kept: build/fuzz/findings/$(basename "$artifact")" \
         "(replay: build/fuzz/fuzz/fuzz_$target build/fuzz/findings/$(basename "$artifact"))"
  done
done
exit $failed
