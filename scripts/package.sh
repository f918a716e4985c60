#!/usr/bin/env bash
# Builds the Debian package the Debian way: debhelper's dh with its CMake build system,
# the test suite included (DEB_BUILD_OPTIONS=nocheck leaves it out), the dependencies
# on the Qt libraries found from the binaries (shlibs). The result is
# build/package/tidemark_VERSION_ARCH.deb (and its debug symbols, .ddeb); VERSION is
# the project version in CMakeLists.txt, written here into debian/changelog.
#   scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

version="$(sed -n 's/^project(Tidemark VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)"
[ -n "$version" ] || { echo "package.sh: no project version in CMakeLists.txt" >&2; exit 1; }
maintainer="$(sed -n 's/^Maintainer: //p' debian/control)"

out="$PWD/build/package"
source="$out/tidemark-$version"
rm -rf "$out"
mkdir -p "$source"
# The sources as they are in the work tree, untracked files too, but nothing that git
# ignores (the build trees); a tree without git is copied without build/ and demo/.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    tar --null --files-from=- --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$source"
  date="$(git log -1 --format=%cD 2>/dev/null || date -R)"
else
  tar --exclude=./build --exclude=./demo -cf - . | tar -xf - -C "$source"
  date="$(date -R)"
fi

cat >"$source/debian/changelog" <<CHANGELOG
tidemark ($version) unstable; urgency=medium

  * Tidemark $version.

 -- $maintainer  $date
CHANGELOG

(cd "$source" && dpkg-buildpackage --build=binary --no-sign)
rm -rf "$source"
ls "$out"/tidemark_"$version"_*.deb
