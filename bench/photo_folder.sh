# shellcheck shell=bash
# The folder a benchmark times its jobs on, sourced by run.sh and window.sh:
# a copy of the JPEG photos of a folder (only those, so that every tool sees
# the same files), made N times larger with hard links under other names.
#   source bench/photo_folder.sh
#   copy_photo_folder FOLDER DEST N   fills DEST; sets photos (the paths in
#                                     DEST, in order), distinct (photos of
#                                     FOLDER) and count (photos in DEST)
# The scripts set -euo pipefail and LC_ALL=C themselves, and define die.

# Sets photos to the JPEG photos in folder $1, in the shell's order.
list_photos() {
  shopt -s nullglob nocaseglob
  photos=("$1"/*.jpg "$1"/*.jpeg)
  shopt -u nullglob nocaseglob
}

copy_photo_folder() {
  local folder=$1 dest=$2 repeat=$3 file round
  list_photos "$folder"
  for file in "${photos[@]}"; do
    if [ -f "$file" ]; then cp -- "$file" "$dest/"; fi
  done
  list_photos "$dest"
  distinct=${#photos[@]}
  [ "$distinct" -gt 0 ] || die "no JPEG photo in $folder"
  # The names 2-NAME ... N-NAME sort before every original's (a digit before
  # any letter), so the folder holds the photos N times over, one whole
  # round after another, in the folder's own order each time.
  for ((round = 2; round <= repeat; round++)); do
    for file in "${photos[@]}"; do
      ln -- "$file" "$dest/$round-${file##*/}"
    done
  done
  list_photos "$dest"
  # shellcheck disable=SC2034 # for the script that sources this
  count=${#photos[@]}
}
