#pragma once

// What BPS and UPS share: their numbers and the three CRC32s that end every patch.
//
// The variable-length numbers of the BPS and UPS formats: seven bits a byte, least significant
// first, the last byte marked by its high bit. After each byte that is not the last, the value
// gains the next place value (128, then 128 * 128, ...), so every value has exactly one form.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ips/base/endian.h"
#include "ips/base/text.h"
#include "ips/format/crc32.h"
#include "ips/format/patch.h"

namespace patcher {

// Reads one number from bytes[pos, end), advancing pos past it. Fails (pos unspecified) when
// the bytes end before the last byte of the number or the value does not fit in 64 bits.
inline bool DecodeNumber(std::span<const std::uint8_t> bytes, std::uint64_t& pos, std::uint64_t end,
                         std::uint64_t& value) {
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  if (pos < end && (bytes[pos] & 0x80)) {  // most numbers of a patch: one byte
    value = bytes[pos++] & 0x7F;
    return true;
  }
  std::uint64_t data = 0, place = 1;
  while (pos < end) {
    const std::uint8_t x = bytes[pos++];
    const std::uint64_t digit = x & 0x7F;
    if (digit != 0 && place > kMax / digit) return false;
    if (data > kMax - digit * place) return false;
    data += digit * place;
    if (x & 0x80) {
      value = data;
      return true;
    }
    if (place > (kMax >> 7)) return false;
    place <<= 7;
    if (data > kMax - place) return false;
    data += place;
  }
  return false;
}

// Appends the one form of `value`.
inline void EncodeNumber(std::uint64_t value, std::vector<std::uint8_t>& out) {
  for (;;) {
    const std::uint8_t x = value & 0x7F;
    value >>= 7;
    if (value == 0) {
      out.push_back(0x80 | x);
      return;
    }
    out.push_back(x);
    --value;
  }
}

// The size of the ending: source, target and patch CRC32, 4 bytes each, little-endian.
constexpr std::uint64_t kChecksumsSize = 12;

// The three CRC32s that end a BPS or UPS patch: of its source (input), its target (output),
// and of the patch itself.
struct Checksums {
  std::uint32_t source = 0, target = 0, patch = 0;
};

inline Checksums ReadChecksums(std::span<const std::uint8_t> p) {
  const std::uint8_t* const end = p.data() + p.size() - kChecksumsSize;
  return {static_cast<std::uint32_t>(ReadLe(end, 4)),
          static_cast<std::uint32_t>(ReadLe(end + 4, 4)),
          static_cast<std::uint32_t>(ReadLe(end + 8, 4))};
}

// Checks the patch's own CRC32 (its last 4 bytes, over all bytes before them). A mismatch
// means a damaged download: nothing else in the file can be trusted.
inline Status<FormatError> CheckPatchCrc(std::span<const std::uint8_t> p) {
  const std::uint64_t at = p.size() - 4;
  const std::uint32_t stored = static_cast<std::uint32_t>(ReadLe(&p[at], 4));
  const std::uint32_t actual = Crc32(0, p.first(at));
  if (stored == actual) return {};
  return Fail(FormatError{ErrorKind::kBadChecksum, at,
                          "the patch is damaged: its bytes have the CRC32 " + CrcText(actual) +
                              ", its last 4 bytes say " + CrcText(stored)});
}

// The frame BPS and UPS share: the 4-byte header ("BPS1"), room for the first `numbers`
// numbers and the checksums, and the patch's own CRC32, checked first of all.
inline Status<FormatError> CheckFrame(std::span<const std::uint8_t> p, const char* magic,
                                      std::uint64_t numbers) {
  const std::string name(magic, 3);
  if (p.size() < 4 || std::string(p.begin(), p.begin() + 4) != magic) {
    return Fail(FormatError{ErrorKind::kBadHeader, 0,
                            "not a " + name + " patch: it does not start with \"" + magic + "\""});
  }
  if (p.size() < 4 + numbers + kChecksumsSize) {
    return Fail(
        FormatError{ErrorKind::kCutShort, p.size(),
                    name + " patch cut short: it has only " + std::to_string(p.size()) + " bytes"});
  }
  return CheckPatchCrc(p);
}

}  // namespace patcher
