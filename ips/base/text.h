#pragma once

// The few ways the engine writes numbers into its messages, each in one place.
#include <cstdint>
#include <string>

namespace patcher {

// Upper-case hexadecimal, zero-padded to at least `digits` digits: Hex(0x1F3A0, 6) is
// "01F3A0".
inline std::string Hex(std::uint64_t value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  do {
    s.insert(s.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  if (s.size() < static_cast<std::size_t>(digits)) {
    s.insert(0, static_cast<std::size_t>(digits) - s.size(), '0');
  }
  return s;
}

// A CRC32 as patch authors publish it: 8 upper-case hexadecimal digits.
inline std::string CrcText(std::uint32_t crc) { return Hex(crc, 8); }

// Only the letters A to Z lowered, whatever the locale: names of files and formats.
inline char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
inline std::string AsciiLower(std::string s) {
  for (char& c : s) c = AsciiLower(c);
  return s;
}

// "1 record", "3 records".
inline std::string Plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "1234 bytes with CRC32 0A1B2C3D".
inline std::string SizeAndCrc(std::uint64_t size, std::uint32_t crc) {
  return std::to_string(size) + " bytes with CRC32 " + CrcText(crc);
}

// "12 MiB", or under one MiB "1234 bytes".
inline std::string MiB(std::uint64_t n) {
  const std::uint64_t mib = n / (std::uint64_t{1} << 20);
  return mib == 0 ? Plural(n, "byte", "bytes") : std::to_string(mib) + " MiB";
}

}  // namespace patcher
