#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tidemark maintainers
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks that every source file of the project opens with its licence notice; with --add,
# puts the notice at the head of each file that lacks it (after a #! line).
set -euo pipefail
cd "$(dirname "$0")/.."

spdx="SPDX-License-Identifier: GPL-3.0-or-later"
copyright="SPDX-FileCopyrightText: 2026 The Tidemark maintainers"

comment_for() {
  case "$1" in
    *.cpp|*.h|*.c) echo "//" ;;
    *.sh|CMakeLists.txt|*/CMakeLists.txt|*.cmake|*/rules|.ci/run|*.py) echo "#" ;;
    *) echo "" ;;
  esac
}

add=0
[ "${1:-}" = "--add" ] && add=1
missing=0
while IFS= read -r -d '' f; do
  c=$(comment_for "$f")
  [ -n "$c" ] || continue
  head -n 4 "$f" | grep -q "$spdx" && continue
  if [ $add -eq 0 ]; then
    echo "no licence notice: $f"; missing=1; continue
  fi
  tmp=$(mktemp)
  if head -n 1 "$f" | grep -q '^#!'; then
    { head -n 1 "$f"; printf '%s %s\n%s %s\n' "$c" "$copyright" "$c" "$spdx"; tail -n +2 "$f"; } > "$tmp"
  else
    { printf '%s %s\n%s %s\n' "$c" "$copyright" "$c" "$spdx"; cat "$f"; } > "$tmp"
  fi
  chmod --reference="$f" "$tmp"; mv "$tmp" "$f"
done < <(git ls-files -z -- '*.cpp' '*.h' '*.c' '*.sh' '*CMakeLists.txt' '*.cmake' '*.py' 'debian/rules' '.ci/run' 'sh/*')
exit $missing
