#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tidemark maintainers
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts on a drive kept as qcow2 and as a dynamic VHD against the same drive as a raw
# image, side by side: the export's start and stop are part of every timed start.
# Goals: an unchanged start at most 5 times the raw one, a changed start at most 2 times.
#
# Usage: bench/formats_vs_raw.sh [BUILD_DIR]   (default build/default)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build/default}" && pwd)
scan=$build/app/tidemark-scan
source "$here/timing.sh"
[[ -x $scan ]] || { echo "no $scan; build tidemark-scan first" >&2; exit 1; }
for tool in qemu-img qemu-nbd nbdfuse mcopy; do
  command -v "$tool" > /dev/null || { echo "$tool is needed (Debian packages: qemu-utils, libnbd-bin, mtools)" >&2; exit 1; }
done
mkfs=$(command -v mkfs.fat || echo /usr/sbin/mkfs.fat)

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1

# One 20 MiB partitioned FAT16 drive with the four files and a 300-line WIN.INI.
cylinders=40
sectors=$((cylinders * 16 * 63 - 63))
raw=$dir/drive.img
truncate -s $((cylinders * 16 * 63 * 512)) "$raw"
python3 -c "import struct; e=struct.pack('<B3xB3xII',0x80,6,63,$sectors); f=open('$raw','r+b'); f.seek(446); f.write(e); f.seek(510); f.write(b'\x55\xaa')"
"$mkfs" -F 16 --offset 63 -h 63 -S 512 "$raw" $((sectors / 2)) > /dev/null
at="$raw@@32256"
{
  printf '[windows]\r\nload=\r\nrun=\r\n'
  for ((i = 0; i < 300; ++i)); do printf 'Key%d=value %d\r\n' "$i" $((i * 7)); done
} > "$dir/WIN.INI"
mmd -i "$at" ::/WINDOWS
mcopy -i "$at" "$dir/WIN.INI" ::/WINDOWS/WIN.INI
printf '[boot]\r\nshell=progman.exe\r\n' | mcopy -i "$at" - ::/WINDOWS/SYSTEM.INI
printf '@ECHO OFF\r\n' | mcopy -i "$at" - ::/AUTOEXEC.BAT
printf 'FILES=40\r\n' | mcopy -i "$at" - ::/CONFIG.SYS
"$scan" "$raw" > /dev/null

# The changed drive: WIN.INI one line longer, in each format; reset before each run.
cp "$raw" "$dir/changed.img"
printf 'Key300=value 2100\r\n' >> "$dir/WIN.INI"
mcopy -o -i "$dir/changed.img@@32256" "$dir/WIN.INI" ::/WINDOWS/WIN.INI
cp "$dir/changed.img" "$dir/changed-raw.img"

row() { printf '%-52s %12s %12s %8s %7s  %s\n' "$@"; }
row "what" "measured" "raw image" "ratio" "goal" "verdict"
for format in qcow2 vpc; do
  name=$([[ $format == vpc ]] && echo "dynamic VHD" || echo "$format")
  qemu-img convert -f raw -O "$format" "$raw" "$dir/drive.$format"
  qemu-img convert -f raw -O "$format" "$dir/changed.img" "$dir/changed-master.$format"
  echo "timing unchanged starts, $name against raw (41 runs each)..." >&2
  side_by_side 41 : "$dir" '"$scan" "$dir/drive.'"$format"'"' : "$dir" '"$scan" "$dir/drive.img"'
  r=$(ratio "$a_us" "$b_us")
  row "unchanged start, $name vs raw" "$(ms "$a_us")" "$(ms "$b_us")" "$r" "5" "$(verdict "$r" 5)"
  echo "timing changed starts, $name against raw (15 runs each)..." >&2
  side_by_side 15 'cp "$dir/changed-master.'"$format"'" "$dir/c.'"$format"'"' "$dir" '"$scan" "$dir/c.'"$format"'"' \
    'cp "$dir/changed.img" "$dir/changed-raw.img"' "$dir" '"$scan" "$dir/changed-raw.img"'
  r=$(ratio "$a_us" "$b_us")
  row "changed start, $name vs raw" "$(ms "$a_us")" "$(ms "$b_us")" "$r" "2" "$(verdict "$r" 2)"
done
