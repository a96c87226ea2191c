#!/usr/bin/env bash
# Builds the Debian package fotobatch_VERSION_ARCH.deb and prints its path:
#   tools/package.sh [OUTPUT_FOLDER]        (default: build/package)
# The programs come from a Release build without tests in build/package
# (FOTOBATCH_PACKAGE_BUILD to change it), kept between runs so that a later
# call rebuilds only what changed, compiled with Debian's hardening flags
# (dpkg-buildflags, all features); CPack strips them and computes the
# library dependencies with dpkg-shlibdeps. Needs dpkg-dev besides the
# build's packages (./run.sh installs those).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${FOTOBATCH_PACKAGE_BUILD:-build/package}
out=${1:-$build}
for tool in cmake cpack dpkg-shlibdeps; do
  if ! command -v "$tool" >/dev/null; then
    echo "package.sh: $tool is missing (apt-get install dpkg-dev cmake)" >&2
    exit 1
  fi
done
# Debian's flags without -g: the programs are stripped anyway.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g DEB_CFLAGS_MAINT_STRIP=-g
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
mkdir -p "$build" "$out"
out=$(cd "$out" && pwd)
# One package build at a time in a build folder (the package test may run
# from two build trees at once).
exec 9>"$build/.package.lock"
flock 9
# Warnings are the development builds' business (-Werror there); a newer
# compiler's new warning must not stop a package build.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DFOTOBATCH_WERROR=OFF \
  -DFOTOBATCH_BUILD_TESTS=OFF -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_C_FLAGS="$cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" >&2
rm -f "$out"/fotobatch_*.deb
(cd "$build" && cpack -B "$out" >&2)
ls "$out"/fotobatch_*.deb
