#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tidemark maintainers
# SPDX-License-Identifier: GPL-3.0-or-later
# Every ratio of the speed goals in one run: the line comparison against GNU diff, then
# the start-up scan against its floor, a fresh drive and cp + sync, whole starts against
# --version and disk images against folders, the history commands, and a start that
# detects a restore against diff.
#
# Usage: bench/run_all.sh [BUILD_DIR]   (default build/default; needs the bench targets built)
set -euo pipefail

here=$(dirname "$0")
build=${1:-build/default}
echo "=== line comparison (compare_vs_diff.sh)"
"$here/compare_vs_diff.sh" "$build"
echo
echo "=== start-up scan (scan_vs_floor.sh)"
"$here/scan_vs_floor.sh" "$build"
echo
# Whole starts against --version, and disk-image starts against the same drive as a folder.
echo "=== whole starts: --version, disk image vs folder (start_vs_references.sh)"
"$here/start_vs_references.sh" "$build"
echo
echo "=== --list and --restore: ls -l, disk image vs folder (history_vs_references.sh)"
"$here/history_vs_references.sh" "$build"
echo
echo "=== the History's first paint against a bare Qt window (history_paint_vs_bare.sh)"
"$here/history_paint_vs_bare.sh" "$build"
echo
echo "=== a start that detects a restore against diff (restore_vs_diff.sh)"
"$here/restore_vs_diff.sh" "$build"
echo
echo "=== drives in qcow2 and dynamic VHD images vs the same raw image (formats_vs_raw.sh)"
"$here/formats_vs_raw.sh" "$build"
