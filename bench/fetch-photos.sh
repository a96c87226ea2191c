#!/usr/bin/env bash
# Fetches the benchmark's photographs: real camera photos that Debian 12
# packages ship as wallpapers or samples, gathered into one flat folder.
#   bench/fetch-photos.sh [DIR]      (default: bench/photos, git-ignored)
# Only the files listed below are kept: the packages also hold drawings,
# renders, logos and the same picture at several sizes, which would make the
# set less like a folder of camera photos.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
dest=${1:-$here/photos}

# package | path inside the package | name in DIR
# The Plasma wallpapers are all called 2560x1600.jpg; they take their
# wallpaper's name so that they neither collide nor all carry the same digits.
PHOTOS=(
  "mate-backgrounds|usr/share/backgrounds/mate/nature/Aqua.jpg|Aqua.jpg"
  "mate-backgrounds|usr/share/backgrounds/mate/nature/Blinds.jpg|Blinds.jpg"
  "mate-backgrounds|usr/share/backgrounds/mate/nature/Dune.jpg|Dune.jpg"
  "mate-backgrounds|usr/share/backgrounds/mate/nature/FreshFlower.jpg|FreshFlower.jpg"
  "mate-backgrounds|usr/share/backgrounds/mate/nature/Garden.jpg|Garden.jpg"
  "mate-backgrounds|usr/share/backgrounds/mate/nature/GreenMeadow.jpg|GreenMeadow.jpg"
  "mate-backgrounds|usr/share/backgrounds/mate/nature/LadyBird.jpg|LadyBird.jpg"
  "mate-backgrounds|usr/share/backgrounds/mate/nature/RainDrops.jpg|RainDrops.jpg"
  "mate-backgrounds|usr/share/backgrounds/mate/nature/Storm.jpg|Storm.jpg"
  "mate-backgrounds|usr/share/backgrounds/mate/nature/TwoWings.jpg|TwoWings.jpg"
  "mate-backgrounds|usr/share/backgrounds/mate/nature/Wood.jpg|Wood.jpg"
  "mate-backgrounds|usr/share/backgrounds/mate/nature/YellowFlower.jpg|YellowFlower.jpg"
  "lomiri-wallpapers-16.04|usr/share/backgrounds/Bridge_by_Sander_Klootwijk.jpg|Bridge_by_Sander_Klootwijk.jpg"
  "lomiri-wallpapers-16.04|usr/share/backgrounds/Dragonfly_by_Bolly.jpg|Dragonfly_by_Bolly.jpg"
  "lomiri-wallpapers-16.04|usr/share/backgrounds/Picture_0B_by_freespace.jpg|Picture_0B_by_freespace.jpg"
  "lomiri-wallpapers-16.04|usr/share/backgrounds/Picture_1A_by_freespace.jpg|Picture_1A_by_freespace.jpg"
  "lomiri-wallpapers-16.04|usr/share/backgrounds/Wine_by_Jakkub_Mede.jpg|Wine_by_Jakkub_Mede.jpg"
  "lomiri-wallpapers-16.04|usr/share/backgrounds/aitzgorri_by_Aitzol_Berasategi.jpg|aitzgorri_by_Aitzol_Berasategi.jpg"
  "lomiri-wallpapers-16.04|usr/share/backgrounds/analogpattern_by_Peter_Nerlich.jpg|analogpattern_by_Peter_Nerlich.jpg"
  "lomiri-wallpapers-16.04|usr/share/backgrounds/free_by_Peter_Nerlich.jpg|free_by_Peter_Nerlich.jpg"
  "lomiri-wallpapers-16.04|usr/share/backgrounds/friends_by_Aitzol_Berasategi.jpg|friends_by_Aitzol_Berasategi.jpg"
  "lomiri-wallpapers-16.04|usr/share/backgrounds/greentock_by_Peter_Nerlich.jpg|greentock_by_Peter_Nerlich.jpg"
  "lomiri-wallpapers-16.04|usr/share/backgrounds/life_by_Aitzol_Berasategi.jpg|life_by_Aitzol_Berasategi.jpg"
  "lomiri-wallpapers-16.04|usr/share/backgrounds/picosdeeuropa_by_Aitzol_Berasategi.jpg|picosdeeuropa_by_Aitzol_Berasategi.jpg"
  "lomiri-wallpapers-16.04|usr/share/backgrounds/seeding_by_Clements_Engelhardt.jpg|seeding_by_Clements_Engelhardt.jpg"
  "lomiri-wallpapers-16.04|usr/share/backgrounds/sunset_by_Aitzol_Berasategi.jpg|sunset_by_Aitzol_Berasategi.jpg"
  "plasma-workspace-wallpapers|usr/share/wallpapers/BytheWater/contents/images/2560x1600.jpg|BytheWater.jpg"
  "plasma-workspace-wallpapers|usr/share/wallpapers/ColdRipple/contents/images/2560x1600.jpg|ColdRipple.jpg"
  "plasma-workspace-wallpapers|usr/share/wallpapers/ColorfulCups/contents/images/2560x1600.jpg|ColorfulCups.jpg"
  "plasma-workspace-wallpapers|usr/share/wallpapers/DarkestHour/contents/images/2560x1600.jpg|DarkestHour.jpg"
  "plasma-workspace-wallpapers|usr/share/wallpapers/EveningGlow/contents/images/2560x1600.jpg|EveningGlow.jpg"
  "plasma-workspace-wallpapers|usr/share/wallpapers/FallenLeaf/contents/images/2560x1600.jpg|FallenLeaf.jpg"
  "plasma-workspace-wallpapers|usr/share/wallpapers/Grey/contents/images/2560x1600.jpg|Grey.jpg"
  "plasma-workspace-wallpapers|usr/share/wallpapers/Kite/contents/images/2560x1600.jpg|Kite.jpg"
  "plasma-workspace-wallpapers|usr/share/wallpapers/OneStandsOut/contents/images/2560x1600.jpg|OneStandsOut.jpg"
  "plasma-workspace-wallpapers|usr/share/wallpapers/Path/contents/images/2560x1600.jpg|Path.jpg"
  "plasma-workspace-wallpapers|usr/share/wallpapers/summer_1am/contents/images/2560x1600.jpg|summer_1am.jpg"
  "forensics-samples-files|usr/share/forensics-samples/original-files/pic1/IMG-20191006-WA0002.jpg|IMG-20191006-WA0002.jpg"
  "forensics-samples-files|usr/share/forensics-samples/original-files/pic1/IMG_1054.JPG|IMG_1054.JPG"
  "forensics-samples-files|usr/share/forensics-samples/original-files/pic1/IMG_20200827_231612.jpg|IMG_20200827_231612.jpg"
  "forensics-samples-files|usr/share/forensics-samples/original-files/pic2/IMG_20191224_234846.jpg|IMG_20191224_234846.jpg"
  "forensics-samples-files|usr/share/forensics-samples/original-files/pic2/IMG_20200124_231153.jpg|IMG_20200124_231153.jpg"
  "forensics-samples-files|usr/share/forensics-samples/original-files/pic2/IMG_20200608_111614.jpg|IMG_20200608_111614.jpg"
)

