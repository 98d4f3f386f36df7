#pragma once

// RUP patches (NINJA 2.0): "NINJA2", a 2048-byte block of text fields (author, version, title,
// genre, language, date, website, description; its byte 6 says whether they are UTF-8), then
// commands: 1 opens a file entry (its name, ROM type, both sizes, the MD5s of both files, and
// for files of different sizes the bytes one has past the other's end: "M" for the source's,
// "A" for the target's), 2 is an XOR record of the open entry, 0 ends the patch. Numbers are a
// byte giving their length, then that many bytes, little-endian. XOR works both ways, so a
// patch also turns the target back into the source.
// Portable, over byte spans.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ips/format/home.h"
#include "ips/format/patch.h"

namespace patcher::rup {

constexpr std::size_t kHeaderSize = 2048;

// The text fields, in the order they are stored; their widths follow from kFields.
struct Field {
  const char* key;  // the name in --metadata's JSON object
  std::size_t offset;
  std::size_t size;
};
inline constexpr Field kFields[] = {
    {"author", 7, 84},     {"version", 91, 11}, {"title", 102, 256},   {"genre", 358, 48},
    {"language", 406, 48}, {"date", 454, 8},    {"website", 462, 512}, {"description", 974, 1074},
};
constexpr std::size_t kEncodingOffset = 6;  // 0: the system's code page, 1: UTF-8

struct Record {
  std::uint64_t offset = 0;
  std::uint64_t at = 0;  // where the record starts in the patch
  Bytes xor_bytes;
};

struct Entry {
  std::uint64_t at = 0;  // where its command starts in the patch
  Bytes name;            // empty for a patch of one file
  std::uint8_t rom_type = 0;
  std::uint64_t source_size = 0, target_size = 0;
  std::array<std::uint8_t, 16> source_md5{}, target_md5{};
  // The bytes the larger file has past the smaller one's end, as they are (stored inverted,
  // each XOR 0xFF, in the patch; undone when read).
  std::vector<std::uint8_t> overflow;
  std::vector<Record> records;
};

struct Patch {
  std::uint8_t encoding = 0;
  std::array<Bytes, std::size(kFields)> fields;  // as stored, zero padding included
  std::vector<Entry> entries;
};

// Reads and checks a whole patch: its header, every command, every record inside the part
// both files of its entry share, and the overflow's size.
Parsed<Patch> Parse(Bytes patch);

// The entry applied to `input` into `out`: forwards (input the source, out the target's size)
// or, with `revert`, backwards (input the target, out the source's size).
void Apply(const Entry& entry, Bytes input, std::span<std::uint8_t> out, bool revert);

// A text field up to its first zero, trailing blanks cut.
std::string Text(Bytes field);

// What the ROM type byte names: "raw file", "NES", ...; "type N" for one not known.
std::string RomTypeName(std::uint8_t type);

// The format's verbs, for the table of formats (registry.h). RUP records are XOR differences,
// so a patch turns its result back as well.
struct Home : HomeDefaults<Patch> {
  static constexpr bool kForces = true;
  static constexpr Reverting kReverts = Reverting::kAlways;
  static Parsed<Patch> Read(Bytes patch) { return Parse(patch); }
  static Status<FormatError> Check(Bytes patch) { return Walked(Parse(patch)); }
  static ApplyVerb Apply;
  static DescribeVerb Describe;
  static std::uint64_t Tables(const Patch& patch) {
    std::uint64_t n = HeldBy(patch.entries);
    for (const Entry& e : patch.entries) n += HeldBy(e.records) + HeldBy(e.overflow);
    return n;
  }
  static bool Reverts(const Patch&) { return true; }
  static std::vector<Passage> Passages(const Patch& patch, bool revert) {
    std::vector<Passage> passages;
    for (const Entry& e : patch.entries) {
      const FileFacts source{e.source_size, {}, e.source_md5};
      const FileFacts target{e.target_size, {}, e.target_md5};
      passages.push_back(revert ? Passage{target, source} : Passage{source, target});
    }
    return passages;
  }
};

}  // namespace patcher::rup
