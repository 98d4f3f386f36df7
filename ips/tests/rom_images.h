#pragma once

// Console images for the tests of what a run tells from a ROM's own bytes: an SNES image with
// a header the ROM library recognises, with or without a copier header in front.
#include <cstring>

#include "ips/rom/rom.h"
#include "ips/tests/test_files.h"

namespace patcher::test {

constexpr std::size_t kSnesBank = 0x8000;

// `banks` banks of noise with an internal header at `place` (0x7FC0 LoROM, 0xFFC0 HiROM)
// whose checksum and complement are right.
inline Buf SnesImage(std::size_t banks, std::size_t place, std::uint8_t map_mode) {
  Buf rom = RandomBytes(banks * kSnesBank, 7);
  std::memcpy(rom.data() + place, "ROMWRIGHT TEST       ", 21);
  rom[place + 0x15] = map_mode;
  rom[place + 0x17] = 0x08;
  rom[place + 0x1C] = rom[place + 0x1D] = 0xFF;
  rom[place + 0x1E] = rom[place + 0x1F] = 0;
  rom::FixChecksums(rom);
  return rom;
}

// The image behind a 512-byte copier header whose size field and mark a copier would write.
inline Buf WithCopier(const Buf& rom) {
  Buf out = {0x10, 0x00, 0x00, 0, 0, 0, 0, 0, 0xAA, 0xBB, 0x04};
  out.resize(512, 0);
  out.insert(out.end(), rom.begin(), rom.end());
  return out;
}

}  // namespace patcher::test
