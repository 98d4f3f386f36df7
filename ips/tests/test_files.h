#pragma once

// Temporary directories and whole-file reads and writes for the tests, portable through
// std::filesystem. Paths given to Ips are UTF-8 strings.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ips/format/crc32.h"

namespace patcher::test {

namespace stdfs = std::filesystem;
using Buf = std::vector<std::uint8_t>;

inline std::string Utf8(const stdfs::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

inline stdfs::path FromUtf8(const std::string& s) {
  return stdfs::path(std::u8string(s.begin(), s.end()));
}

inline void WriteFile(const stdfs::path& p, const Buf& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  ASSERT_TRUE(out.good()) << Utf8(p);
}

inline Buf ReadFile(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary | std::ios::ate);
  if (!in) return {};
  Buf b(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
  b.resize(static_cast<std::size_t>(in.gcount()));
  return b;
}

// A CRC32 as the program's messages write it, formatted here on its own rather than by the
// program's code, so that a test does not take the program's word for it.
inline std::string CrcText(std::uint32_t crc) {
  char s[16];
  std::snprintf(s, sizeof s, "%08X", static_cast<unsigned>(crc));
  return s;
}
inline std::string CrcText(const Buf& bytes) { return CrcText(Crc32(0, bytes)); }

inline Buf RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Buf b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// A fresh directory for one test, removed afterwards.
class TempDirTest : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ =
        stdfs::temp_directory_path() / ("ips-test-" + std::to_string(rd()) + std::to_string(rd()));
    stdfs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    stdfs::permissions(dir_, stdfs::perms::owner_all, stdfs::perm_options::add, ec);
    stdfs::remove_all(dir_, ec);
  }
  std::string P(const std::string& name) const { return Utf8(dir_ / FromUtf8(name)); }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& e : stdfs::directory_iterator(dir_)) names.insert(Utf8(e.path().filename()));
    return names;
  }

  stdfs::path dir_;
};

}  // namespace patcher::test
