#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tidemark maintainers
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds, creates the demo drive once and starts Tidemark on it:
# the window program when a display is available, tidemark-scan otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh default >/dev/null
drive="$PWD/demo/C"
# A private configuration home: the demo's login entry and remembered drive stay in
# demo/, and nothing reaches the user's own session.
export XDG_CONFIG_HOME="$PWD/demo/config"
mkdir -p "$XDG_CONFIG_HOME"
if [ ! -d "$drive" ]; then
  mkdir -p "$drive/WINDOWS"
  cp -r docs/demo-drive/. "$drive/"
  echo "Created the demo drive in demo/C"
fi
cd "$drive"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$OLDPWD/build/default/app/tidemark" ]; then
  exec "$OLDPWD/build/default/app/tidemark"
fi
exec "$OLDPWD/build/default/app/tidemark-scan"
