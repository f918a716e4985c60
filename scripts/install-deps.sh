#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tidemark maintainers
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages Tidemark needs to build, test and run, when missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev libbenchmark-dev
  qt6-base-dev qt6-svg-dev     # the windows; the icon files rendered from the program icon
  dosbox                       # the DOS command interpreter of the end-to-end restore test
  mtools dosfstools            # drives kept in disk images: the file services and test images
  strace                       # stops an mtools command before a chosen write, for the group-kill test
  qemu-utils libnbd-bin fuse3  # qcow2, VHD, VHDX, VDI and VMDK drives: qemu-nbd under nbdfuse, qemu-img in tests
  qemu-system-x86              #   and a running QEMU holding an image, in the in-use test
  xvfb xauth fonts-liberation2 # real-window runs and screenshots
  openbox x11-utils            # the window manager tests: openbox on Xvfb, read with xprop
  xfwm4 dbus-daemon            #   and again under xfwm4, which reads its settings over a session bus,
  metacity                     #   and under metacity
  orca speech-dispatcher       # the screen reader tests: Orca itself, speaking through
  at-spi2-core                 #   speech-dispatcher's dummy module, on a private accessibility bus
  clang libclang-rt-14-dev     # fuzzing and sanitizers
  libglib2.0-bin               # gio, the desktop launcher that starts the autostart entry in a test
  dex                          # the session's autostart runner, for the test of a moved drive's login entry
  xdotool                      # keys for the drive chooser of a real window program under Xvfb
  python3                      # the docs test runs the disk-image page's commands, which use it
  autopkgtest                  # CI runs the package's own tests on the installed package
  debhelper dpkg-dev lintian   # the Debian package (scripts/package.sh) and its checks
  desktop-file-utils           #   and the check of the installed menu entry,
  appstream mandoc             #   of its AppStream metadata and of its manual pages
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
