#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tidemark maintainers
# SPDX-License-Identifier: GPL-3.0-or-later
# Times the history commands of tidemark-scan against their references and prints each
# ratio beside its goal:
#  - --list on a drive kept as a folder with 998 backups of every set-up file against
#    ls -l of the two folders that hold them (<= 3x);
#  - --list on the same drive in a FAT32 disk image against the folder (<= 1x);
#  - the growth of --list on the image from 499 to 998 backups a file (linear: 2x, <= 2.2x);
#  - --restore of WIN.INI on a FAT16 disk image against the same on the folder (<= 3x).
# Times are medians of runs in turns. The drives hold the same files.
#
# Usage: bench/history_vs_references.sh [BUILD_DIR]
#   (default build/default; needs tidemark-scan built, mtools and dosfstools)
set -euo pipefail

build=$(cd "${1:-build/default}" && pwd)
# shellcheck source=bench/timing.sh
source "$(dirname "$0")/timing.sh"
scan=$build/app/tidemark-scan
[[ -x $scan ]] || { echo "no $scan; build tidemark-scan first" >&2; exit 1; }
for tool in mcopy mmd mkfs.fat awk; do
  command -v "$tool" > /dev/null || [[ -x /usr/sbin/$tool ]] ||
    { echo "$tool is needed (Debian packages: mtools, dosfstools)" >&2; exit 1; }
done
mkfs=$(command -v mkfs.fat || echo /usr/sbin/mkfs.fat)
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# folder NAME BACKUPS: a drive after its first start, with BACKUPS numbered backups of
# each set-up file (a few lines each, as a set-up file is).
folder() {
  local root=$dir/$1 base n
  mkdir -p "$root/WINDOWS"
  printf '[windows]\r\nload=\r\nrun=\r\n' > "$root/WINDOWS/WIN.INI"
  printf '[boot]\r\nshell=progman.exe\r\n' > "$root/WINDOWS/SYSTEM.INI"
  printf '@ECHO OFF\r\nPATH C:\\DOS\r\n' > "$root/AUTOEXEC.BAT"
  printf 'FILES=40\r\nBUFFERS=20\r\n' > "$root/CONFIG.SYS"
  (cd "$root" && "$scan" > /dev/null)
  for base in WINDOWS/WIN WINDOWS/SYSTEM AUTOEXEC CONFIG; do
    for ((n = 2; n <= $2; ++n)); do
      printf '[windows]\r\nKey=%d\r\nOther=value\r\n' "$n" > "$root/$(printf '%s.%03d' "$base" "$n")"
    done
  done
}

# image NAME FOLDER FAT: the folder's files in a whole-disk image of that FAT type.
image() {
  local img=$dir/$1.img
  truncate -s 256M "$img"
  "$mkfs" -F "$3" "$img" > /dev/null
  mmd -i "$img" ::/WINDOWS
  mcopy -m -i "$img" "$dir/$2"/WINDOWS/* ::/WINDOWS/
  find "$dir/$2" -maxdepth 1 -type f -exec mcopy -m -i "$img" {} ::/ \;
}

echo "making the drives (4 x 998 backups)..." >&2
folder crowded 998
folder half 499
folder small 2
image crowded crowded 32
image half half 32
image small small 16
cp -a "$dir/small" "$dir/small-kept"
cp --sparse=always "$dir/small.img" "$dir/small-kept.img"
reset_small_folder() { rm -rf "$dir/small" && cp -a "$dir/small-kept" "$dir/small"; }
reset_small_image() { cp --sparse=always "$dir/small-kept.img" "$dir/small.img"; }
lines=$( (cd "$dir" && "$scan" --list crowded.img) | wc -l)
((lines == 4 * 998)) || { echo "the image lists $lines versions, not $((4 * 998))" >&2; exit 1; }
(cd "$dir" && "$scan" --list crowded.img) | cut -d" " -f1,2,5 > "$dir/image.list"
(cd "$dir/crowded" && "$scan" --list) | cut -d" " -f1,2,5 > "$dir/folder.list"
diff "$dir/image.list" "$dir/folder.list" > /dev/null ||
  { echo "the image and the folder list different versions:" >&2; diff "$dir/image.list" "$dir/folder.list" | head >&2; exit 1; }

row() { printf '%-58s %12s %12s %8s %8s  %s\n' "$@"; }
ratio_row() {  # LABEL A_US B_US GOAL
  local r
  r=$(ratio "$2" "$3")
  row "$1" "$(ms "$2")" "$(ms "$3")" "${r}x" "<= ${4}x" "$(verdict "$r" "$4")"
}

echo "timing --list against ls -l (21 runs each)..." >&2
side_by_side 21 : "$dir/crowded" '"$scan" --list' : "$dir/crowded" 'ls -l . WINDOWS'
list_folder=$a_us ls_us=$b_us
echo "timing --list on the image against the folder (21 runs each)..." >&2
side_by_side 21 : "$dir" '"$scan" --list crowded.img' : "$dir/crowded" '"$scan" --list'
list_image=$a_us list_folder2=$b_us
echo "timing --list on the image with 998 and 499 backups (21 runs each)..." >&2
side_by_side 21 : "$dir" '"$scan" --list crowded.img' : "$dir" '"$scan" --list half.img'
grown=$a_us half=$b_us
echo "timing --restore on the image against the folder (21 runs each)..." >&2
side_by_side 21 reset_small_image "$dir" '"$scan" --restore WIN.INI 1 small.img' \
  reset_small_folder "$dir/small" '"$scan" --restore WIN.INI 1'
restore_image=$a_us restore_folder=$b_us

echo
row "what" "measured" "reference" "ratio" "goal" "verdict"
ratio_row "--list, 998 backups a file, folder vs ls -l" "$list_folder" "$ls_us" 3
ratio_row "--list, 998 backups a file, FAT32 image vs folder" "$list_image" "$list_folder2" 1
ratio_row "--list on the image, 998 vs 499 backups a file (growth)" "$grown" "$half" 2.2
ratio_row "--restore WIN.INI, FAT16 image vs folder" "$restore_image" "$restore_folder" 3
