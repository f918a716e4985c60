#!/usr/bin/env bash
# Times CompareFiles and GNU diff on the same file pairs: 1,000 to 1,000,000 lines of
# CR LF text, about 1% of the lines changed, dropped or inserted.
#
# Usage: bench/compare_vs_diff.sh [BUILD_DIR]   (default build/default; needs compare_bench built)
set -euo pipefail

build=${1:-build/default}
bench="$build/bench/compare_bench"
[[ -x $bench ]] || { echo "no $bench; build the compare_bench target first" >&2; exit 1; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

echo "== CompareFiles (writes the file pairs as it goes)"
TIDEMARK_COMPARE_FILES_DIR=$dir "$bench" --benchmark_filter='BM_CompareFiles' 2>/dev/null

echo
echo "== GNU diff: diff NEW OLD > /dev/null ($(diff --version | head -n 1))"
for size in 1000 10000 100000 1000000; do
  new="$dir/N$size.TXT"
  old="$dir/O$size.TXT"
  runs=$((1000000 / size))
  ((runs < 3)) && runs=3
  start=$(date +%s%N)
  for ((i = 0; i < runs; ++i)); do
    diff "$new" "$old" > /dev/null || [[ $? -eq 1 ]]
  done
  end=$(date +%s%N)
  printf 'diff/%-8s %10.3f ms per run (%d runs, %s lines differing)\n' "$size" \
    "$(echo "($end - $start) / $runs / 1000000" | bc -l)" "$runs" \
    "$(diff "$new" "$old" | grep -c '^[<>]' || true)"
done
