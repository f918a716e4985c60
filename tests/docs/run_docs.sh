#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tidemark maintainers
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs every shell block (```sh) of the README and of docs/*.md as a user would follow
# the page: in a scratch home folder whose ~/dos/c is a copy of the demo drive (its first
# start done and its status display off, so the window program ends by itself), with
# the built tidemark and tidemark-scan first on an ordinary user's PATH (no sbin
# folders), the window program on Qt's offscreen platform and DOSBox without a screen or
# sound, ending after its [autoexec].
# The blocks right after a line "<!-- run first by the docs test: ... -->" (the image
# that docs/disk-images.md makes, and the drive copied into it) run once before all
# others, as the pages use that image from their first lines; then every block runs in
# page order, those again. Each block runs in ~/dos with bash -e; the first that fails
# ends the test with its output. A block right after a line "<!-- not run by the docs
# test: REASON -->" is left out and named (building, packaging, the suite itself).
#   tests/docs/run_docs.sh SOURCE_DIR PROGRAM_DIR
set -euo pipefail
source_dir="$(cd "$1" && pwd)"
program_dir="$(cd "$2" && pwd)"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home"
unset XDG_CONFIG_HOME XDG_CONFIG_DIRS XDG_DATA_HOME TIDEMARK_CEILING_DIRECTORIES
export XDG_RUNTIME_DIR="$scratch/runtime"
export QT_QPA_PLATFORM=offscreen DISPLAY="" WAYLAND_DISPLAY=""
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
mkdir -p "$HOME/dos" "$XDG_RUNTIME_DIR" "$scratch/bin"
chmod 0700 "$XDG_RUNTIME_DIR"

ln -s "$program_dir/tidemark" "$scratch/bin/tidemark"
ln -s "$program_dir/tidemark-scan" "$scratch/bin/tidemark-scan"
if real_dosbox="$(command -v dosbox)"; then
  # It ends once its [autoexec] has run; it ignores SIGTERM while a batch runs, so a hung
  # one is killed.
  printf '#!/bin/sh\nexec timeout -k 3 60 %s "$@" -c exit\n' "$real_dosbox" >"$scratch/bin/dosbox"
  chmod +x "$scratch/bin/dosbox"
fi
# An ordinary user's PATH on Debian: no sbin folders, whoever runs the test.
export PATH="$scratch/bin:/usr/local/bin:/usr/bin:/bin"

cp -r "$source_dir/docs/demo-drive" "$HOME/dos/c"
(cd "$HOME" && tidemark-scan ~/dos/c >/dev/null)
sed -i '0,/^\[Global\]\r$/s//[Global]\r\nDisplayStatus=No\r/' "$HOME/dos/c/WINDOWS/tidemark.ini"

pages=("$source_dir/docs/disk-images.md" "$source_dir/README.md")
for page in "$source_dir"/docs/*.md; do
  [ "$page" = "$source_dir/docs/disk-images.md" ] || pages+=("$page")
done

ran=0
# Runs the pages' blocks; with "yes", only those marked to run first.
run_blocks() {
local first="$1"
for page in "${pages[@]}"; do
  name="${page#"$source_dir"/}"
  number=0
  in_block=""
  skip=""
  block=""
  previous=""
  while IFS= read -r line || [ -n "$line" ]; do
    if [ -z "$in_block" ]; then
      case "$line" in
        '```sh')
          in_block=yes
          block=""
          number=$((number + 1))
          skip=""
          case "$previous" in
            '<!-- not run by the docs test:'*) skip="${previous#<!-- not run by the docs test: }" ;;
            '<!-- run first by the docs test:'*) ;;
            *) [ "$first" = yes ] && skip="not marked to run first" ;;
          esac
          ;;
      esac
      [ -n "$line" ] && previous="$line"
      continue
    fi
    if [ "$line" = '```' ]; then
      in_block=""
      if [ -n "$skip" ]; then
        [ "$first" = yes ] || echo "$name, block $number: not run (${skip% -->})"
        continue
      fi
      if ! output="$(cd "$HOME/dos" && bash -e -o pipefail -c "$block" 2>&1 </dev/null)"; then
        printf '%s, block %d failed:\n%s\n--- its output:\n%s\n' "$name" "$number" "$block" "$output" >&2
        exit 1
      fi
      if [ "$first" = yes ]; then
        echo "$name, block $number: ran first"
      else
        echo "$name, block $number: ran"
        ran=$((ran + 1))
      fi
      continue
    fi
    block+="$line"$'\n'
  done <"$page"
done
}
run_blocks yes
run_blocks no
echo "$ran blocks ran as written"
