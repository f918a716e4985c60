#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tidemark maintainers
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian packages as a packager does: from a clean clone of the committed tree
# in a private temporary folder, the source package with `dpkg-source -b .` and the
# binary package with `dpkg-buildpackage -us -uc -b` (debhelper's dh with its CMake
# build system, the test suite included; DEB_BUILD_OPTIONS=nocheck leaves it out). The
# version is the one of debian/changelog, which the build checks against CMakeLists.txt.
# The results go to build/package/: tidemark_VERSION.dsc and .tar.xz,
# tidemark_VERSION_ARCH.deb (and its debug symbols, tidemark-dbgsym), .buildinfo and .changes.
# Changes not committed yet are not in them; a tree without git is copied as it is,
# without build/ and demo/.
#   scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

version="$(dpkg-parsechangelog -S Version)"
out="$PWD/build/package"
rm -rf "$out"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
source="$work/tidemark-$version"

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    echo "package.sh: changes not committed are left out; packaging $(git rev-parse --short HEAD)" >&2
  fi
  git clone --quiet --no-hardlinks . "$source"
else
  mkdir "$source"
  tar --exclude=./build --exclude=./demo -cf - . | tar -xf - -C "$source"
fi

(cd "$source" && dpkg-source -b . && dpkg-buildpackage -us -uc -b)
find "$work" -maxdepth 1 -type f -name "tidemark*_$version*" -exec cp {} "$out" \;
ls "$out"/tidemark_"$version".dsc "$out"/tidemark_"$version"_*.deb
