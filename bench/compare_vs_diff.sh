#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tidemark maintainers
# SPDX-License-Identifier: GPL-3.0-or-later
# The line comparison beside GNU diff on the same file pairs (CR LF text), both run as
# programs of their own, in turns, one of each a round (bench/compare_runs.cpp): prints
# for each shape the median of the rounds' time ratios (with their min-max) beside its
# goal, and the peak memory (maximum resident set, from getrusage) beside diff's and
# beside a budget of twice the two files' size plus 16 bytes a line.
#
# Usage: bench/compare_vs_diff.sh [BUILD_DIR]   (default build/default; needs compare_runs built)
# The in-process figures of the same shapes: BUILD_DIR/bench/compare_bench.
set -euo pipefail

build=${1:-build/default}
runs="$build/bench/compare_runs"
[[ -x $runs ]] || { echo "no $runs; build the compare_runs target first" >&2; exit 1; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
echo "GNU diff: $(diff --version | head -n 1); medians of runs in turns, this machine"
"$runs" write "$dir"
echo

# race NAME RUNS: sets ours_ms diff_ms ratio ratio_min ratio_max ours_kib diff_kib lines
# bytes diffs for pair NAME.
race() { eval "$("$runs" race "$2" "$dir/N$1.TXT" "$dir/O$1.TXT")"; }

# verdict VALUE GOAL: "met" when VALUE <= GOAL, else by how much it is missed.
verdict() {
  awk -v v="$1" -v g="$2" 'BEGIN { if (v <= g) print "met"; else printf "MISSED by %.2fx\n", v / g }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

header() { printf '%-56s %9s %9s %7s %11s %6s  %s\n' "$1" "ours ms" "diff ms" "ratio" "(min-max)" "goal" "verdict"; }
# row LABEL GOAL: one line of the figures race set.
row() {
  printf '%-56s %9.2f %9.2f %6.2fx %11s %5sx  %s\n' "$1" "$ours_ms" "$diff_ms" "$ratio" \
    "$(printf '%.2f-%.2f' "$ratio_min" "$ratio_max")" "$2" "$(verdict "$ratio" "$2")"
}

header "time (median of rounds in turns)"
time_row() {  # LABEL NAME ROUNDS GOAL
  race "$2" "$3"
  row "$1" "$4"
}
# 0.6 is the goal; the median keeps a margin that noise does not eat.
time_row "two 100k-line files, 1% changed" SCAT100K 31 0.5
scattered_kib=$ours_kib
time_row "two 1M-line files, 1% changed" SCAT1M 11 0.3
million=("$ours_kib" "$diff_kib" "$lines" "$bytes")
time_row "2M empty lines, one line different" EMPTY2M 31 1.0
empty=("$ours_kib" "$diff_kib" "$lines" "$bytes")
time_row "2M empty lines, one line x more in the new file" XNEW2M 31 1.0
time_row "2M empty lines, one line x more in the old file" XOLD2M 31 1.0
time_row "two identical 1M-line files" SAME1M 21 1.0
time_row "two 1M-line files, one middle line differs" MID1M 21 1.0
time_row "two 1M-line files, the first line differs" FIRST1M 21 1.0
time_row "two 1M-line files, the last line differs" LAST1M 21 1.0

echo
echo "lines sharing one 64-bit FNV-1a hash (2^K lines of K colliding 13-byte blocks), no line in common"
header ""
previous=""
factors=""
for pairs in 14 15 16 17; do
  race "COLL$pairs" 11
  per_line=$(awk -v t="$ours_ms" -v n="$lines" 'BEGIN { printf "%.0f", t * 1e6 / n }')
  row "$((lines / 2)) lines per file ($per_line ns a line)" 3
  [[ -n $previous ]] && factors+=" $(ratio "$ours_ms" "$previous")"
  previous=$ours_ms
done
largest=$(echo "$factors" | tr ' ' '\n' | sort -g | tail -n 1)
echo "ours per doubling of the lines: x$(echo "$factors" | sed 's/^ //; s/ / x/g') (linear is x2, quadratic x4):" \
  "$(awk -v f="$largest" 'BEGIN { print (f <= 2.5) ? "linear" : "NOT linear" }')"

echo
printf '%-56s %10s %10s %7s %7s  %s\n' "peak memory" "ours MB" "diff MB" "ratio" "goal" "verdict"
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
r=$(ratio "${million[0]}" "${million[1]}")
printf '%-56s %10s %10s %6sx %6sx  %s\n' "comparing two 1M-line files vs diff" "$(mb "${million[0]}")" \
  "$(mb "${million[1]}")" "$r" 1.0 "$(verdict "$r" 1.0)"
budget_row() {  # LABEL KIB LINES BYTES
  local budget per_line
  budget=$(awk -v b="$4" -v n="$3" 'BEGIN { printf "%.0f", (2 * b + 16 * n) / 1024 }')
  per_line=$(awk -v k="$2" -v n="$3" 'BEGIN { printf "%.1f", k * 1024 / n }')
  printf '%-56s %10s %10s %7s %7s  %s\n' "$1 ($per_line bytes a line)" "$(mb "$2")" "" "" \
    "$(mb "$budget")" "$(verdict "$2" "$budget")"
}
echo "  budget: 2 x the two files' size + 16 bytes a line (goal column in MB)"
budget_row "1M-line files, 1% changed" "${million[0]}" "${million[2]}" "${million[3]}"
budget_row "2M empty lines, one different" "${empty[0]}" "${empty[2]}" "${empty[3]}"
r=$(ratio "${empty[0]}" "${empty[1]}")
echo "  (2M empty lines: diff $(mb "${empty[1]}") MB, ours ${r}x of it; 100k-line files: ours $(mb "$scattered_kib") MB)"
