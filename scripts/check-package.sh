#!/usr/bin/env bash
# CI's check of the Debian package: builds it (scripts/package.sh), runs lintian on it,
# installs it with apt-get, runs the installed tidemark-scan on a fresh copy of the demo
# drive from another directory, validates the installed menu entry, and removes the
# package again, checking that none of its files is left. Needs root (or sudo), and
# refuses to run where tidemark is installed already, so it never removes a user's copy.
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
version="$(sed -n 's/^project(Tidemark VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)"
deb="$(ls build/package/tidemark_"$version"_*.deb)"
echo "package built: $deb ($((SECONDS - start)) s; log build/package.log)"

echo "lintian:"
lintian --info --fail-on error "$deb"
echo "lintian: no errors"

scratch="$(mktemp -d)"
installed=""
cleanup() {
  [ -n "$installed" ] && DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq tidemark >/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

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
for page in tidemark tidemark-scan; do grep -q "/man1/$page\.1\.gz$" "$scratch/files"; done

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
