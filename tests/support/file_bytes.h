// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tidemark::test {

// The bytes of the host file at path; "" when it cannot be read.
std::string ReadBytes(const std::filesystem::path& path);

// Replaces the host file at path by bytes, creating its directories. Throws
// std::runtime_error when it cannot be written.
void WriteBytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tidemark::test
