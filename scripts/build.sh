#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tidemark maintainers
# SPDX-License-Identifier: GPL-3.0-or-later
# Configures and builds one preset (default: "default").
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
