// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// What the chooser's list says of a drive an emulator's machine file names.
#include <gtest/gtest.h>

#include "tests/support/temp_drive.h"
#include "ui/drive_chooser.h"

namespace tidemark {
namespace {

TEST(OfferedEntryTest, AnEmulatorsDriveIsShownWithItsEmulatorAndMachine) {
  const test::TempDrive home;
  home.Write("86box/win311/win311.vhd", "image");
  const auto image = home.Host("86box/win311/win311.vhd");
  EXPECT_EQ(OfferedEntryText(image, false, "86Box: Win 3.11").toStdString(),
            "86Box: Win 3.11 \u2014 " + image.string() + "  (disk image, its machine file)");
  EXPECT_EQ(OfferedEntryText(image, true, "86Box: Win 3.11").toStdString(),
            "86Box: Win 3.11 \u2014 " + image.string() + "  (disk image, remembered)");
  EXPECT_EQ(OfferedEntryText(image, false).toStdString(), image.string() + "  (disk image, DOSBox configuration)");
}

}  // namespace
}  // namespace tidemark
