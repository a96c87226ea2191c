#!/usr/bin/env bash
# The project's set-up, sourced by run.sh and test.sh: installs the Debian
# packages that are missing, then configures and builds the one build folder
# both scripts share, build/release (the "release" preset).
#
#   fotobatch_setup_programs   packages to build and run, then fotobatch and
#                              fotobatch-cli only (run.sh)
#   fotobatch_setup_tests      packages of both lists, then everything,
#                              tests included (test.sh)
#
# run.sh compiles the libraries once, optimised; test.sh adds only the test
# programs to the same folder. ccache (installed here, used by CMakeLists.txt
# when present) also lets a new build folder reuse earlier compilations.
set -euo pipefail

# What building and running the two programs needs.
FOTOBATCH_PACKAGES=(
  cmake ninja-build g++ pkg-config ccache
  libvips-dev libjpeg62-turbo-dev qt6-base-dev
  qt6-translations-l10n # Qt's own dialogs and menus in Turkish
  fonts-dejavu-core
  fonts-liberation # stands in for MS Sans Serif with Arial's widths
)

# What only the tests need. A new kind of test adds its packages here.
FOTOBATCH_TEST_PACKAGES=(
  libgtest-dev libgmock-dev
  # the package test (packaging/tests) builds the .deb and checks it
  dpkg-dev lintian appstream desktop-file-utils man-db libvips-tools zsh
  # the robustness corpus is made with Python and the picture tools; the
  # fault tests use unshare, setpriv and mount; clang with its fuzzer runtime
  # builds the fuzz targets; the locale test runs under tr_TR.UTF-8
  python3 libjpeg-turbo-progs libimage-exiftool-perl
  clang libclang-rt-14-dev util-linux mount locales
)

FOTOBATCH_BUILD_DIR=build/release

# Prints the given packages that are not installed, on one line.
fotobatch_missing_packages() {
  local installed
  installed=" $(dpkg-query -W -f='${Package}=${db:Status-Abbrev} ' "$@" 2>/dev/null || true)"
  local missing=() pkg
  for pkg in "$@"; do
    if [[ "$installed" != *" $pkg=ii "* ]]; then
      missing+=("$pkg")
    fi
  done
  echo "${missing[*]:-}"
}

# Installs those of the given packages that are missing (apt-get, through
# sudo when not root).
fotobatch_install_packages() {
  local missing
  missing=$(fotobatch_missing_packages "$@")
  [ -z "$missing" ] && return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
  fi
  echo "Installing: $missing" >&2
  "${sudo[@]}" apt-get update -qq
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    $missing >&2
}

# Configures the build folder with the release preset and the given cache
# settings; its output is shown only when it fails.
fotobatch_configure() {
  local log
  log=$(mktemp)
  if ! cmake --preset release "$@" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

# Builds the given targets (all when none are given). A build with nothing to
# do prints nothing. (A folder made before the preset chose Ninja keeps make,
# whose "Built target" lines are left out too.)
fotobatch_build() {
  local targets=()
  [ "$#" -gt 0 ] && targets=(--target "$@")
  cmake --build "$FOTOBATCH_BUILD_DIR" "${targets[@]}" -j "$(nproc)" |
    sed -u -E '/^ninja: no work to do\.$/d; /^\[ *[0-9]+%\] Built target /d'
}

fotobatch_setup_programs() {
  fotobatch_install_packages "${FOTOBATCH_PACKAGES[@]}"
  # Configured once; later builds re-run CMake by themselves when a
  # CMakeLists.txt changes. A folder that test.sh configured keeps its tests
  # (they are simply not built here).
  if [ ! -f "$FOTOBATCH_BUILD_DIR/CMakeCache.txt" ]; then
    echo "Building fotobatch and fotobatch-cli (the first time takes a few minutes)" >&2
    fotobatch_configure
  fi
  fotobatch_build fotobatch fotobatch-cli
}

# The tr_TR.UTF-8 locale, generated when missing, so that the tests of
# locale-independent number texts run under it.
fotobatch_generate_turkish_locale() {
  locale -a 2>/dev/null | grep -qix 'tr_TR\.utf-\?8' && return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
  fi
  echo "Generating the tr_TR.UTF-8 locale" >&2
  if grep -q '^# *tr_TR.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    "${sudo[@]}" sed -i 's/^# *tr_TR.UTF-8 UTF-8/tr_TR.UTF-8 UTF-8/' /etc/locale.gen
  elif ! grep -q '^tr_TR.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo 'tr_TR.UTF-8 UTF-8' | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
  fi
  "${sudo[@]}" locale-gen >/dev/null
}

fotobatch_setup_tests() {
  fotobatch_install_packages "${FOTOBATCH_PACKAGES[@]}" "${FOTOBATCH_TEST_PACKAGES[@]}"
  # A set-up step that a new kind of test needs (a locale, a toolchain) goes
  # here.
  fotobatch_generate_turkish_locale
  if ! grep -qx 'FOTOBATCH_BUILD_TESTS:BOOL=ON' "$FOTOBATCH_BUILD_DIR/CMakeCache.txt" 2>/dev/null
  then
    fotobatch_configure -DFOTOBATCH_BUILD_TESTS=ON
  fi
  fotobatch_build
}

