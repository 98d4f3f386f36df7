/*
 * Rebuilds the target with a cursor over the patch: the header's numbers, then commands up to the
 * 12-byte footer of CRC-32s, then checks on the size and the CRCs. The checks are EXPECTs, so a
 * mismatch fails the test but the function still returns what it built; reads past the data throw
 * std::out_of_range.
 */
#pragma once

// A literal BPS applier for the tests of the patch maker: it trusts its input (the patches
// come from CreateBps) and checks only the sizes and the three CRC-32s.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ips/crc32.h"

namespace ips::test {

inline std::vector<std::uint8_t> ApplyBps(const std::vector<std::uint8_t>& p,
                                          const std::vector<std::uint8_t>& source) {
  std::size_t pos = 4;
  // Each byte gives 7 bits and a set top bit ends the number. Each continuation also adds the next
  // shift, so the bytes 00 80 read as 128.
  auto number = [&] {
    std::uint64_t data = 0, shift = 1;
    for (;;) {
      const std::uint8_t x = p.at(pos++);
      data += (x & 0x7F) * shift;
      if (x & 0x80) return data;
      shift <<= 7;
      data += shift;
    }
  };
  EXPECT_EQ(std::string(p.begin(), p.begin() + 4), "BPS1");
  EXPECT_EQ(number(), source.size());
  const std::uint64_t target_size = number();
  pos += number();  // metadata
  std::vector<std::uint8_t> out;
  std::uint64_t source_rel = 0, target_rel = 0;
  while (pos < p.size() - 12) {
    const std::uint64_t data = number();
    // The low two bits pick the action and the rest is the length minus one: data 9 is action 1
    // with 3 bytes.
    const std::uint64_t length = (data >> 2) + 1;
    auto offset = [&](std::uint64_t& rel) {
      const std::uint64_t d = number();
      // The low bit is the sign and the rest the distance; it is read once per command, before the
      // command's first byte.
      rel = d & 1 ? rel - (d >> 1) : rel + (d >> 1);
    };
    for (std::uint64_t k = 0; k < length; ++k) {
      switch (data & 3) {
        case 0:
          out.push_back(source.at(out.size()));
          break;
        case 1:
          out.push_back(p.at(pos++));
          break;
        case 2:
          if (k == 0) offset(source_rel);
          out.push_back(source.at(source_rel++));
          break;
        default:
          if (k == 0) offset(target_rel);
          out.push_back(out.at(target_rel++));
      }
    }
  }
  EXPECT_EQ(out.size(), target_size);
  auto le32 = [&](std::size_t at) {
    return std::uint32_t{p[at]} | std::uint32_t{p[at + 1]} << 8 | std::uint32_t{p[at + 2]} << 16 |
           std::uint32_t{p[at + 3]} << 24;
  };
  EXPECT_EQ(le32(p.size() - 12), Crc32(0, source));
  EXPECT_EQ(le32(p.size() - 8), Crc32(0, out));
  EXPECT_EQ(le32(p.size() - 4), Crc32(0, {p.data(), p.size() - 4}));
  return out;
}

}  // namespace ips::test
