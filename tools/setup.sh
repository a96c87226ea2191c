#!/usr/bin/env bash
# Installs the Debian packages fotobatch builds with when any is missing,
# then configures and builds the given CMake preset. Sourced by run.sh and
# test.sh: fotobatch_setup PRESET
set -euo pipefail

FOTOBATCH_PACKAGES=(
  cmake g++ pkg-config
  libvips-dev libjpeg62-turbo-dev libgtest-dev libgmock-dev
  qt6-base-dev fonts-dejavu-core fonts-liberation
)

# What only the tests need: Python and the picture tools the robustness
# corpus is made with, clang with its fuzzer runtime for the fuzz targets,
# unshare/setpriv/mount for the fault tests, and the Turkish locale that the
# locale test runs under.
FOTOBATCH_TEST_PACKAGES=(
  python3 libvips-tools libjpeg-turbo-progs libimage-exiftool-perl
  clang libclang-rt-14-dev util-linux mount locales
)

# The packages of the list given (default: FOTOBATCH_PACKAGES) not installed.
fotobatch_missing_packages() {
  local missing=() wanted=("$@")
  if [ ${#wanted[@]} -eq 0 ]; then
    wanted=("${FOTOBATCH_PACKAGES[@]}")
  fi
  for pkg in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  echo "${missing[@]:-}"
}

fotobatch_install_packages() {
  local missing
  missing=$(fotobatch_missing_packages "$@")
  [ -z "$missing" ] && return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
  fi
  echo "Installing: $missing"
  "${sudo[@]}" apt-get update -qq
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends $missing
}

fotobatch_setup() {
  local preset=$1
  fotobatch_install_packages
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
}

# The test-only packages, and the tr_TR.UTF-8 locale generated when missing.
fotobatch_setup_tests() {
  fotobatch_install_packages "${FOTOBATCH_TEST_PACKAGES[@]}"
  if ! locale -a 2>/dev/null | grep -qix 'tr_TR\.utf-\?8'; then
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
      sudo=(sudo)
    fi
    echo "Generating the tr_TR.UTF-8 locale"
    if grep -q '^# *tr_TR.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
      "${sudo[@]}" sed -i 's/^# *tr_TR.UTF-8 UTF-8/tr_TR.UTF-8 UTF-8/' /etc/locale.gen
    elif ! grep -q '^tr_TR.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
      echo 'tr_TR.UTF-8 UTF-8' | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
    fi
    "${sudo[@]}" locale-gen >/dev/null
  fi
}
