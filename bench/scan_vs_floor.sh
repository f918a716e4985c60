#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tidemark maintainers
# SPDX-License-Identifier: GPL-3.0-or-later
# Times the start-up scan against its references and prints each ratio beside its goal:
#  - an unchanged start of tidemark-scan against scan_floor, a C program that takes the
#    four stamps and reads the settings file (<= 2x);
#  - a start with WIN.INI changed on a drive holding 998 backups of every file against
#    the same start on a fresh drive (<= 1.3x);
#  - the name search of WIN.INI's check with WIN.002 to WIN.998 present and LastName 1
#    against a fresh drive, and how often a start lists C:\WINDOWS (once);
#  - the backup copy of a 100 MB WIN.INI against cp + sync of it (<= 1.3x);
#  - ListPairs on a 48 MB settings file with 200 keys in one section (one read).
# Process times are medians of interleaved runs; in-process rows come from scan_bench
# (medians of its repetitions). System calls are counted with strace.
#
# Usage: bench/scan_vs_floor.sh [BUILD_DIR]
#   (default build/default; needs tidemark-scan, scan_bench and scan_floor built)
set -euo pipefail

build=$(cd "${1:-build/default}" && pwd)
# shellcheck source=bench/timing.sh
source "$(dirname "$0")/timing.sh"
scan=$build/app/tidemark-scan
bench=$build/bench/scan_bench
floor=$build/bench/scan_floor
for tool in "$scan" "$bench" "$floor"; do
  [[ -x $tool ]] || { echo "no $tool; build tidemark-scan, scan_bench and scan_floor first" >&2; exit 1; }
done
for tool in strace cp sync awk; do
  command -v "$tool" > /dev/null || { echo "$tool is needed (Debian package: $tool)" >&2; exit 1; }
done

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# --- in-process rows, and the drives for the process rows -------------------------------
echo "making the drives and running scan_bench (about a minute)..." >&2
TIDEMARK_SCAN_DRIVES_DIR=$dir "$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=json > "$dir/bench.json" 2> /dev/null

# bench_value BENCHMARK FIELD: the field of the benchmark's median (one field a line).
bench_value() {
  awk -v name="\"$1_median\"," -v field="\"$2\":" '
    $1 == "\"name\":" { here = ($2 == name) }
    here && $1 == field { sub(/,$/, "", $2); print $2 + 0; exit }' "$dir/bench.json"
}

# --- process rows -------------------------------------------------------------------------
# change SHAPE BACKUP: WIN.INI of the drive counts as changed again, and the backup the
# last start made (below the drive root) is gone.
change() {
  rm -f "$dir/$1/$2"
  cp "$dir/$1-changed.ini" "$dir/$1/WINDOWS/tidemark.ini"
}

echo "timing the unchanged start against the floor (200 runs each)..." >&2
side_by_side 200 : "$dir/fresh" '"$scan"' : "$dir/fresh" '"$floor"'
unchanged=$a_us floor_us=$b_us unchanged_pairs=$pairs
read -r u_calls u_list_all u_getdents u_stats u_ini u_list <<< "$(strace_counts "$dir/fresh" "$scan")"
read -r f_calls _ _ _ _ _ <<< "$(strace_counts "$dir/fresh" "$floor")"

echo "timing a changed start on the crowded and the fresh drive (30 runs each)..." >&2
side_by_side 30 'change crowded WINDOWS/WIN.999' "$dir/crowded" '"$scan"' \
  'change fresh WINDOWS/WIN.002' "$dir/fresh" '"$scan"'
crowded=$a_us fresh=$b_us crowded_pairs=$pairs
change crowded WINDOWS/WIN.999
read -r c_calls c_list_all c_getdents c_stats c_ini c_list <<< "$(strace_counts "$dir/crowded" "$scan")"
change fresh WINDOWS/WIN.002
read -r r_calls r_list_all r_getdents r_stats r_ini r_list <<< "$(strace_counts "$dir/fresh" "$scan")"
change search WINDOWS/WIN.999
read -r s_calls s_list_all s_getdents s_stats s_ini s_list <<< "$(strace_counts "$dir/search" "$scan")"

