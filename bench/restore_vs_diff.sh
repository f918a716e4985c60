#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tidemark maintainers
# SPDX-License-Identifier: GPL-3.0-or-later
# Times a whole start of tidemark-scan that detects a restore (a pre-restore copy of
# WIN.INI beside it that differs in 1 % of its lines) against GNU diff of the same two
# files, at 1,000, 10,000, 100,000 and 1,000,000 lines, and prints each ratio beside its
# goal. The start compares the two files as the compare window does and keeps the copy,
# so every run finds the drive as the one before it.
#
# Usage: bench/restore_vs_diff.sh [BUILD_DIR]   (default build/default; needs tidemark-scan)
set -euo pipefail

build=$(cd "${1:-build/default}" && pwd)
# shellcheck source=bench/timing.sh
source "$(dirname "$0")/timing.sh"
scan=$build/app/tidemark-scan
[[ -x $scan ]] || { echo "no $scan; build tidemark-scan first" >&2; exit 1; }
command -v diff > /dev/null || { echo "diff is needed (Debian package: diffutils)" >&2; exit 1; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# drive LINES: a drive after its first start whose WIN.INI has LINES lines, with a
# pre-restore copy that differs from it in every hundredth line.
drive() {
  local root=$dir/d$1
  mkdir -p "$root/WINDOWS"
  printf '[boot]\r\nshell=progman.exe\r\n' > "$root/WINDOWS/SYSTEM.INI"
  printf '@ECHO OFF\r\n' > "$root/AUTOEXEC.BAT"
  printf 'FILES=40\r\n' > "$root/CONFIG.SYS"
  awk -v n="$1" 'BEGIN { print "[windows]\r"; for (i = 1; i < n; ++i) printf "Key%d=value %d\r\n", i, i * 7 }' \
    > "$root/WINDOWS/WIN.INI"
  (cd "$root" && "$scan" > /dev/null)
  awk '{ if (NR % 100 == 50) { sub(/\r$/, ""); print $0 " changed\r" } else print }' "$root/WINDOWS/WIN.INI" \
    > "$root/WINDOWS/WIN.TMK"
  (cd "$root" && "$scan") | grep -q "Win.Tmk differs" || { echo "no restore detected at $1 lines" >&2; exit 1; }
}

row() { printf '%-52s %12s %12s %8s %8s  %s\n' "$@"; }
results=()
for shape in 1000:1.2:101 10000:1.0:51 100000:0.4:15 1000000:0.25:7; do
  IFS=: read -r lines goal runs <<< "$shape"
  echo "timing the restore-detected start at $lines lines against diff ($runs runs each)..." >&2
  drive "$lines"
  side_by_side "$runs" : "$dir/d$lines" '"$scan"' : "$dir/d$lines" 'diff WINDOWS/WIN.INI WINDOWS/WIN.TMK || true'
  r=$(ratio "$a_us" "$b_us")
  results+=("$(row "restore-detected start vs diff, $lines lines" "$(ms "$a_us")" "$(ms "$b_us")" "${r}x" \
    "<= ${goal}x" "$(verdict "$r" "$goal")")")
done
echo
row "what" "measured" "reference" "ratio" "goal" "verdict"
printf '%s\n' "${results[@]}"
