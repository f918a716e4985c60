#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tidemark maintainers
# SPDX-License-Identifier: GPL-3.0-or-later
# CI's check of the Debian package: builds the source and binary packages from a clean
# clone in a private folder (scripts/package.sh), runs lintian on both (no error, no
# warning), installs the .deb with apt-get, runs the installed tidemark-scan on a fresh
# copy of the demo drive from another directory, validates the installed menu entry,
# AppStream metadata and manual pages, runs the package's autopkgtest on the installed
# package (the null virtualisation: this machine), and removes the package again,
# checking that none of its files is left. Both packages are built a second time by an ordinary user
# (one made for the run, as root; or the user running this), as Debian's build daemons
# build, the suite included. Needs root (or sudo), and refuses to run where tidemark is
# installed already, so it never removes a user's copy.
set -euo pipefail
cd "$(dirname "$0")/.."
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

if dpkg-query -W -f='${Status}' tidemark 2>/dev/null | grep -q "installed"; then
  echo "check-package: tidemark is installed on this machine already; remove it first" >&2
  exit 1
fi

start=$SECONDS
mkdir -p build
if ! ./scripts/package.sh >build/package.log 2>&1; then
  tail -n 80 build/package.log
  echo "check-package: the package build failed; its log is build/package.log" >&2
  exit 1
fi
grep -E "tests passed|tests failed" build/package.log || true
version="$(dpkg-parsechangelog -S Version)"
dsc="build/package/tidemark_$version.dsc"
deb="$(ls build/package/tidemark_"$version"_*.deb)"
echo "packages built: $dsc, $deb ($((SECONDS - start)) s; log build/package.log)"

# The same build by an ordinary user: tests that need root must skip, not fail. As
# root, a user is made for it, with the clone in that user's private folder.
start=$SECONDS
if [ "$(id -u)" -eq 0 ]; then
  builder="tidemark-ci-$$"
  builder_home="$(mktemp -d)"
  useradd --home-dir "$builder_home/home" --create-home --shell /bin/sh "$builder"
  remove_builder() { userdel "$builder" 2>/dev/null || true; rm -rf "$builder_home"; }
  trap remove_builder EXIT
  # The folder above the home is root's, from mktemp: the user may pass through it only.
  chmod 0711 "$builder_home"
  chmod 0700 "$builder_home/home"
  git clone --quiet --no-hardlinks . "$builder_home/home/tidemark-$version"
  chown -R "$builder:" "$builder_home/home/tidemark-$version"
  # In a clean environment, as a build daemon builds: nothing of root's own (a PATH
  # through folders only root may enter) reaches the build or its tests.
  if ! runuser -u "$builder" -- env -i HOME="$builder_home/home" \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
      ${DEB_BUILD_OPTIONS:+DEB_BUILD_OPTIONS="$DEB_BUILD_OPTIONS"} \
      sh -c "cd '$builder_home/home/tidemark-$version' && dpkg-source -b . && dpkg-buildpackage -us -uc -b" \
      >build/package-user.log 2>&1; then
    tail -n 80 build/package-user.log
    echo "check-package: the build as an ordinary user failed; its log is build/package-user.log" >&2
    exit 1
  fi
  ls "$builder_home/home/tidemark_$version.dsc" "$builder_home/home/tidemark_${version}_"*.deb >/dev/null
  remove_builder
  trap - EXIT
else
  # Whoever runs this without root is such a user already: the build above was the one.
  echo "not root: the build above ran as an ordinary user" >build/package-user.log
fi
grep -E "tests passed|tests failed" build/package-user.log || true
echo "packages built as an ordinary user ($((SECONDS - start)) s; log build/package-user.log)"

echo "lintian:"
lintian --info --fail-on error,warning "$dsc" "$deb"
echo "lintian: no errors, no warnings"

scratch="$(mktemp -d)"
installed=""
cleanup() {
  [ -n "$installed" ] && DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq tidemark >/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# The metadata and the manual pages as the package holds them, wherever dpkg's own
# settings would leave manual pages out of an installation.
dpkg-deb -x "$deb" "$scratch/deb"
# The id is no reverse-DNS name while the project has no domain of its own (README,
# "Install"): that one warning is let through, as an info; anything else fails.
# The whole tree, so that the metainfo's launchable is checked against the menu entry.
appstreamcli validate-tree --pedantic --no-net --override=cid-desktopapp-is-not-rdns=info "$scratch/deb"
for page in tidemark tidemark-scan; do
  mandoc -Tlint -W warning "$scratch/deb/usr/share/man/man1/$page.1.gz"
  # groff says its warnings and exits 0 all the same.
  zcat "$scratch/deb/usr/share/man/man1/$page.1.gz" | groff -man -ww -z 2>&1 | (! grep .)
done
echo "manual pages clean"

DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "./$deb"
installed=yes
dpkg-query -L tidemark >"$scratch/files"

/usr/bin/tidemark-scan --version | tee "$scratch/version"
grep -qx "tidemark-scan (Tidemark) $version" "$scratch/version"

cp -r docs/demo-drive "$scratch/C"
(cd / && /usr/bin/tidemark-scan "$scratch/C") | tee "$scratch/scan"
grep -q "^Restore script written: C:\\\\Winfix.Bat$" "$scratch/scan"
test -f "$scratch/C/WINDOWS/WIN.001" && test -f "$scratch/C/Winfix.Bat"

desktop-file-validate /usr/share/applications/tidemark.desktop
echo "menu entry valid"

# The package's own tests (debian/tests) on the installed package, on this machine.
autopkgtest_start=$SECONDS
$sudo autopkgtest --quiet "$deb" ./ -- null
echo "autopkgtest passed ($((SECONDS - autopkgtest_start)) s)"

DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq tidemark >/dev/null
installed=""
left=0
while read -r path; do
  if [ -f "$path" ] || [ -L "$path" ]; then
    echo "left behind: $path" >&2
    left=1
  fi
done <"$scratch/files"
[ "$left" -eq 0 ]
echo "package installed, run and removed without a trace ($((SECONDS - start)) s)"
