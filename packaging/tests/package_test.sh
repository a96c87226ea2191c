#!/usr/bin/env bash
# The Debian package as a user gets it: built by tools/package.sh, its
# control fields and file list checked, unpacked with dpkg -x into a
# temporary root, and from there the installed fotobatch-cli asked for its
# version and help and run on a real photo, both manual pages rendered with
# man -l, the metadata and the menu entry validated, and lintian run on the
# .deb (no error, no warning).
#   package_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
export LC_ALL=C.UTF-8
source_dir=$(realpath "$1")
work=$2
SKIPPED=77

# tool:Debian package (tools/setup.sh installs them for the tests)
tools=(dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev cpack:cmake lintian:lintian
  appstreamcli:appstream desktop-file-validate:desktop-file-utils man:man-db
  vips:libvips-tools vipsheader:libvips-tools readelf:binutils flock:util-linux)
missing=()
for entry in "${tools[@]}"; do
  command -v "${entry%%:*}" >/dev/null || missing+=("${entry%%:*} (${entry#*:})")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "SKIPPED: the package test needs ${missing[*]}; tools/setup.sh installs them"
  exit "$SKIPPED"
fi

rm -rf "$work"
mkdir -p "$work/home"
work=$(realpath "$work")
# The installed programs must not touch the user's settings, nor run with a
# VIPSHOME or a size-loop choice of the developer's.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
unset VIPSHOME FOTOBATCH_SIZE_LOOP
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
step() { echo "== $*"; }

step "building the package: tools/package.sh"
started=$SECONDS
if ! deb=$("$source_dir/tools/package.sh" "$work/out" 2>"$work/package.log"); then
  tail -n 40 "$work/package.log" >&2
  echo "FAIL: tools/package.sh failed (log: $work/package.log)" >&2
  exit 1
fi
echo "   $deb, built in $((SECONDS - started)) s"

step "control fields"
version=$(dpkg-deb -f "$deb" Version)
changelog_version=$(sed -n '1s/^fotobatch (\([^)]*\)).*/\1/p' "$source_dir/packaging/debian/changelog")
[ "$version" = "$changelog_version" ] ||
  fail "the package is $version, the changelog's newest entry $changelog_version"
[ "$(dpkg-deb -f "$deb" Package)" = fotobatch ] || fail "the package is not called fotobatch"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] ||
  fail "Architecture is $(dpkg-deb -f "$deb" Architecture)"
depends=$(dpkg-deb -f "$deb" Depends)
echo "   Depends: $depends"
# The runtime data the window loads, and libraries dpkg-shlibdeps must find.
for package in fonts-liberation qt6-translations-l10n libvips42 libqt6widgets6 libjpeg62-turbo \
  libc6; do
  grep -qE "(^|, )$package( |,|$)" <<<"$depends" || fail "Depends lacks $package"
done

step "files"
root=$work/root
dpkg -x "$deb" "$root"
expected_files="./usr/bin/fotobatch
./usr/bin/fotobatch-cli
./usr/share/applications/fotobatch.desktop
./usr/share/bash-completion/completions/fotobatch
./usr/share/bash-completion/completions/fotobatch-cli
./usr/share/doc/fotobatch/changelog.gz
./usr/share/doc/fotobatch/copyright
./usr/share/icons/hicolor/128x128/apps/fotobatch.png
./usr/share/icons/hicolor/16x16/apps/fotobatch.png
./usr/share/icons/hicolor/22x22/apps/fotobatch.png
./usr/share/icons/hicolor/24x24/apps/fotobatch.png
./usr/share/icons/hicolor/256x256/apps/fotobatch.png
./usr/share/icons/hicolor/32x32/apps/fotobatch.png
./usr/share/icons/hicolor/48x48/apps/fotobatch.png
./usr/share/icons/hicolor/64x64/apps/fotobatch.png
./usr/share/icons/hicolor/scalable/apps/fotobatch.svg
./usr/share/man/man1/fotobatch-cli.1.gz
./usr/share/man/man1/fotobatch.1.gz
./usr/share/metainfo/io.github.fotobatch.fotobatch.metainfo.xml
./usr/share/zsh/vendor-completions/_fotobatch
./usr/share/zsh/vendor-completions/_fotobatch-cli"
files=$(cd "$root" && find . \( -type f -o -type l \) | sort)
if [ "$files" != "$expected_files" ]; then
  fail "the package's files differ from the expected list:"
  diff <(echo "$expected_files") <(echo "$files") >&2 || true
fi
for program in fotobatch fotobatch-cli; do
  if readelf -S --wide "$root/usr/bin/$program" | grep -qE '\.symtab|\.debug_|\.comment'; then
    fail "/usr/bin/$program is not stripped"
  fi
