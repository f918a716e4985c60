#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tidemark maintainers
# SPDX-License-Identifier: GPL-3.0-or-later
# Times whole starts of tidemark-scan against their references and prints each ratio
# beside its goal:
#  - an unchanged start on a drive kept as a folder against `tidemark-scan --version`,
#    the same process doing nothing (<= 1.1x), with the system calls of both;
#  - an unchanged start on a FAT16 disk image against the same drive as a folder (<= 2x);
#  - a start with WIN.INI changed on the image against the same on the folder (<= 4x);
#  - both again on an 8 GB FAT32 image holding 6,000 more files, against a folder with them;
#  - the same two rows on an image that another user owns, started by root without the
#    capability to take a lease on another's file (<= 2x unchanged, <= 5x changed): it asks
#    for the lease as the image's owner, and walks /proc only where that fails; the folder
#    is started the same way;
#  - the image rows again with 500 more idle processes on the machine, as a desktop
#    session has them: a start looks at the processes at most once, so they stay flat.
# The no-lease rows need root and are left out without it.
# Times are medians of runs in turns. The drives hold the same files with the same
# stamps; each changed run starts from the same state (restored and synced, untimed).
#
# Usage: bench/start_vs_references.sh [BUILD_DIR]
#   (default build/default; needs tidemark-scan built, strace, mtools and dosfstools)
set -euo pipefail

build=$(cd "${1:-build/default}" && pwd)
# shellcheck source=bench/timing.sh
source "$(dirname "$0")/timing.sh"
scan=$build/app/tidemark-scan
[[ -x $scan ]] || { echo "no $scan; build tidemark-scan first" >&2; exit 1; }
for tool in strace mcopy mmd mkfs.fat sync awk; do
  command -v "$tool" > /dev/null || [[ -x /usr/sbin/$tool ]] ||
    { echo "$tool is needed (Debian packages: strace, mtools, dosfstools)" >&2; exit 1; }
done
mkfs=$(command -v mkfs.fat || echo /usr/sbin/mkfs.fat)