die() {
  echo "fetch-photos: $*" >&2
  exit 1
}

# A JPEG file starts with the SOI marker and the first byte of the next one.
is_jpeg() {
  [ "$(head -c 3 -- "$1" | od -An -tx1 | tr -d ' \n')" = "ffd8ff" ]
}

command -v apt-get >/dev/null || die "apt-get is needed (Debian or a derivative)"
command -v dpkg-deb >/dev/null || die "dpkg-deb is needed"

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
# apt-get downloads as its own unprivileged user when run as root; it must be
# able to write here.
chmod 0777 "$work"

packages=()
for row in "${PHOTOS[@]}"; do
  pkg=${row%%|*}
  case " ${packages[*]-} " in
    *" $pkg "*) ;;
    *) packages+=("$pkg") ;;
  esac
done

download() {
  (cd "$work" && apt-get download -q "${packages[@]}") >/dev/null
}
if ! download; then
  # A fresh machine has no package lists yet.
  echo "fetch-photos: updating the package lists" >&2
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  download || die "could not download: ${packages[*]}"
fi

for pkg in "${packages[@]}"; do
  debs=("$work/${pkg}"_*.deb)
  [ -f "${debs[0]}" ] || die "no package file for $pkg"
  mkdir -p "$work/x/$pkg"
  dpkg-deb -x "${debs[0]}" "$work/x/$pkg"
  echo "fetch-photos: $(basename "${debs[0]}")" >&2
done

mkdir -p "$dest"
kept=0
missing=0
for row in "${PHOTOS[@]}"; do
  IFS='|' read -r pkg path name <<<"$row"
  src="$work/x/$pkg/$path"
  if [ ! -f "$src" ] || ! is_jpeg "$src"; then
    echo "fetch-photos: not in $pkg (or not a JPEG): $path" >&2
    missing=$((missing + 1))
    continue
  fi
  cp -- "$src" "$dest/$name"
  kept=$((kept + 1))
done

[ "$kept" -gt 0 ] || die "no photo was found"
echo "fetch-photos: $kept photos in $dest$([ "$missing" -eq 0 ] || echo " ($missing missing)")" >&2
