// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
// Telling an image's format by its own bytes: images qemu-img makes from one raw
// drive, and headers changed by hand where qemu-img makes no such image.
#include "platform/image_format.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/process.h"
#include "tests/support/temp_image.h"

namespace tidemark {
namespace {

namespace fs = std::filesystem;

void Patch(const fs::path& path, std::uint64_t offset, const std::string& bytes) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(ImageFormatTest, TellsEachFormatByItsHeaderWhateverTheName) {
  const test::TempImage raw(16, test::TempImage::Layout::kWhole);
  const std::uint64_t rawSize = fs::file_size(raw.Path());
  const struct {
    std::string driver;
    std::vector<std::string> options;
    ImageFormat format;
    std::string change;  // "" or what is done to the bytes
    bool refused = false;
  } cases[] = {
      {"raw", {}, ImageFormat::kRaw, ""},
      {"qcow2", {}, ImageFormat::kQcow2, ""},
      {"qcow2", {"-o", "compat=0.10"}, ImageFormat::kQcow2, ""},
      {"vpc", {}, ImageFormat::kDynamicVhd, ""},
      {"vpc", {"-o", "subformat=fixed"}, ImageFormat::kFixedVhd, ""},
      {"vhdx", {}, ImageFormat::kVhdx, ""},
      {"vdi", {}, ImageFormat::kVdi, ""},
      {"vmdk", {}, ImageFormat::kVmdk, ""},
      {"vmdk", {"-o", "subformat=monolithicFlat"}, ImageFormat::kVmdk, ""},
      {"qcow2", {}, ImageFormat::kQcow2, "encrypted", true},
      {"vpc", {}, ImageFormat::kDynamicVhd, "differencing", true},
      {"vpc", {}, ImageFormat::kDynamicVhd, "no footer", true},
      {"vdi", {}, ImageFormat::kVdi, "differencing", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A name that says nothing, or says something else.
    const fs::path image = raw.Scratch() / ("image" + std::to_string(n++) + ".img");
    std::vector<std::string> args{"convert", "-f", "raw", "-O", c.driver};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {raw.Path().string(), image.string()});
    ASSERT_EQ(test::RunProcess("/usr/bin/qemu-img", args, raw.Scratch()).exitCode, 0);
    const std::uint64_t size = fs::file_size(image);
    if (c.change == "encrypted") Patch(image, 35, "\x01");
    if (c.change == "differencing" && c.driver == "vpc") {
      Patch(image, 63, "\x04");
      Patch(image, size - 512 + 63, "\x04");
    }
    if (c.change == "differencing" && c.driver == "vdi") Patch(image, 0x4c, "\x04");
    if (c.change == "no footer") fs::resize_file(image, size - 512);
    SCOPED_TRACE(c.driver + " " + (c.options.empty() ? "" : c.options[1]) + " " + c.change);
    const auto kind = DetectImageFormat(image);
    ASSERT_TRUE(kind);
    EXPECT_EQ(kind->format, c.format);
    EXPECT_EQ(!kind->refusal.empty(), c.refused) << kind->refusal;
    EXPECT_EQ(kind->NeedsExport(), c.format != ImageFormat::kRaw && c.format != ImageFormat::kFixedVhd);
    // The footer is no part of the drive.
    if (c.format == ImageFormat::kRaw) {
      EXPECT_EQ(kind->rawBytes, rawSize);
    }
    if (c.format == ImageFormat::kFixedVhd) {
      EXPECT_EQ(kind->rawBytes, size - 512);
    }
  }
  // A raw drive whose boot sector happens to start like no header at all, and files too
  // small to hold any header, are raw.
  EXPECT_EQ(DetectImageFormat(raw.Path())->format, ImageFormat::kRaw);
  const fs::path tiny = raw.Scratch() / "tiny";
  std::ofstream(tiny) << "QFI";
  EXPECT_EQ(DetectImageFormat(tiny)->format, ImageFormat::kRaw);
  EXPECT_FALSE(DetectImageFormat(raw.Scratch()));
}

}  // namespace
}  // namespace tidemark
