# Sourced by the packaging tests: the options a program's --help lists.
#
# read_help PROGRAM
#   Sets HELP_TEXT to PROGRAM's --help, run without a display (the window
#   must print its help without opening one), with a settings folder of its
#   own and without VIPSHOME or a size-loop choice of the developer's (as
#   every program a test starts). When --help fails it sets HELP_ERROR to
#   what went wrong and returns 1.
# require_help PROGRAM [--skip-without-help]
#   read_help, and on failure ends the test: failed, or skipped (exit 77)
#   with --skip-without-help.
# options_in_help
#   Prints the options of HELP_TEXT, one a line, sorted: every --long option
#   it mentions and every -x short option that starts a line of the option
#   list ("  -h, --help").

SKIPPED=77

read_help() {
  local program=$1 status=0 config
  config=$(mktemp -d)
  HELP_TEXT=$(timeout 30 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u VIPSHOME \
    -u FOTOBATCH_SIZE_LOOP XDG_CONFIG_HOME="$config" "$program" --help 2>&1) || status=$?
  rm -rf "$config"
  HELP_ERROR=""
  if [ "$status" -ne 0 ]; then
    HELP_ERROR="$(basename "$program") --help exited with $status: ${HELP_TEXT%%$'\n'*}"
    return 1
  fi
}

require_help() {
  if read_help "$1"; then
    return 0
  fi
  if [ "${2:-}" = --skip-without-help ]; then
    echo "SKIPPED: $HELP_ERROR (its help is not there yet)"
    exit "$SKIPPED"
  fi
  echo "FAIL: $HELP_ERROR" >&2
  exit 1
}

options_in_help() {
  {
    grep -oE -- '(^|[^[:alnum:]-])--[a-z][a-z0-9-]*' <<<"$HELP_TEXT" | sed -E 's/^[^-]*//' || true
    grep -E '^[[:space:]]+-[A-Za-z]([ ,]|$)' <<<"$HELP_TEXT" |
      sed -E 's/^[[:space:]]+(-[A-Za-z]).*/\1/' || true
  } | sort -u
}

# compare_options WHAT EXPECTED ACTUAL: reports every option that is in one
# list and not the other; returns 1 when the lists differ.
compare_options() {
  local what=$1 expected=$2 actual=$3 result=0 option
  for option in $(comm -23 <(echo "$expected") <(echo "$actual")); do
    echo "FAIL: $what lacks $option, which --help lists" >&2
    result=1
  done
  for option in $(comm -13 <(echo "$expected") <(echo "$actual")); do
    echo "FAIL: $what has $option, which --help does not list" >&2
    result=1
  done
  return "$result"
}