dir=$(mktemp -d)
idle=()
cleanup() {
  ((${#idle[@]} == 0)) || kill "${idle[@]}" 2> /dev/null || true
  rm -rf "$dir"
}
# Root without CAP_LEASE: it may write an image that nobody owns, but gets no lease on it
# as itself (and sees every process in /proc); "" when not root.
no_lease=()
((EUID == 0)) && command -v setpriv > /dev/null && no_lease=(setpriv --bounding-set=-lease --)
trap cleanup EXIT

# --- the drives ---------------------------------------------------------------------------
# The same set-up files in a folder and in a partitioned FAT16 image (16 heads, 63 sectors
# a track, the first partition at sector 63), each after its first start.
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1
files=$dir/files
mkdir -p "$files/WINDOWS"
{
  printf '[windows]\r\nload=\r\nrun=\r\n'
  for ((i = 0; i < 300; ++i)); do printf 'Key%d=value %d\r\n' "$i" $((i * 7)); done
} > "$files/WINDOWS/WIN.INI"
printf '[boot]\r\nshell=progman.exe\r\n[386Enh]\r\n' > "$files/WINDOWS/SYSTEM.INI"
printf '@ECHO OFF\r\nPATH C:\\DOS;C:\\WINDOWS\r\n' > "$files/AUTOEXEC.BAT"
printf 'FILES=40\r\nBUFFERS=20\r\n' > "$files/CONFIG.SYS"
touch -d '2024-01-02 03:04:06' "$files"/WINDOWS/*.INI "$files"/*.BAT "$files"/*.SYS

folder=$dir/folder
cp -a "$files" "$folder"
(cd "$folder" && "$scan" > /dev/null)

image=$dir/image/disk.img
mkdir -p "$dir/image"
sectors=$((40 * 16 * 63 - 63))
truncate -s $((40 * 16 * 63 * 512)) "$image"
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24)); }
# shellcheck disable=SC2059  # the format is the partition entry's bytes
printf "\\x80\\x00\\x00\\x00\\x06\\x00\\x00\\x00$(le32 63)$(le32 "$sectors")" |
  dd of="$image" bs=1 seek=446 conv=notrunc status=none
printf '\x55\xaa' | dd of="$image" bs=1 seek=510 conv=notrunc status=none
"$mkfs" -F 16 -s 1 --offset 63 -h 63 -S 512 "$image" $((sectors / 2)) > /dev/null
target=$image@@$((63 * 512))
mmd -i "$target" ::/WINDOWS
mcopy -m -i "$target" "$files"/WINDOWS/*.INI ::/WINDOWS/
mcopy -m -i "$target" "$files"/*.BAT "$files"/*.SYS ::/
"$scan" "$image" > /dev/null

# The changed state of each: WIN.INI with one more line and a later stamp, kept aside
# so that every changed run starts from it.
printf 'Key300=value 2100\r\n' >> "$files/WINDOWS/WIN.INI"
touch -d '2024-05-06 07:08:10' "$files/WINDOWS/WIN.INI"
cp -a "$folder" "$dir/folder-changed"
cp -p "$files/WINDOWS/WIN.INI" "$dir/folder-changed/WINDOWS/WIN.INI"
cp --sparse=always "$image" "$dir/image-changed.img"
mcopy -o -m -i "$dir/image-changed.img@@$((63 * 512))" "$files/WINDOWS/WIN.INI" ::/WINDOWS/WIN.INI
changed_folder=$dir/changed-folder
changed_image=$dir/changed-image/disk.img
mkdir -p "$dir/changed-image"
# The copies are synced before the timed run, so that its own syncs flush only its writes.
reset_folder() {
  rm -rf "$changed_folder" && cp -a "$dir/folder-changed" "$changed_folder" && find "$changed_folder" -exec sync {} +
}
reset_image() { cp --sparse=always "$dir/image-changed.img" "$changed_image" && sync "$changed_image"; }
reset_folder
reset_image
# The large drive: an 8 GB FAT32 image (4 KB clusters, no partition table) holding the
# set-up files and 6,000 more in 30 folders, and the same files in a folder.
echo "making the 8 GB FAT32 image with 6,000 files..." >&2
many=$dir/many
for ((d = 0; d < 30; ++d)); do
  mkdir -p "$many/DIR$d"
  for ((f = 0; f < 200; ++f)); do printf 'file %d of folder %d\r\n' "$f" "$d" > "$many/DIR$d/F$f.TXT"; done
done
big_folder=$dir/big-folder
cp -a "$folder" "$big_folder" && cp -a "$many"/. "$big_folder"/
big=$dir/big/disk.img
mkdir -p "$dir/big"
truncate -s 8G "$big"
"$mkfs" -F 32 -s 8 "$big" > /dev/null
mmd -i "$big" ::/WINDOWS
mcopy -m -i "$big" "$files"/WINDOWS/*.INI ::/WINDOWS/
mcopy -m -i "$big" "$files"/*.BAT "$files"/*.SYS ::/
mcopy -s -m -i "$big" "$many"/* ::/
mcopy -o -m -i "$big" "$folder/WINDOWS/WIN.INI" ::/WINDOWS/WIN.INI
"$scan" "$big" > /dev/null
cp --sparse=always "$big" "$dir/big-changed.img"
mcopy -o -m -i "$dir/big-changed.img" "$files/WINDOWS/WIN.INI" ::/WINDOWS/WIN.INI
changed_big=$dir/changed-big/disk.img
mkdir -p "$dir/changed-big"
reset_big() { cp --sparse=always "$dir/big-changed.img" "$changed_big" && sync "$changed_big"; }
reset_big_folder() {
  rm -rf "$changed_folder" && cp -a "$dir/folder-changed" "$changed_folder" && cp -a "$many"/. "$changed_folder"/ &&
    find "$changed_folder" -exec sync {} +
}
reset_big
(cd "$dir" && "$scan" "$changed_big") | grep -q "Win.Ini: backed up" ||
  { echo "the large image's change is not seen" >&2; exit 1; }

# The no-lease images: nobody's, started by root without CAP_LEASE.
if ((${#no_lease[@]})); then
  shared=$dir/shared
  mkdir -p "$shared/changed"
  cp "$scan" "$shared/tidemark-scan"
  cp --sparse=always "$image" "$shared/disk.img" && chown nobody:nogroup "$shared/disk.img"
  reset_shared() { cp --sparse=always "$dir/image-changed.img" "$shared/changed/disk.img" &&
    chown nobody:nogroup "$shared/changed/disk.img" && sync "$shared/changed/disk.img"; }
  reset_shared
  # The folders they are timed against, started the same way.
  cp -a "$folder" "$shared/folder"
  reset_shared_folder() {
    rm -rf "$shared/changed-folder" && cp -a "$dir/folder-changed" "$shared/changed-folder" &&
      find "$shared/changed-folder" -exec sync {} +
  }
  reset_shared_folder
  (cd "$shared/changed-folder" && "${no_lease[@]}" ../tidemark-scan) | grep -q "Win.Ini: backed up" ||
    { echo "the change of the folder is not seen" >&2; exit 1; }
  (cd "$shared" && "${no_lease[@]}" ./tidemark-scan changed/disk.img) | grep -q "Win.Ini: backed up" ||
    { echo "the no-lease image's change is not seen" >&2; exit 1; }
  (cd "$shared" && "${no_lease[@]}" ./tidemark-scan disk.img > /dev/null) ||
    { echo "the no-lease image cannot be started on" >&2; exit 1; }
fi
(cd "$changed_folder" && "$scan") | grep -q "Win.Ini: backed up" || { echo "the folder's change is not seen" >&2; exit 1; }
(cd "$dir" && "$scan" "$changed_image") | grep -q "Win.Ini: backed up" ||
  { echo "the image's change is not seen" >&2; exit 1; }

# --- the rows -----------------------------------------------------------------------------
row() { printf '%-74s %12s %12s %8s %7s  %-17s %s\n' "$@"; }
ratio_row() {  # LABEL A_US B_US GOAL (after side_by_side, whose pairs it prints)
  local r
  r=$(ratio "$2" "$3")
  row "$1" "$(ms "$2")" "$(ms "$3")" "${r}x" "<= ${4}x" "$(verdict "$r" "$4")" "$pairs"
}
image_rows() {  # SUFFIX
  echo "timing unchanged starts on the image and the folder$1 (41 runs each)..." >&2
  side_by_side 41 : "$dir" '"$scan" "$image"' : "$folder" '"$scan"'
  ratio_row "unchanged start, FAT16 image vs folder$1" "$a_us" "$b_us" 2
  echo "timing changed starts on the image and the folder$1 (15 runs each)..." >&2
  side_by_side 15 reset_image "$dir" '"$scan" "$changed_image"' reset_folder "$changed_folder" '"$scan"'
  ratio_row "changed start (WIN.INI), FAT16 image vs folder$1" "$a_us" "$b_us" 4
  echo "timing unchanged and changed starts on the 8 GB image and its folder$1..." >&2
  side_by_side 21 : "$dir" '"$scan" "$big"' : "$big_folder" '"$scan"'
  ratio_row "unchanged start, 8 GB FAT32 image, 6,000 files vs folder$1" "$a_us" "$b_us" 2
  side_by_side 9 reset_big "$dir" '"$scan" "$changed_big"' reset_big_folder "$changed_folder" '"$scan"'
  ratio_row "changed start, 8 GB FAT32 image, 6,000 files vs folder$1" "$a_us" "$b_us" 4
  reset_folder
  ((${#no_lease[@]})) || return 0
  echo "timing unchanged and changed starts on the image without a lease$1..." >&2
  side_by_side 41 : "$shared" '"${no_lease[@]}" ./tidemark-scan disk.img' \
    : "$shared/folder" '"${no_lease[@]}" ../tidemark-scan'
  ratio_row "unchanged start, image without a lease vs folder$1" "$a_us" "$b_us" 2
  side_by_side 15 reset_shared "$shared" '"${no_lease[@]}" ./tidemark-scan changed/disk.img' \
    reset_shared_folder "$shared/changed-folder" '"${no_lease[@]}" ../tidemark-scan'
  ratio_row "changed start, image without a lease vs folder$1" "$a_us" "$b_us" 5
}

echo "timing the unchanged start against --version (301 runs each)..." >&2
side_by_side 301 : "$folder" '"$scan"' : "$folder" '"$scan" --version'
unchanged=$a_us version=$b_us
read -r u_calls _ _ _ u_ini _ <<< "$(strace_counts "$folder" "$scan")"
u_fsync=$(grep -c -E '^[0-9]+ +f(data)?sync\(' "$dir/strace.log" || true)
read -r v_calls _ _ _ _ _ <<< "$(strace_counts "$folder" "$scan" --version)"

echo
row "what" "measured" "reference" "ratio" "goal" "verdict" "pairs min/med/max"
ratio_row "unchanged start vs tidemark-scan --version (folder)" "$unchanged" "$version" 1.1
image_rows ""

for ((i = 0; i < 500; ++i)); do
  sleep 100000 &
  idle+=($!)
done
image_rows ", 500 idle processes"
kill "${idle[@]}" 2> /dev/null || true
idle=()

reset_image
(cd "$dir" && strace -f -qq -e trace=execve -o "$dir/exec.log" "$scan" "$changed_image" > /dev/null 2>&1)
m_commands=$(grep -cE 'execve\("[^"]*/m[a-z]+", .* = 0$' "$dir/exec.log" || true)
# How often a start without a lease of its own looks into /proc for other holders: never
# while the owner's lease can be asked for; else an unchanged one once, and a changed one
# once more, to set up the watch on the image that vouches for all its later commands.
walks() {  # IMAGE (below $shared)
  (cd "$shared" && strace -f -qq -e trace=openat -o "$dir/proc.log" "${no_lease[@]}" ./tidemark-scan "$1" \
    > /dev/null 2>&1)
  grep -cE 'openat\(AT_FDCWD, "/proc", .*O_DIRECTORY' "$dir/proc.log" || true
}
unchanged_walks=- changed_walks=-
if ((${#no_lease[@]})); then
  unchanged_walks=$(walks disk.img)
  reset_shared
  changed_walks=$(walks changed/disk.img)
fi

echo
echo "system calls (strace -f): unchanged start $u_calls, of them $u_ini opens of tidemark.ini and" \
  "$u_fsync syncs; tidemark-scan --version $v_calls"
echo "mtools commands in a changed start on the image: $m_commands"
echo "walks of /proc by root without CAP_LEASE: unchanged start $unchanged_walks, changed start $changed_walks" \
  "(goal 0 with the owner's lease; without any lease 1 and 2, the second setting up the watch)"
