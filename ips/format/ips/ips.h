#pragma once

// The IPS format and its 32-bit variant IPS32: parsing and checking a whole patch, and
// applying it to a ROM.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ips/format/home.h"
#include "ips/format/patch.h"
#include "ips/rom/layout.h"

namespace patcher::ips {

// One IPS record: `length` bytes at `offset` of the output, taken from the patch at
// `data_pos` (or, for a run, `length` copies of `value`).
struct Record {
  std::uint32_t offset;
  std::uint32_t data_pos;  // position in the patch of the data (or of the run's byte)
  std::uint16_t length;
  std::uint8_t is_run;
  std::uint8_t value;

  std::uint64_t end() const { return std::uint64_t{offset} + length; }
};

struct Patch {
  Bytes bytes;        // the patch buffer the records refer into
  bool wide = false;  // IPS32: 4-byte offsets
  std::vector<Record> records;
  std::optional<std::uint32_t> final_size;  // the optional 3-byte size after "EOF"
  std::optional<std::uint64_t> json_pos;    // where a JSON object after "EOF" starts
  std::uint64_t eof_pos = 0;                // position of "EOF" (or "EEOF")
  std::uint64_t max_end = 0;                // the largest end of any record (0 if none)
};

// Reads and checks a whole IPS or IPS32 patch; the error says where it is not valid. A file
// of no format Ips reads is named here too (the IPS reader is the one that words that).
Parsed<Patch> Parse(Bytes patch);

// The size of the output for a ROM of rom_size bytes. Without a final size it is the larger
// of the ROM and the records; with one, exactly the final size: a ROM longer than that is cut,
// a shorter one is extended with zeros (a reading of the truncation convention that also lets
// a patch grow a file).
std::uint64_t OutputSize(const Patch& patch, std::uint64_t rom_size);

// How many bytes written by records lie at or past the final size and are cut away (0 when
// there is no final size or nothing is cut).
std::uint64_t BytesCutFromRecords(const Patch& patch);

// Applies every record, in file order, to `out`, which holds the output's bytes from `base`
// on before patching (the ROM's bytes, zeros past its end): each record's part that falls in
// [base, base + out.size()) is written, the rest left to other calls. Returns whether some
// record changed a byte there (a later record may still change it back).
bool ApplyRecords(const Patch& patch, std::uint64_t base, std::span<std::uint8_t> out);

// The patched ROM, whole: simple and literal, the reference for the tests and the fuzzer.
std::vector<std::uint8_t> Apply(const Patch& patch, Bytes rom);

// What the records write, for telling which layout of a ROM they were made for: IPS carries
// no checksum of the ROM, so its records are all there is to go by.
class Writes : public rom::PatchWrites {
 public:
  explicit Writes(const Patch& patch) : patch_(patch) {}
  std::optional<std::uint8_t> ByteAt(std::uint64_t offset) const override;
  bool WritesIn(std::uint64_t from, std::uint64_t to) const override;
  std::uint64_t ResultSize(std::uint64_t size) const override { return OutputSize(patch_, size); }
  std::vector<std::uint8_t> ApplyTo(Bytes input) const override { return Apply(patch_, input); }

 private:
  const Patch& patch_;
};

// The format's verbs, for the table of formats (registry.h): IPS, IPS32 and EBP alike. The
// records are applied over the ROM in place; nothing of the ROM is checked, so what the
// records write tells which layout of a ROM they were made for.
struct Home : HomeDefaults<Patch> {
  static Parsed<Patch> Read(Bytes patch) { return Parse(patch); }
  static Status<FormatError> Check(Bytes patch) { return Walked(Parse(patch)); }
  static ApplyVerb Apply;
  static DescribeVerb Describe;
  static std::uint64_t Tables(const Patch& patch) { return HeldBy(patch.records); }
  static std::unique_ptr<rom::PatchWrites> Writes(const Patch& patch);
};

}  // namespace patcher::ips
