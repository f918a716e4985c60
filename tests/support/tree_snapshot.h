// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace tidemark::test {

// Everything below root, links not followed, by path relative to root: a file's bytes, a
// link's target ("-> TARGET"), "<dir>" for a directory. Two snapshots are equal exactly
// when nothing below root changed but times.
using Tree = std::map<std::string, std::string>;
Tree Snapshot(const std::filesystem::path& root);

}  // namespace tidemark::test
