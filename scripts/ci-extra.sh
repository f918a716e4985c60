#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tidemark maintainers
# SPDX-License-Identifier: GPL-3.0-or-later
# CI's checks after the test suite (scripts/test.sh): the whole suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer (preset "asan"), then a short run of
# every fuzz target (scripts/fuzz.sh). Prints how long each step took.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

start=$SECONDS
cmake --preset asan >/dev/null
cmake --build --preset asan
ctest --preset asan
echo "asan build and tests: $((SECONDS - start)) s"

start=$SECONDS
./scripts/fuzz.sh 20
echo "fuzz smoke run: $((SECONDS - start)) s"
