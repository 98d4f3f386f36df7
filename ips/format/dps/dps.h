#pragma once

// DPS patches (Nintendo DS): no magic, so Ips reads a patch as DPS only when its name ends in
// ".dps". A 198-byte header (the patch's name, author and version, 64 bytes each and padded
// with zeros; a flag byte, 1 when the patch calls itself unstable; a version byte; the
// original ROM's size, 4 bytes little-endian), then records to the end of the file: a mode
// byte, the record's offset in the result (4 bytes), and for mode 0 an offset in the
// original ROM and a length (4 bytes each), to copy from there, for mode 1 a length and that
// many bytes of the patch. The result is built from the records alone: its size is the end
// of the furthest record, and a patch that leaves any byte of it unwritten is refused rather
// than guessed at. Portable.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ips/format/home.h"
#include "ips/format/patch.h"

namespace patcher::dps {

constexpr std::uint64_t kHeaderSize = 198;

struct Record {
  std::uint32_t offset = 0;  // in the result
  std::uint32_t length = 0;
  bool from_rom = false;     // mode 0: copied from the ROM at `source`
  std::uint64_t source = 0;  // in the ROM (mode 0) or in the patch (mode 1)
};

struct Patch {
  std::string name, author, version;
  bool unstable = false;
  std::uint8_t format_version = 0;
  std::uint32_t original_size = 0;
  std::vector<Record> records;
  std::uint64_t output_size = 0;
  Bytes bytes;  // the whole patch, which mode-1 records are read from
};

// Reads and checks the whole patch: every record within the patch, every copy within the
// original ROM's declared size, every byte of the result written.
Parsed<Patch> Parse(Bytes patch);

// The result for `rom` (of the original size) into `out` (of the output size).
void Apply(const Patch& patch, Bytes rom, std::span<std::uint8_t> out);

// The format's verbs, for the table of formats (registry.h). The result is built whole in
// memory; only the ROM's size is checked, as that is all the patch says of it.
struct Home : HomeDefaults<Patch> {
  static Parsed<Patch> Read(Bytes patch) { return Parse(patch); }
  static Status<FormatError> Check(Bytes patch) { return Walked(Parse(patch)); }
  static ApplyVerb Apply;
  static DescribeVerb Describe;
  static std::uint64_t Tables(const Patch& patch) { return HeldBy(patch.records); }
};

}  // namespace patcher::dps
