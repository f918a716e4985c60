#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tidemark maintainers
# SPDX-License-Identifier: GPL-3.0-or-later
# Times the History window's first paint (a whole process: the drive opened, every
# version listed, the list painted) against a bare Qt window's first paint of the same
# size showing one line of text in the same font, and prints each ratio beside its goal:
#  - 1 backup of every set-up file, on a folder and on a FAT32 disk image (<= 2x);
#  - 998 backups of every set-up file, on a folder and on a FAT32 disk image (<= 4x).
# Both run on Qt's offscreen platform. Times are medians of runs in turns. The yardstick
# shows text because every window that does pays for Qt's font database and one font
# (fontconfig's set-up alone is about a third of the History's instructions with one
# backup a file): a window showing nothing would count that as the History's own cost.
#
# Usage: bench/history_paint_vs_bare.sh [BUILD_DIR]
#   (default build/default; needs tidemark-scan and bench/history_paint built, mtools
#   and dosfstools)
set -euo pipefail

build=$(cd "${1:-build/default}" && pwd)
# shellcheck source=bench/timing.sh
source "$(dirname "$0")/timing.sh"
scan=$build/app/tidemark-scan
paint=$build/bench/history_paint
for program in "$scan" "$paint"; do
  [[ -x $program ]] || { echo "no $program; build it first" >&2; exit 1; }
done
for tool in mcopy mmd mkfs.fat; do
  command -v "$tool" > /dev/null || [[ -x /usr/sbin/$tool ]] ||
    { echo "$tool is needed (Debian packages: mtools, dosfstools)" >&2; exit 1; }
done
mkfs=$(command -v mkfs.fat || echo /usr/sbin/mkfs.fat)
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1 QT_QPA_PLATFORM=offscreen

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# The program's own settings (known drives) stay in the scratch folder.
export XDG_CONFIG_HOME=$dir/config XDG_RUNTIME_DIR=$dir/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

# folder NAME BACKUPS: a drive after its first start, with BACKUPS numbered backups of
# each set-up file.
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

# image NAME: the folder NAME's files in a whole-disk FAT32 image.
image() {
  local img=$dir/$1.img
  truncate -s 256M "$img"
  "$mkfs" -F 32 "$img" > /dev/null
  mmd -i "$img" ::/WINDOWS
  mcopy -m -i "$img" "$dir/$1"/WINDOWS/* ::/WINDOWS/
  find "$dir/$1" -maxdepth 1 -type f -exec mcopy -m -i "$img" {} ::/ \;
}

echo "making the drives (1 and 998 backups a file)..." >&2
folder one 1
folder crowded 998
image one
image crowded
for drive in one one.img crowded crowded.img; do
  (cd "$dir" && "$paint" "$drive") || { echo "the History did not paint on $drive" >&2; exit 1; }
done

row() { printf '%-58s %12s %12s %8s %8s  %s\n' "$@"; }
ratio_row() {  # LABEL A_US B_US GOAL
  local r
  r=$(ratio "$2" "$3")
  row "$1" "$(ms "$2")" "$(ms "$3")" "${r}x" "<= ${4}x" "$(verdict "$r" "$4")"
}

declare -A took bare
for drive in one one.img crowded crowded.img; do
  echo "timing the History's first paint on $drive against a bare window (15 runs each)..." >&2
  side_by_side 15 : "$dir" "\"\$paint\" $drive" : "$dir" '"$paint" --bare'
  took[$drive]=$a_us bare[$drive]=$b_us
done

echo
row "what" "measured" "reference" "ratio" "goal" "verdict"
ratio_row "History first paint, 1 backup a file, folder" "${took[one]}" "${bare[one]}" 2
ratio_row "History first paint, 1 backup a file, FAT32 image" "${took[one.img]}" "${bare[one.img]}" 2
ratio_row "History first paint, 998 backups a file, folder" "${took[crowded]}" "${bare[crowded]}" 4
ratio_row "History first paint, 998 backups a file, FAT32 image" "${took[crowded.img]}" "${bare[crowded.img]}" 4
