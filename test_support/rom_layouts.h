#pragma once

// ROMs in the layouts a patch without checksums may have been made for, for the windows'
// tests that hand them to the real patcher: an SNES bank with a valid internal header, that
// bank behind a 512-byte copier header, and an N64 image in the byte-swapped order.
#include <cstddef>
#include <string>

namespace romwright::testing {

constexpr std::size_t kSnesHeader = 0x7FC0;  // LoROM, in an image without a copier header
constexpr std::size_t kSnesChecksums = kSnesHeader + 0x1C;

inline std::string SnesBank() {
  std::string bank(0x8000, '\0');
  bank.replace(kSnesHeader, 21, "ROMWRIGHT TEST       ");
  bank[kSnesHeader + 0x15] = '\x20';  // LoROM
  bank[kSnesHeader + 0x17] = '\x08';
  bank[kSnesChecksums] = bank[kSnesChecksums + 1] = '\xFF';  // complement FFFF, checksum 0
  return bank;
}

inline std::string WithCopierHeader(const std::string& rom) { return std::string(512, '\0') + rom; }

// The first bytes of an N64 image in the .v64 order, its size a multiple of 4.
inline std::string ByteSwappedN64() {
  std::string rom(0x1000, '\0');
  rom.replace(0, 4, "\x37\x80\x40\x12", 4);
  return rom;
}

// The complement and checksum (little-endian, as they lie at kSnesChecksums) that are right
// for image: the sum of its bytes counting the pair as FF FF 00 00, whose bytes any right
// pair adds up to as well.
inline std::string SnesChecksumPair(std::string image) {
  image.replace(kSnesChecksums, 4, "\xFF\xFF\0\0", 4);
  unsigned sum = 0;
  for (const char c : image) sum += static_cast<unsigned char>(c);
  const unsigned checksum = sum & 0xFFFF, complement = checksum ^ 0xFFFF;
  const char pair[] = {static_cast<char>(complement & 0xFF), static_cast<char>(complement >> 8),
                       static_cast<char>(checksum & 0xFF), static_cast<char>(checksum >> 8)};
  return std::string(pair, 4);
}

}  // namespace romwright::testing
