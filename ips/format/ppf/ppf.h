#pragma once

// PPF, the patches for PlayStation disc images, in its three versions: "PPF10" (records of a
// 4-byte offset, a length and the bytes, or a run), "PPF20" (the image's size and a 1024-byte
// block of it at 0x9320 to recognise it by), "PPF30" (8-byte offsets, the block optional and
// at 0x80A0 for GI images, optional undo bytes after each record's bytes). Versions 2 and 3
// may end with a FILE_ID.DIZ text. Numbers are little-endian. Portable, over byte spans.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ips/format/home.h"
#include "ips/format/patch.h"

namespace patcher::ppf {

// The validation block: 1024 bytes of the image the patch was made from, at 0x9320 of a BIN
// image (the start of the first data file on a CD of 2352-byte sectors), at 0x80A0 of a GI one.
constexpr std::uint64_t kBlockSize = 1024;
constexpr std::uint64_t kBinBlockAt = 0x9320;
constexpr std::uint64_t kGiBlockAt = 0x80A0;

// One record: `length` bytes at `offset` of the image, taken from the patch at `data_pos` (or,
// for a PPF 1.0 run, `length` copies of the byte there). With undo data, the image's bytes
// before the record follow its data, at data_pos + length.
struct Record {
  std::uint64_t offset = 0;
  std::uint32_t at = 0;  // where the record begins in the patch
  std::uint32_t data_pos = 0;
  std::uint16_t length = 0;
  bool is_run = false;

  std::uint64_t end() const { return offset + length; }
};

struct Patch {
  Bytes bytes;                              // the whole patch, which the records refer into
  int version = 0;                          // 1, 2 or 3
  Bytes description;                        // the 50 bytes as they stand
  std::optional<std::uint32_t> image_size;  // PPF 2.0: the size of the image it was made from
  Bytes block;                              // the validation block, or empty
  std::uint64_t block_at = kBinBlockAt;     // where the block lies in the image
  std::uint64_t block_pos = 0;              // where the block lies in the patch
  bool gi = false;                          // PPF 3.0: a GI image rather than a BIN one
  bool undo = false;                        // PPF 3.0: each record carries undo bytes
  std::vector<Record> records;
  std::optional<Bytes> diz;  // the FILE_ID.DIZ text, between its two markers
  std::uint64_t max_end = 0;
};

// Reads and checks the whole patch: header, flags, every record and the FILE_ID.DIZ trailer.
Parsed<Patch> Parse(Bytes patch);

// A record whose bytes in the image differ from what it expects there: its number in the
// patch (from 0) and the image offset of the first such byte.
struct Mismatch {
  std::size_t record = 0;
  std::uint64_t offset = 0;
};

// Applies the records numbered in `which` (ascending) to `out`, which holds the image's bytes
// from `base` on; each record only where it falls in the window. Forward, in the patch's
// order, each record's data is written after the bytes under it are compared with its undo
// bytes (when it has them); with `revert`, in the reverse order, each record's undo bytes are
// written after the bytes under it are compared with its data. Returns the first record, in
// the order applied, whose bytes in the window are not the expected ones.
std::optional<Mismatch> ApplyWindow(const Patch& patch, std::span<const std::uint32_t> which,
                                    bool revert, std::uint64_t base, std::span<std::uint8_t> out);

// Which of two mismatches comes first in the order the records are applied.
bool Before(const Mismatch& a, const Mismatch& b, bool revert);

// The records by offset, to find those that touch a window as windows go up the image.
class Cursor {
 public:
  explicit Cursor(const Patch& patch);
  // The numbers of the records that touch [from, to), ascending; `from` never goes down
  // from one call to the next.
  void Touching(std::uint64_t from, std::uint64_t to, std::vector<std::uint32_t>& which);

 private:
  const Patch* patch_;
  std::vector<std::uint32_t> by_offset_;
  std::size_t next_ = 0;
};

// The image patched whole (or reverted), records past its end cut at its end: simple and
// literal, for the tests and the fuzzer. `mismatch` gets the first record that did not find
// its expected bytes.
std::vector<std::uint8_t> Apply(const Patch& patch, Bytes image, bool revert,
                                std::optional<Mismatch>* mismatch = nullptr);

// The format's verbs, for the table of formats (registry.h). A patch reverts with the undo
// bytes it may carry.
struct Home : HomeDefaults<Patch> {
  static constexpr bool kForces = true;
  static constexpr Reverting kReverts = Reverting::kWithUndoData;
  static Parsed<Patch> Read(Bytes patch) { return Parse(patch); }
  static Status<FormatError> Check(Bytes patch) { return Walked(Parse(patch)); }
  static ApplyVerb Apply;
  static DescribeVerb Describe;
  // and the index by offset that applying builds, one number a record
  static std::uint64_t Tables(const Patch& patch) {
    return HeldBy(patch.records) + std::uint64_t{patch.records.size()} * sizeof(std::uint32_t);
  }
  static bool Reverts(const Patch& patch) { return patch.undo; }
};

}  // namespace patcher::ppf
