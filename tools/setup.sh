#!/usr/bin/env bash
# Installs the Debian packages fotobatch builds with when any is missing,
# then configures and builds the given CMake preset. Sourced by run.sh and
# test.sh: fotobatch_setup PRESET
set -euo pipefail

FOTOBATCH_PACKAGES=(
  cmake g++ pkg-config
  libvips-dev libjpeg62-turbo-dev libgtest-dev libgmock-dev
  qt6-base-dev fonts-dejavu-core fonts-liberation
  qt6-translations-l10n
  # test-only: the package test (packaging/tests) builds the .deb and checks it
  dpkg-dev lintian appstream desktop-file-utils man-db libvips-tools zsh
)

fotobatch_missing_packages() {
  local missing=()
  for pkg in "${FOTOBATCH_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  echo "${missing[@]:-}"
}

fotobatch_install_packages() {
  local missing
  missing=$(fotobatch_missing_packages)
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