done
# The copyright file carries LICENSE's holder and every line of its text.
copyright=$root/usr/share/doc/fotobatch/copyright
holder=$(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")
grep -qx "Copyright: $holder" "$copyright" || fail "copyright does not name $holder"
while IFS= read -r line; do
  [ -z "$line" ] || grep -qxF " $line" "$copyright" || fail "copyright lacks: $line"
done < <(sed '1,/^Copyright (c)/d' "$source_dir/LICENSE")

step "the installed fotobatch-cli"
cli=$root/usr/bin/fotobatch-cli
cli_version=$("$cli" --version) || fail "fotobatch-cli --version exited with $?"
[ "$cli_version" = "fotobatch-cli $version" ] ||
  fail "fotobatch-cli --version says '$cli_version', the package is $version"
help=$("$cli" --help) || fail "fotobatch-cli --help exited with $?"
grep -q -- '--target' <<<"$help" || fail "fotobatch-cli --help does not list --target"
# A real conversion: a 1200 x 900 photo fitted into 800 x 600, renamed and
# turned by 90 degrees, becomes 00001234.JPG of 600 x 800.
photos=$work/photos/Tatil
mkdir -p "$photos"
vips gaussnoise "$work/noise.v" 1200 900 --mean 128 --sigma 50
vips bandjoin "$work/noise.v $work/noise.v $work/noise.v" "$work/rgb.v"
vips copy "$work/rgb.v" "$photos/IMG_1234.jpg[Q=92]" --interpretation srgb
status=0
"$cli" --target "$work/web" --width 800 --height 600 --keep-ratio --rename --rotate 90 \
  --quality 80 --yes "$photos" >"$work/cli.log" 2>&1 </dev/null || status=$?
output=$work/web/Tatil/00001234.JPG
if [ "$status" -ne 0 ]; then
  fail "the conversion exited with $status:"
  cat "$work/cli.log" >&2
elif [ ! -f "$output" ]; then
  fail "the conversion wrote no $output:"
  cat "$work/cli.log" >&2
else
  size="$(vipsheader -f width "$output") x $(vipsheader -f height "$output")"
  [ "$size" = "600 x 800" ] || fail "the converted photo is $size, expected 600 x 800"
  echo "   IMG_1234.jpg 1200 x 900 -> Tatil/00001234.JPG $size"
fi
[ ! -e "$XDG_CONFIG_HOME/fotobatch" ] || fail "a run without --settings wrote settings"

step "manual pages: man -l"
for page in fotobatch fotobatch-cli; do
  file=$root/usr/share/man/man1/$page.1.gz
  if ! MANWIDTH=80 MANPAGER=cat PAGER=cat man --warnings -E UTF-8 -l "$file" \
    >"$work/$page.txt" 2>"$work/$page.err"; then
    fail "man -l $page.1.gz failed: $(head -n 3 "$work/$page.err")"
  elif [ -s "$work/$page.err" ]; then
    fail "man -l $page.1.gz warns: $(head -n 3 "$work/$page.err")"
  fi
  for heading in İSİM KULLANIM AÇIKLAMA SEÇENEKLER "ÇIKIŞ DURUMU" DOSYALAR ÖRNEKLER; do
    grep -q "^$heading" "$work/$page.txt" || fail "$page(1) has no $heading section"
  done
  grep -q -- '--version' "$work/$page.txt" || fail "$page(1) does not render --version"
  echo "   $page(1): $(wc -l <"$work/$page.txt") lines"
done

step "AppStream metadata: appstreamcli validate-tree --no-net"
if ! appstreamcli validate-tree --no-net --pedantic "$root/usr" >"$work/appstream.txt" 2>&1; then
  fail "appstreamcli rejects the metadata:"
fi
sed 's/^/   /' "$work/appstream.txt"
launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' \
  "$root"/usr/share/metainfo/*.metainfo.xml)
[ -f "$root/usr/share/applications/$launchable" ] ||
  fail "the metadata launches $launchable, which the package lacks"

step "menu entry: desktop-file-validate"
desktop=$root/usr/share/applications/fotobatch.desktop
if ! desktop-file-validate "$desktop" >"$work/desktop.txt" 2>&1 || [ -s "$work/desktop.txt" ]; then
  fail "desktop-file-validate: $(cat "$work/desktop.txt")"
fi
grep -qx 'Exec=fotobatch %F' "$desktop" || fail "the menu entry does not run 'fotobatch %F'"
grep -qx 'Icon=fotobatch' "$desktop" || fail "the menu entry's icon is not fotobatch"
if grep -q '^MimeType=.*inode/directory' "$desktop"; then
  fail "the menu entry claims folders (inode/directory): it could become the default folder opener"
fi

step "lintian"
lintian_status=0
lintian --fail-on error,warning --display-info "$deb" >"$work/lintian.txt" 2>&1 ||
  lintian_status=$?
grep -v 'running with root privileges' "$work/lintian.txt" | sed 's/^/   /' || true
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors or warnings (exit $lintian_status)"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed; the unpacked package is in $root"
  exit 1
fi
echo "package $deb: all checks passed in $((SECONDS - started)) s"
