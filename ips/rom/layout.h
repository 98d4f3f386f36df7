#pragma once

// Which layout of a ROM a patch without checksums was made for: with or without an SNES
// copier header, and in which Nintendo 64 byte order. Such a patch applies to any file, so
// a patch made for the other layout of the same game gives a broken ROM that nothing else
// would notice. What the patch writes, read beside what the ROM's own bytes say, decides:
// certainly (then the run applies it to the layout it was made for and keeps the user's
// layout), likely (the run refuses and says what to do), or not at all (the run applies it
// as given and warns where patches of both layouts are common).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ips/rom/rom.h"

namespace patcher::rom {

// What an SNES image's own header says about its layout.
struct SnesImage {
  std::size_t copier = 0;   // 512 when a copier header is in front of the cartridge's bytes
  std::uint64_t place = 0;  // where the internal header starts, counted without the copier's
  const char* map = "";     // "LoROM", "HiROM", "ExHiROM"
};

// An SNES image told positively: a size of a whole number of 32 KiB banks (with 512 bytes
// more when a copier header is in front), and at exactly one of the places a header can be,
// a known map mode with a checksum and complement that agree. Nothing otherwise.
std::optional<SnesImage> IdentifySnes(std::span<const std::uint8_t> rom);

// What a patch writes, in the coordinates of the file it was made for: the sign reading
// needs no more of a format than this.
class PatchWrites {
 public:
  virtual ~PatchWrites() = default;
  // The byte the patch leaves at `offset`, where it writes one.
  virtual std::optional<std::uint8_t> ByteAt(std::uint64_t offset) const = 0;
  // Whether some byte in [from, to) is written.
  virtual bool WritesIn(std::uint64_t from, std::uint64_t to) const = 0;
  // The result's size for a file of `size` bytes.
  virtual std::uint64_t ResultSize(std::uint64_t size) const = 0;
  // The result for the file `input`, whole.
  virtual std::vector<std::uint8_t> ApplyTo(std::span<const std::uint8_t> input) const = 0;
};

// A layout of a ROM's bytes in its file.
struct Layout {
  std::size_t copier = 0;         // SNES: 0 or 512
  std::optional<N64Order> order;  // N64: the byte order

  bool operator==(const Layout&) const = default;
};

// Larger than any SNES cartridge behind a copier header: a larger file is not read whole to
// look for one.
constexpr std::uint64_t kLargestSnesImage = (std::uint64_t{16} << 20) + 512;

// The names a user gives the layouts by (--as): "headerless", "headered", "z64", "v64",
// "n64"; and the layout of a name, or nothing.
const char* LayoutOptionName(const Layout& layout);
std::optional<Layout> LayoutOfOptionName(const std::string& name);

// The names, for a message: "headerless, headered, z64, v64 or n64".
std::string LayoutOptionNames();

// "without a copier header", "with a 512-byte copier header", "byte-swapped (.v64)".
std::string LayoutName(const Layout& layout);

// What the signs say about a patch and a ROM.
struct LayoutVerdict {
  enum class Sure {
    kNothing,  // no sign, or signs that disagree: applied as given
    kLikely,   // a sign that usually means the other layout: refused unless forced
    kCertain,  // applied to the layout the patch was made for
  };
  Sure sure = Sure::kNothing;
  Layout rom;       // the layout the ROM is in
  Layout made_for;  // the layout the signs point to (the ROM's own when they point nowhere)
  // The sign, in words, after "the patch ...": "writes the SNES checksum and complement where a
  // ROM without a copier header has them". Empty when there is none.
  std::string sign;
  // Whether the ROM's layout is one that patches of both layouts are commonly made for, so
  // that a patch with no sign must be warned of.
  bool both_common = false;

  bool Moves() const { return made_for != rom; }
};

// The verdict for an SNES image. `rom` is the whole ROM.
LayoutVerdict ReadSnesSigns(std::span<const std::uint8_t> rom, const SnesImage& image,
                            const PatchWrites& patch);

// The cartridge's bytes after the patch is applied to the ROM laid out with `copier` bytes in
// front (0 or 512), without them: what ROM databases list, for telling the layout by a result
// they know.
std::vector<std::uint8_t> CartridgeAfter(std::span<const std::uint8_t> rom, const SnesImage& image,
                                         std::size_t copier, const PatchWrites& patch);

// The verdict for an N64 image in the order `have`; `head` holds at least the ROM's first
// 0x40 bytes.
LayoutVerdict ReadN64Signs(std::span<const std::uint8_t> head, N64Order have,
                           const PatchWrites& patch);

}  // namespace patcher::rom