echo "timing the 100 MB backup copy against cp + sync (7 runs each)..." >&2
side_by_side 7 'change big WINDOWS/WIN.002' "$dir/big" '"$scan"' \
  'rm -f "$dir/copy"' "$dir/big" 'cp WINDOWS/WIN.INI "$dir/copy" && sync "$dir/copy"'
copy=$a_us cp_us=$b_us copy_pairs=$pairs
rm -f "$dir/copy"

search_crowded=$(bench_value BM_NameSearchCrowded real_time)
search_fresh=$(bench_value BM_NameSearchFresh real_time)
copy_inprocess=$(bench_value BM_BackupCopy100MB real_time)
pairs_ms=$(bench_value BM_ListPairs48MB real_time)
pairs_reads=$(bench_value BM_ListPairs48MB reads_per_listing)

# --- the table -----------------------------------------------------------------------------
r_unchanged=$(ratio "$unchanged" "$floor_us")
r_changed=$(ratio "$crowded" "$fresh")
r_search=$(ratio "$search_crowded" "$search_fresh")
r_copy=$(ratio "$copy" "$cp_us")
row() { printf '%-46s %14s %14s %8s %8s  %-17s %s\n' "$@"; }
echo
row "what" "measured" "reference" "ratio" "goal" "verdict" "pairs min/med/max"
row "unchanged start vs C floor (processes)" "$(ms "$unchanged")" "$(ms "$floor_us")" "${r_unchanged}x" "<= 2x" \
  "$(verdict "$r_unchanged" 2)" "$unchanged_pairs"
row "changed start, 998 backups vs fresh drive" "$(ms "$crowded")" "$(ms "$fresh")" "${r_changed}x" "<= 1.3x" \
  "$(verdict "$r_changed" 1.3)" "$crowded_pairs"
row "name search past WIN.002-998 vs fresh (check)" "$(printf '%.3f ms' "$search_crowded")" \
  "$(printf '%.3f ms' "$search_fresh")" "${r_search}x" "1 list" \
  "$( ((s_list <= 1)) && echo met || echo "missed: C:\\WINDOWS listed $s_list times")"
row "backup copy of 100 MB WIN.INI vs cp + sync" "$(ms "$copy")" "$(ms "$cp_us")" "${r_copy}x" "<= 1.3x" \
  "$(verdict "$r_copy" 1.3)" "$copy_pairs"
row "ListPairs, 48 MB file, 200 keys in a section" "$(printf '%.1f ms' "$pairs_ms")" "-" \
  "$(printf '%g rd' "$pairs_reads")" "1 read" \
  "$(awk -v r="$pairs_reads" 'BEGIN { print (r <= 1) ? "met" : "missed: " r " reads per listing" }')"

echo
echo "system calls per start (strace -f):"
printf '  %-34s %7s %9s %11s %7s %19s %20s\n' "" "calls" "listings" "getdents64" "stats" "tidemark.ini opens" "C:\\WINDOWS listings"
printf '  %-34s %7d %9d %11d %7d %19d %20d\n' "unchanged start" "$u_calls" "$u_list_all" "$u_getdents" "$u_stats" "$u_ini" "$u_list"
printf '  %-34s %7d\n' "scan_floor" "$f_calls"
printf '  %-34s %7d %9d %11d %7d %19d %20d\n' "changed start, fresh drive" "$r_calls" "$r_list_all" "$r_getdents" "$r_stats" "$r_ini" "$r_list"
printf '  %-34s %7d %9d %11d %7d %19d %20d\n' "changed start, 998 backups" "$c_calls" "$c_list_all" "$c_getdents" "$c_stats" "$c_ini" "$c_list"
printf '  %-34s %7d %9d %11d %7d %19d %20d\n' "changed start, WIN.002-998 present" "$s_calls" "$s_list_all" "$s_getdents" "$s_stats" "$s_ini" "$s_list"
echo
echo "in-process (scan_bench medians): backup copy of 100 MB $(printf '%.1f' "$copy_inprocess") ms;" \
  "unchanged start $(printf '%.3f' "$(bench_value BM_UnchangedStart real_time)") ms," \
  "$(bench_value BM_UnchangedStart settings_reads) settings reads;" \
  "changed start fresh $(printf '%.3f' "$(bench_value BM_ChangedStartFresh real_time)") ms," \
  "998 backups $(printf '%.3f' "$(bench_value BM_ChangedStartCrowded real_time)") ms"
