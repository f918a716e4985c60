# SPDX-FileCopyrightText: 2026 The Tidemark maintainers
# SPDX-License-Identifier: GPL-3.0-or-later
# Helpers for the benchmark scripts that time whole processes; source it, do not run it.
# Every function exits the calling script when a timed command fails.

# time_us DIR COMMAND: microseconds one run of the command line takes in DIR.
time_us() {
  local start end
  cd "$1"
  start=${EPOCHREALTIME/./}
  eval "$2" > /dev/null 2>&1 || { echo "failed in $PWD: $2" >&2; exit 1; }
  end=${EPOCHREALTIME/./}
  echo $((end - start))
}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v r="$1" -v g="$2" 'BEGIN { print (r <= g) ? "met" : sprintf("missed by %.0f%%", (r / g - 1) * 100) }'; }
ms() { awk -v us="$1" 'BEGIN { printf "%.3f ms", us / 1000 }'; }

# side_by_side RUNS SETUP_A DIR_A COMMAND_A SETUP_B DIR_B COMMAND_B: runs A and B by turns,
# each after its untimed setup, and sets a_us and b_us to their medians, and pairs to the
# least, median and greatest ratio of A to B within one turn ("0.91 / 1.08 / 1.52"): on a
# shared machine the spread says how far one median can be trusted.
side_by_side() {
  local runs=$1 i
  local -a a=() b=() r=()
  for ((i = 0; i < runs; ++i)); do
    eval "$2"
    a+=("$(time_us "$3" "$4")")
    eval "$5"
    b+=("$(time_us "$6" "$7")")
    r+=("$(ratio "${a[i]}" "${b[i]}")")
  done
  a_us=$(median "${a[@]}")
  b_us=$(median "${b[@]}")
  pairs=$(printf '%s\n' "${r[@]}" | sort -n | awk '{ v[NR] = $1 }
    END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f / %.2f / %.2f", v[1], m, v[NR] }')
}

# strace_counts DIR COMMAND...: "calls listings getdents64 stats opens-of-tidemark.ini
# listings-of-WINDOWS"
# of one run. A listing is an opened directory read with getdents64.
strace_counts() {
  local log=$dir/strace.log  # $dir: the calling script's scratch directory
  (cd "$1" && shift && strace -f -qq -o "$log" "$@" > /dev/null 2>&1)
  awk '
    /^[0-9]+ +[a-z_0-9]+\(/ { ++calls }
    /^[0-9]+ +openat\(.*O_DIRECTORY.*= [0-9]+$/ {
      fd = $NF; directory[fd] = 1; windows[fd] = ($0 ~ /\/WINDOWS", /) }
    /^[0-9]+ +getdents64\(/ {
      ++getdents; fd = $2; sub(/^getdents64\(/, "", fd); sub(/,.*/, "", fd)
      if (directory[fd] == 1) { ++listings; if (windows[fd]) ++windowsListings; directory[fd] = 2 } }
    /^[0-9]+ +close\(/ { fd = $2; sub(/^close\(/, "", fd); sub(/\).*/, "", fd); delete directory[fd] }
    /^[0-9]+ +(newfstatat|statx|stat|lstat|fstatat64)\(/ && !/AT_EMPTY_PATH/ { ++stats }
    tolower($0) ~ /^[0-9]+ +openat\(.*tidemark\.ini"/ { ++ini }
    END { printf "%d %d %d %d %d %d\n", calls, listings, getdents, stats, ini, windowsListings }' "$log"
}
