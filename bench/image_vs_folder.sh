#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tidemark maintainers
# SPDX-License-Identifier: GPL-3.0-or-later
# Times starts of tidemark-scan on a drive kept in a FAT16 disk image against the same
# drive kept as a folder, and prints each ratio beside its goal:
#  - an unchanged start (<= 2x the folder's);
#  - a start with WIN.INI changed (one backup, the settings and the script rewritten;
#    <= 5x the folder's);
# each with the machine as it is and again with 500 more idle processes running, which
# the in-use check of an image must not pay for. Also prints the mtools commands of a
# changed image start. Times are medians of interleaved runs.
#
# Usage: bench/image_vs_folder.sh [BUILD_DIR] [ROUNDS]
#   (default build/default and 15; needs tidemark-scan, mkfs.fat and mtools)
set -euo pipefail

build=$(cd "${1:-build/default}" && pwd)
rounds=${2:-15}
scan=$build/app/tidemark-scan
[[ -x $scan ]] || { echo "no $scan; build tidemark-scan first" >&2; exit 1; }
for tool in mkfs.fat mcopy mmd strace awk python3; do
  command -v "$tool" > /dev/null || { echo "$tool is needed" >&2; exit 1; }
done

dir=$(mktemp -d)
sleepers=()
cleanup() {
  ((${#sleepers[@]})) && kill "${sleepers[@]}" 2> /dev/null
  rm -rf "$dir"
}
trap cleanup EXIT

# --- the drives -----------------------------------------------------------------------------
mkdir -p "$dir/folder/WINDOWS"
printf '[windows]\r\nload=\r\nrun=\r\n' > "$dir/folder/WINDOWS/WIN.INI"
printf '[boot]\r\nshell=progman.exe\r\n' > "$dir/folder/WINDOWS/SYSTEM.INI"
printf '@ECHO OFF\r\nPATH C:\\DOS\r\n' > "$dir/folder/AUTOEXEC.BAT"
printf 'FILES=40\r\n' > "$dir/folder/CONFIG.SYS"

# A 64 MiB FAT16 image of 130 cylinders, its partition from sector 63, as DOSBox mounts it.
image=$dir/image/disk.img
mkdir -p "$dir/image"
cylinders=130
truncate -s $((cylinders * 16 * 63 * 512)) "$image"
python3 -c "import struct; e=struct.pack('<B3xB3xII',0x80,6,63,$cylinders*16*63-63); \
f=open('$image','r+b'); f.seek(446); f.write(e); f.seek(510); f.write(b'\x55\xaa')"
mkfs.fat -F 16 --offset 63 -h 63 -S 512 "$image" $(((cylinders * 16 * 63 - 63) / 2)) > /dev/null
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1
mmd -i "$image@@32256" ::/WINDOWS
for file in WINDOWS/WIN.INI WINDOWS/SYSTEM.INI AUTOEXEC.BAT CONFIG.SYS; do
  mcopy -i "$image@@32256" "$dir/folder/$file" "::/$file"
done
"$scan" "$dir/folder" > /dev/null
"$scan" "$image" > /dev/null

# --- timing ---------------------------------------------------------------------------------
now_us() { echo "${EPOCHREALTIME/./}"; }
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# change_folder N / change_image N: WIN.INI counts as changed again (new contents, a new
# stamp), and the backup the last start made is gone, so every round is alike.
change_folder() {
  printf '[windows]\r\nload=\r\nrun=round%s\r\n' "$1" > "$dir/folder/WINDOWS/WIN.INI"
  touch -d "2020-01-01 00:00:$(($1 % 30 * 2))" "$dir/folder/WINDOWS/WIN.INI"
  rm -f "$dir/folder/WINDOWS/WIN.002"
}
change_image() {
  printf '[windows]\r\nload=\r\nrun=round%s\r\n' "$1" > "$dir/win.ini"
  touch -d "2020-01-01 00:00:$(($1 % 30 * 2))" "$dir/win.ini"
  mcopy -o -m -i "$image@@32256" "$dir/win.ini" ::/WINDOWS/WIN.INI
  mdel -i "$image@@32256" ::/WINDOWS/WIN.002 2> /dev/null || true
}

# run KIND: microseconds of one start on that drive.
run() {
  local target=$dir/folder start end
  [[ $1 == image ]] && target=$image
  start=$(now_us)
  "$scan" "$target" > /dev/null 2>&1 || { echo "the $1 start failed" >&2; exit 1; }
  end=$(now_us)
  echo $((end - start))
}

# measure LABEL: the four medians (unchanged folder, image; changed folder, image).
measure() {
  local uf=() ui=() cf=() ci=()
  for ((r = 1; r <= rounds; r++)); do
    uf+=("$(run folder)")
    ui+=("$(run image)")
    change_folder "$r"
    cf+=("$(run folder)")
    change_image "$r"
    ci+=("$(run image)")
  done
  local muf mui mcf mci
  muf=$(median "${uf[@]}") mui=$(median "${ui[@]}") mcf=$(median "${cf[@]}") mci=$(median "${ci[@]}")
  awk -v l="$1" -v uf="$muf" -v ui="$mui" -v cf="$mcf" -v ci="$mci" 'BEGIN {
    printf "unchanged start, image vs folder%-24s %6.2fx  (goal <= 2x; %.1f ms vs %.1f ms)\n", l, ui / uf, ui / 1000, uf / 1000
    printf "changed start, image vs folder%-26s %6.2fx  (goal <= 5x; %.1f ms vs %.1f ms)\n", l, ci / cf, ci / 1000, cf / 1000
  }'
}

measure ""

for ((i = 0; i < 500; i++)); do
  sleep 600 &
  sleepers+=($!)
done
measure " (+500 idle processes)"
kill "${sleepers[@]}" 2> /dev/null
wait 2> /dev/null || true
sleepers=()

change_image 99
commands=$(strace -f -e trace=execve -o "$dir/trace" "$scan" "$image" > /dev/null 2>&1; grep -cE "execve\(\"[^\"]*/m[a-z]+\", .* = 0$" "$dir/trace" || true)
echo "mtools commands in a changed image start: $commands"
