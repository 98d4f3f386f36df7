#include "ips/format/crc32.h"

#include <array>

namespace patcher {
namespace detail {
// crc32_x86.cpp or crc32_generic.cpp: advances the register over a leading part of the bytes
// with faster instructions where the processor has them; returns how many bytes it took.
std::size_t Crc32Fast(std::uint32_t& state, const std::uint8_t* p, std::size_t n);
}  // namespace detail

namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320u;  // reflected 0x04C11DB7

// Slicing-by-8 tables: kTables[k][b] is the CRC of byte b followed by k zero bytes.
constexpr std::array<std::array<std::uint32_t, 256>, 8> MakeTables() {
  std::array<std::array<std::uint32_t, 256>, 8> t{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t c = b;
    for (int i = 0; i < 8; ++i) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    t[0][b] = c;
  }
  for (std::uint32_t b = 0; b < 256; ++b) {
    for (int k = 1; k < 8; ++k) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  }
  return t;
}

constexpr auto kTables = MakeTables();

// Multiplies a and b modulo the CRC polynomial (reflected bit order).
std::uint32_t MultiplyModP(std::uint32_t a, std::uint32_t b) {
  std::uint32_t m = 1u << 31;
  std::uint32_t p = 0;
  for (;;) {
    if (a & m) {
      p ^= b;
      if ((a & (m - 1)) == 0) break;
    }
    m >>= 1;
    b = (b & 1) ? (b >> 1) ^ kPolynomial : b >> 1;
  }
  return p;
}

// x^(2^k) modulo the polynomial, for k = 0..63, in reflected order.
constexpr std::array<std::uint32_t, 64> MakePowers() {
  std::array<std::uint32_t, 64> powers{};
  std::uint32_t p = 1u << 30;  // x^1
  for (int k = 0; k < 64; ++k) {
    powers[k] = p;
    // Square p.
    std::uint32_t a = p, b = p, m = 1u << 31, r = 0;
    for (;;) {
      if (a & m) {
        r ^= b;
        if ((a & (m - 1)) == 0) break;
      }
      m >>= 1;
      b = (b & 1) ? (b >> 1) ^ kPolynomial : b >> 1;
    }
    p = r;
  }
  return powers;
}

constexpr auto kPowers = MakePowers();

// x^(8 * n) modulo the polynomial.
std::uint32_t XPow8n(std::uint64_t n) {
  std::uint32_t p = 1u << 31;  // x^0
  int k = 3;                   // x^(2^3) = x^8: one byte
  while (n != 0) {
    if (n & 1) p = MultiplyModP(kPowers[k & 63], p);
    n >>= 1;
    ++k;
  }
  return p;
}

}  // namespace

std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  std::uint32_t c = ~crc;
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  const std::size_t fast = detail::Crc32Fast(c, p, n);
  p += fast;
  n -= fast;
  while (n >= 8) {
    std::uint32_t lo = (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                        std::uint32_t{p[3]} << 24) ^
                       c;
    std::uint32_t hi = std::uint32_t{p[4]} | std::uint32_t{p[5]} << 8 | std::uint32_t{p[6]} << 16 |
                       std::uint32_t{p[7]} << 24;
    c = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
        kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^
        kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  while (n-- != 0) c = (c >> 8) ^ kTables[0][(c ^ *p++) & 0xFF];
  return ~c;
}

std::uint32_t Crc32Combine(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t length_b) {
  return MultiplyModP(XPow8n(length_b), crc_a) ^ crc_b;
}

}  // namespace patcher
