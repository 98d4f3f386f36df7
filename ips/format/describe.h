#pragma once

// What a patch says of itself, for every format (each format's Describe fills it in): the file it
// wants, the file it makes, its own checksum, its text, how many records it has and where in the
// result they write. Read from the whole patch and checked to its end first, so that a damaged
// patch is never described. Text from the patch is kept as its bytes are: whoever shows it escapes
// it. Portable, over byte spans.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ips/format/patch.h"

namespace patcher {

// A file as far as a patch names it: each fact only where the format keeps it.
struct FileFacts {
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> crc32;
  std::optional<std::array<std::uint8_t, 16>> md5;

  bool empty() const { return !size && !crc32 && !md5; }
};

// The lowest and the highest byte of the result that a patch writes, both included.
struct ByteRange {
  std::uint64_t first = 0, last = 0;
};

// An APS N64 patch's image fields: the header of the cartridge image it is for.
struct N64Header {
  std::string cart_id;  // 2 bytes, as stored
  std::string country;  // 1 byte, as stored
  std::array<std::uint8_t, 8> crc{};
  bool v64 = false;  // the image is byte-swapped
};

// A PPF patch's validation block: 1024 bytes of the image it was made from.
struct ValidationBlock {
  std::uint64_t offset = 0;  // in the image
  std::uint64_t size = 0;
  bool gi = false;  // a GI image rather than a BIN one
};

// One file of a RUP patch.
struct RupFile {
  std::string name;  // empty for a patch of one file
  std::string rom_type;
  FileFacts source, target;
  std::uint64_t records = 0;
};

// One way a patch can be applied, as the patch names its files: the file it reads, and the
// file it then makes (unknown for a PMSR mod, which names only the ROM it is for). A RUP patch
// has one for each file it holds; a patch that names neither has none.
struct Passage {
  FileFacts from;
  std::optional<FileFacts> to;
  // The format finds the file behind a copier or iNES header and leaves the header in place.
  bool behind_header = false;
};

struct PatchInfo {
  Format format = Format::kIps;
  std::string name;     // "BPS", or "EBP" for an IPS patch with a JSON object after "EOF"
  std::string variant;  // "1.0", "2.0", "3.0" (PPF), "GBA", "N64" (APS); else ""
  std::uint64_t patch_size = 0;
  std::uint32_t patch_crc32 = 0;           // of the whole file, as published lists give it
  std::optional<std::uint32_t> own_crc32;  // the CRC32 the patch carries of itself
  FileFacts source, target;
  const char* record_kind = "records";  // "actions", "hunks", "windows", "blocks", ...
  std::uint64_t records = 0;
  std::optional<ByteRange> touches;  // none when it writes nothing or does not say where
  // The patch's text, by key ("text", "title", "author", ...), in the order it stores it.
  std::vector<std::pair<std::string, std::string>> metadata;

  // What else it checks of the file it is applied to.
  std::optional<std::uint64_t> block_crc16s;     // APS GBA: a CRC-16 for each 64 KiB block
  std::optional<N64Header> n64_header;           // APS N64 of an image
  std::optional<ValidationBlock> validation;     // PPF
  bool undo = false;                             // PPF 3.0: carries the bytes it replaces
  std::optional<std::uint64_t> adler32_windows;  // xdelta: windows with an Adler-32 of their target
  std::string rom;                               // PMSR: the one game it is for
  std::vector<RupFile> files;                    // RUP
};

// What the formats' Describe share.
// Grows `range` to take in [offset, offset + length); writes of no bytes touch nothing.
void TakeIn(std::optional<ByteRange>& range, std::uint64_t offset, std::uint64_t length);
// The whole of a target of `size` bytes, which a delta format rebuilds.
std::optional<ByteRange> WholeRange(std::uint64_t size);
// The bytes as they are, for text a patch keeps.
std::string AsText(Bytes bytes);
// Text padded with zeros or blanks: up to its first zero, trailing blanks cut.
std::string Trimmed(Bytes bytes);
// The text under `key`, unless it is empty.
void AddText(PatchInfo& info, const char* key, std::string text);

}  // namespace patcher
