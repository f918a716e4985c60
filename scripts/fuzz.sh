#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tidemark maintainers
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the fuzz targets (preset "fuzz", clang with libFuzzer, ASan and UBSan) and runs
# each for SECONDS (default 60) on a fresh copy of its seed corpus in fuzz/corpus/.
# Prints the executions per target; exits non-zero when a target finds a crash, leaving
# the input that caused it in build/fuzz/run/TARGET/.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     (default: every fuzz/*_fuzz.cpp)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
./scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

# The disk image target's write path met two layouts that mtools reads otherwise than
# DOS only by chance: the root directory of 63 entries (the data one sector apart; not met
# again in 3.8 million executions from a corpus without it) and a media byte below 0xF0
# (mtools then lays the volume out as a DOS 1 floppy's; met here after 545 and 981
# thousand executions, and most likely what a CI run met after 39 thousand). Each is in
# fuzz/corpus/disk_image_fuzz/ instead, with the FAT32 ones no fuzzer makes by itself (FAT
# mirrored but naming FAT #1, mirroring off, the FSInfo sector inside a file; written in
# the target's sparse form, as are a sound FAT16 and FAT32 volume), so that every run,
# the 20-second smoke run of scripts/ci-extra.sh included, meets each layout in its first
# pass: a build without one of the checks writes through it and fails there within a second.
# The longest input per target: the comparison needs more than one 4096-byte block;
# longer settings files only slow the settings target down (every check parses the whole file again); the
# smallest disk image with a partition table and a file system takes 40 KiB.
max_len() {
  case "$1" in
    compare_fuzz) echo 16384 ;;
    disk_image_fuzz) echo 65536 ;;
    ini_fuzz) echo 4096 ;;
    emulator_drives_fuzz) echo 8192 ;;
    *) echo 1024 ;;
  esac
}

# The targets write their temporary drives under TMPDIR; memory makes every settings
# write's flush to disk cost nothing.
scratch_parent=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch_parent=/dev/shm
scratch="$(mktemp -d "$scratch_parent/tidemark-fuzz-run.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

passed=0
failed=0
for target in "${targets[@]}"; do
  run="build/fuzz/run/$target"
  rm -rf "$run"
  mkdir -p "$run/corpus"
  cp fuzz/corpus/"$target"/* "$run/corpus/"
  status=0
  TMPDIR="$scratch" UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build/fuzz/fuzz/$target" -max_total_time="$seconds" -max_len="$(max_len "$target")" \
    -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$run/" \
    "$run/corpus" >"$run/log.txt" 2>&1 || status=$?
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log.txt" | tail -1)"
  corpus="$(find "$run/corpus" -type f | wc -l)"
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
    echo "$target: ${runs:-?} executions in ${seconds} s, corpus $corpus inputs"
  else
    failed=$((failed + 1))
    echo "$target: FOUND A CRASH after ${runs:-?} executions (exit $status); log $run/log.txt"
    ls "$run"/crash-* "$run"/leak-* "$run"/timeout-* "$run"/oom-* 2>/dev/null || true
    grep -m1 -A3 -E "PROPERTY FAILED|ERROR: (Address|Leak)Sanitizer|runtime error|deadly signal" "$run/log.txt" || true
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
