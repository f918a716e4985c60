// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Helpers shared by the fuzz targets: splitting an input into fields, a temporary drive
// root that lives as long as the process, and a check that stops the run with a message.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tidemark::fuzz {

// The input as count fields: its first byte is the separator, and the bytes after it
// are split at the first count - 1 separators; the last field takes the rest, separators
// included, and missing fields are empty. A seed reads as "|Global|Intro|Yes|[Global]...",
// and any byte can reach any field once the fuzzer picks another separator.
inline std::vector<std::string_view> SplitFields(const std::uint8_t* data, std::size_t size, std::size_t count) {
  std::vector<std::string_view> fields(count);
  if (size == 0) return fields;
  const char separator = static_cast<char>(data[0]);
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (std::size_t i = 0; i + 1 < count; ++i) {
    const auto at = rest.find(separator);
    if (at == std::string_view::npos) {
      fields[i] = rest;
      return fields;
    }
    fields[i] = rest.substr(0, at);
    rest.remove_prefix(at + 1);
  }
  fields[count - 1] = rest;
  return fields;
}

// Bytes in a form that a failure message can show: control bytes and bytes above 126
// as \xNN.
inline std::string Shown(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string shown = "\"";
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u > 126 || c == '"' || c == '\\') {
      shown += "\\x";
      shown += kHex[u >> 4];
      shown += kHex[u & 15];
    } else {
      shown += c;
    }
  }
  return shown + "\"";
}

// Stops the run as a crash, so that the fuzzer keeps the input that broke the property.
[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "\nPROPERTY FAILED: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace tidemark::fuzz

// Fails the run with message when condition does not hold. A macro, so that the message,
// which shows whole inputs, is only built for a failure: building it for every input
// would cost more than the code under test.
#define FUZZ_CHECK(condition, message)                 \
  do {                                                 \
    if (!(condition)) ::tidemark::fuzz::Fail(message); \
  } while (false)

namespace tidemark::fuzz {

// A drive root in a fresh temporary directory, made at the first call and removed when
// the process ends normally. The fuzzer runs millions of inputs in one process, and
// making a directory per input would cost more than the code under test.
class ProcessDrive {
 public:
  static const std::filesystem::path& Root() {
    static ProcessDrive drive;
    return drive.root_;
  }

  // Writes bytes to root/relative, replacing what was there.
  static void Write(std::string_view relative, std::string_view bytes) {
    std::ofstream out(Root() / relative, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) Fail("cannot write the temporary file " + std::string(relative));
  }

  static std::string Read(std::string_view relative) {
    std::ifstream in(Root() / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  ProcessDrive() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tidemark-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp failed");
    root_ = pattern;
  }
  ~ProcessDrive() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::filesystem::path root_;
};

}  // namespace tidemark::fuzz
