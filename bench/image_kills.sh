#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tidemark maintainers
# SPDX-License-Identifier: GPL-3.0-or-later
# The kill test of drives in qcow2 and dynamic VHD images at its full count: Tidemark,
# nbdfuse, both, or Tidemark with the export's whole process group (qemu-nbd too) killed
# at random moments of changed starts and restores, each time followed by qemu-img check
# and a start that must work.
#
# Usage: bench/image_kills.sh [BUILD_DIR] [KILLS]   (default build/default, 200 per format)
set -euo pipefail
build=${1:-build/default}
TIDEMARK_KILLS=${2:-200} "$build/tests/app_tests" --gtest_filter='DiskFormatKillTest.*'
