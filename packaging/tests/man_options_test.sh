#!/usr/bin/env bash
# A manual page names exactly the options of its program's --help: every
# option --help lists has an entry (.TP) under SEÇENEKLER, and the page
# mentions no option, anywhere, that --help does not list.
#   man_options_test.sh PROGRAM PAGE [--skip-without-help]
set -euo pipefail
source "$(dirname "$0")/help_options.sh"
program=$1 page=$2
require_help "$program" "${3:-}"
expected=$(options_in_help)
if [ -z "$expected" ]; then
  echo "FAIL: no option found in $program --help" >&2
  exit 1
fi

# The page's roff with "\-" written as "-".
text=$(sed -e 's/\\-/-/g' "$page")
# The entries: the line after each .TP in the SEÇENEKLER section.
entries=$(awk '/^\.SH / { inside = ($0 ~ /^\.SH "?SEÇENEKLER"?$/) ; next }
               inside && after_tp { print; after_tp = 0; next }
               inside && /^\.TP/ { after_tp = 1 }' <<<"$text")
entry_options=$(
  {
    grep -oE -- '(^|[^[:alnum:]-])--[a-z][a-z0-9-]*' <<<"$entries" | sed -E 's/^[^-]*//' || true
    grep -oE -- '(^|[ "])-[A-Za-z]([ ",]|$)' <<<"$entries" | grep -oE -- '-[A-Za-z]' || true
  } | sort -u)
mentioned=$(grep -oE -- '(^|[^[:alnum:]-])--[a-z][a-z0-9-]*' <<<"$text" |
  sed -E 's/^[^-]*//' | sort -u || true)

name=$(basename "$page")
result=0
compare_options "the option entries of $name" "$expected" "$entry_options" || result=1
for option in $(comm -13 <(echo "$expected") <(echo "$mentioned")); do
  echo "FAIL: $name mentions $option, which --help does not list" >&2
  result=1
done
[ "$result" -eq 0 ] && echo "$name: $(wc -l <<<"$expected") options, as in --help"
exit "$result"
