#pragma once

// APS patches, both kinds that start with "APS1":
// - the GBA kind: "APS1", the source and target sizes (4 bytes each, little-endian), then
//   blocks of a 4-byte offset, the CRC-16 of the source's 64 KiB there and of the target's,
//   and 64 KiB of XOR bytes;
// - the N64 kind: "APS10", a patch type (0 simple, 1 for N64 images), an encoding (0), a
//   50-byte description, for type 1 the image's byte order (0 V64, byte-swapped; 1 Z64) and
//   the cartridge id, country and CRC of its header (and 5 bytes kept free), the output size,
//   then records of a 4-byte offset and a length byte: that many bytes, or for length 0 a
//   byte and how often it repeats.
//
// Which kind a patch is, as "APS1" then a GBA source size whose low byte is 0x30 reads as
// "APS10": the N64 kind when it starts "APS10" with a known type and encoding 0 and reads
// whole as N64 records; else the GBA kind when its size is 12 bytes plus whole blocks; else
// the kind its magic says ("APS10": N64), whose error is then reported. A GBA patch read as
// N64 would need 64 KiB XOR blocks that are all valid N64 records ending exactly at the end
// of the file.
// Portable, over byte spans.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ips/format/home.h"
#include "ips/format/patch.h"
#include "ips/rom/layout.h"

namespace patcher::aps {

constexpr std::size_t kGbaBlockSize = std::size_t{1} << 16;
constexpr std::size_t kGbaHeaderSize = 12;
constexpr std::size_t kGbaRecordSize = 4 + 2 + 2 + kGbaBlockSize;
constexpr std::size_t kN64DescriptionSize = 50;
constexpr std::size_t kN64SimpleHeaderSize = 61;  // type 0: no image fields
constexpr std::size_t kN64HeaderSize = 78;        // type 1

enum class Kind { kGba, kN64 };

struct GbaBlock {
  std::uint32_t offset = 0;
  std::uint16_t source_crc = 0, target_crc = 0;
  std::uint64_t at = 0;  // where the block starts in the patch
  Bytes xor_bytes;       // kGbaBlockSize bytes
};

// What an N64 image's header says about it (the fields of a type-1 patch), in the order a
// Z64 image holds them.
struct N64Id {
  std::array<std::uint8_t, 2> cart_id{};
  std::uint8_t country = 0;
  std::array<std::uint8_t, 8> crc{};
  bool operator==(const N64Id&) const = default;
};

struct N64Record {
  std::uint32_t offset = 0;
  std::uint64_t at = 0;      // where the record starts in the patch
  Bytes data;                // the bytes written, or for a run the one byte repeated
  std::uint32_t length = 0;  // bytes written
};

struct Patch {
  Kind kind = Kind::kGba;
  // GBA
  std::uint32_t source_size = 0, target_size = 0;
  std::vector<GbaBlock> blocks;
  // N64
  bool has_image = false;  // type 1: the image fields below are set
  bool v64 = false;        // the image is byte-swapped (Doctor V64)
  N64Id id;
  Bytes description;  // as stored, padding included
  std::uint32_t output_size = 0;
  std::vector<N64Record> records;
};

// Reads and checks a whole APS patch of either kind.
Parsed<Patch> Parse(Bytes patch);

// CRC-16 as the GBA kind uses it: polynomial 0x1021, initial value 0xFFFF, bits not reflected,
// no final XOR (CRC-16/CCITT-FALSE; "123456789" gives 0x29B1). `crc` goes on from the CRC-16
// of the bytes before `data`.
std::uint16_t Crc16(Bytes data, std::uint16_t crc = 0xFFFF);

// The 64 KiB of `file` at `offset`, read as zeros past its end.
std::array<std::uint8_t, kGbaBlockSize> GbaBlockOf(Bytes file, std::uint64_t offset);

// The CRC-16 of GbaBlockOf(file, offset), taken in place.
std::uint16_t GbaBlockCrc16(Bytes file, std::uint64_t offset);

// The GBA patch applied to `source` (its own size, zeros past its end) into `out` (the target
// size). Checks nothing: the caller has compared the CRC-16s.
void ApplyGba(const Patch& patch, Bytes source, std::span<std::uint8_t> out);

// The header fields of an image in the given byte order, or nothing when it is shorter than
// the header.
std::optional<N64Id> IdOf(Bytes rom, bool v64);

// The N64 patch applied to `rom` into `out` (the output size): the ROM's bytes (zeros past its
// end), then the records.
void ApplyN64(const Patch& patch, Bytes rom, std::span<std::uint8_t> out);

// Whether the ROM already is what the N64 patch makes from it: its size is the output size
// and every record's bytes are in place.
bool N64AlreadyApplied(const Patch& patch, Bytes rom);

// The description as a line of text: trailing blanks and zeros cut.
std::string DescriptionOf(const Patch& patch);

// What the records of an N64 simple patch write, for telling the byte order it was made for:
// such a patch names no image, so its records are all there is to go by.
class Writes : public rom::PatchWrites {
 public:
  explicit Writes(const Patch& patch) : patch_(patch) {}
  std::optional<std::uint8_t> ByteAt(std::uint64_t offset) const override;
  bool WritesIn(std::uint64_t from, std::uint64_t to) const override;
  std::uint64_t ResultSize(std::uint64_t) const override { return patch_.output_size; }
  std::vector<std::uint8_t> ApplyTo(Bytes input) const override;

 private:
  const Patch& patch_;
};

// The format's verbs, for the table of formats (registry.h): both kinds, which the reader
// tells apart.
struct Home : HomeDefaults<Patch> {
  static constexpr bool kForces = true;
  static Parsed<Patch> Read(Bytes patch) { return Parse(patch); }
  static Status<FormatError> Check(Bytes patch) { return Walked(Parse(patch)); }
  static ApplyVerb Apply;
  static DescribeVerb Describe;
  static std::uint64_t Tables(const Patch& patch) {
    return HeldBy(patch.blocks) + HeldBy(patch.records);
  }
  // An N64 patch of the simple kind names no image to check.
  static std::unique_ptr<rom::PatchWrites> Writes(const Patch& patch);
};

}  // namespace patcher::aps
