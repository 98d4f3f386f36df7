// Signs of the layout a patch without checksums was made for. Each sign is something a patch
// for one layout does and a patch for the other would not: only a checksum that comes out
// right in one layout alone, or the N64 magic itself, is taken as certain; the rest only as
// likely, and signs pointing both ways cancel out.
#include "ips/rom/layout.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace patcher::rom {
namespace {

using Bytes = std::span<const std::uint8_t>;
using Sure = LayoutVerdict::Sure;

constexpr std::uint64_t kBank = 32 * 1024;
constexpr std::size_t kCopier = 512;

// What the signs found for one layout.
struct Signs {
  bool certain = false;
  std::vector<std::string> likely;
};

// Joins the signs of the layout chosen into the verdict, or leaves it without a sign when the
// signs point both ways.
template <std::size_t N>
LayoutVerdict Decide(LayoutVerdict v, const std::array<Layout, N>& layouts,
                     const std::array<Signs, N>& signs,
                     const std::array<std::string, N>& certain_why) {
  std::size_t certain = N, certain_count = 0, likely = N, likely_count = 0;
  for (std::size_t i = 0; i < N; ++i) {
    if (signs[i].certain) certain = i, ++certain_count;
    if (!signs[i].likely.empty()) likely = i, ++likely_count;
  }
  if (certain_count == 1) {
    v.sure = Sure::kCertain;
    v.made_for = layouts[certain];
    v.sign = certain_why[certain];
    return v;
  }
  if (certain_count == 0 && likely_count == 1) {
    v.sure = Sure::kLikely;
    v.made_for = layouts[likely];
    for (const std::string& s : signs[likely].likely) {
      v.sign += (v.sign.empty() ? "" : ", and ") + s;
    }
  }
  return v;
}

bool Printable(std::uint8_t c) { return c >= 0x20 && c <= 0x7E; }

// --- SNES -------------------------------------------------------------------------------

// Whether the patch writes a checksum and complement that agree with each other at `at`.
bool WritesChecksumPair(const PatchWrites& patch, std::uint64_t at) {
  std::uint8_t b[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const auto byte = patch.ByteAt(at + i);
    if (!byte) return false;
    b[i] = *byte;
  }
  const unsigned complement = b[0] | b[1] << 8, checksum = b[2] | b[3] << 8;
  return complement + checksum == 0xFFFF;
}

// Whether the patch writes a title of printable ASCII, with a few letters or digits in it,
// over the whole 21 bytes at `at`.
bool WritesTitle(const PatchWrites& patch, std::uint64_t at) {
  int alnum = 0;
  for (std::size_t i = 0; i < 21; ++i) {
    const auto byte = patch.ByteAt(at + i);
    if (!byte || !Printable(*byte)) return false;
    if (std::isalnum(*byte)) ++alnum;
  }
  return alnum >= 3;
}

// The ROM as a file of the given layout: without its copier header, or with 512 zero bytes put
// in front where it has none.
std::vector<std::uint8_t> AsLayout(Bytes rom, std::size_t have, std::size_t want) {
  if (want == have) return {rom.begin(), rom.end()};
  if (want == 0) return {rom.begin() + kCopier, rom.end()};
  std::vector<std::uint8_t> file(kCopier, 0);
  file.insert(file.end(), rom.begin(), rom.end());
  return file;
}

// Whether the patch, applied to the ROM in the layout with `copier` bytes in front, leaves the
// internal checksum it wrote right for the result.
bool ChecksumComesOutRight(Bytes rom, const SnesImage& image, std::size_t copier,
                           const PatchWrites& patch) {
  const std::vector<std::uint8_t> result = patch.ApplyTo(AsLayout(rom, image.copier, copier));
  const ChecksumReport report = CheckChecksums(result);
  return report.console == "SNES" && report.unclear.empty() && report.AllRight() &&
         report.fields[0].offset == copier + image.place + 0x1E;
}

// The copier header's own fields, which a patch made for a ROM with one may rewrite: the size
// in 8 KiB units, the emulation flags, and the format's mark.
bool InCopierFields(std::uint64_t offset) { return offset <= 2 || (offset >= 8 && offset <= 10); }

}  // namespace

namespace {

struct NamedLayout {
  const char* name;
  Layout layout;
};

constexpr NamedLayout kNamedLayouts[] = {
    {"headerless", {0, std::nullopt}},     {"headered", {kCopier, std::nullopt}},
    {"z64", {0, N64Order::kBigEndian}},    {"v64", {0, N64Order::kByteSwapped}},
    {"n64", {0, N64Order::kLittleEndian}},
};

}  // namespace

const char* LayoutOptionName(const Layout& layout) {
  for (const NamedLayout& named : kNamedLayouts) {
    if (named.layout == layout) return named.name;
  }
  return "";
}

std::optional<Layout> LayoutOfOptionName(const std::string& name) {
  for (const NamedLayout& named : kNamedLayouts) {
    if (name == named.name) return named.layout;
  }
  return std::nullopt;
}

std::string LayoutOptionNames() {
  std::string names;
  const std::size_t n = std::size(kNamedLayouts);
  for (std::size_t i = 0; i < n; ++i) {
    names += (i == 0 ? "" : i + 1 == n ? " or " : ", ") + std::string(kNamedLayouts[i].name);
  }
  return names;
}

std::string LayoutName(const Layout& layout) {
  if (layout.order) return N64OrderName(*layout.order);
  return layout.copier == 0 ? "without a copier header"
                            : "with a " + std::to_string(layout.copier) + "-byte copier header";
}

std::vector<std::uint8_t> CartridgeAfter(Bytes rom, const SnesImage& image, std::size_t copier,
                                         const PatchWrites& patch) {
  std::vector<std::uint8_t> result = patch.ApplyTo(AsLayout(rom, image.copier, copier));
  result.erase(result.begin(),
               result.begin() + static_cast<std::ptrdiff_t>(std::min(copier, result.size())));
  return result;
}

LayoutVerdict ReadSnesSigns(Bytes rom, const SnesImage& image, const PatchWrites& patch) {
  LayoutVerdict v;
  v.rom.copier = image.copier;
  v.made_for = v.rom;
  // Old SNES patches were mostly made for ROMs with a copier header, new ones for ROMs
  // without: a ROM with one meets both, a ROM without one mostly the patches for it.
  v.both_common = image.copier != 0;
  const std::array<Layout, 2> layouts = {Layout{0, {}}, Layout{kCopier, {}}};
  std::array<Signs, 2> signs;
  std::array<std::string, 2> certain_why;
  const std::uint64_t body = rom.size() - image.copier;
  for (std::size_t i = 0; i < 2; ++i) {
    const std::size_t copier = layouts[i].copier, other = layouts[1 - i].copier;
    const std::string where =
        copier == 0 ? "where a ROM without a copier header has" : "where a ROM with one has";
    const std::uint64_t pair_at = copier + image.place + 0x1C;
    if (WritesChecksumPair(patch, pair_at) && ChecksumComesOutRight(rom, image, copier, patch)) {
      signs[i].certain = true;
      certain_why[i] = "writes the SNES checksum and complement " + where +
                       " them, and they are right for the result only there";
    }
    const auto grows_to_banks = [&](std::size_t c) {
      const std::uint64_t size = body + c, result = patch.ResultSize(size);
      return result > size && result % kBank == c;
    };
    if (grows_to_banks(copier) && !grows_to_banks(other)) {
      signs[i].likely.push_back(
          std::string("enlarges the ROM to whole 32 KiB banks only ") +
          (copier == 0 ? "without a copier header" : "with a copier header in front"));
    }
    if (WritesTitle(patch, copier + image.place) && !WritesTitle(patch, other + image.place)) {
      signs[i].likely.push_back("writes the game's title " + where + " it");
    }
  }
  if (image.copier != 0 && patch.WritesIn(0, kCopier)) {
    bool outside = false, size_field = false;
    for (std::uint64_t at = 0; at < kCopier; ++at) {
      if (!patch.ByteAt(at)) continue;
      if (!InCopierFields(at)) outside = true;
      if (at <= 1) size_field = true;
    }
    if (outside) {
      signs[0].likely.push_back(
          "writes into the first 512 bytes, which this ROM's copier "
          "header fills");
    } else if (size_field) {
      signs[1].likely.push_back("rewrites the copier header's size field");
    }
  }
  return Decide(v, layouts, signs, certain_why);
}

// --- Nintendo 64 ------------------------------------------------------------------------

namespace {

constexpr std::array<N64Order, 3> kOrders = {N64Order::kBigEndian, N64Order::kByteSwapped,
                                             N64Order::kLittleEndian};

// Where the byte at `z64` of a big-endian image lies in an image of `order`.
std::uint64_t InOrder(std::uint64_t z64, N64Order order) {
  switch (order) {
    case N64Order::kBigEndian:
      return z64;
    case N64Order::kByteSwapped:
      return z64 ^ 1;
    case N64Order::kLittleEndian:
      return z64 ^ 3;
  }
  return z64;
}

constexpr std::uint8_t kMagic[4] = {0x80, 0x37, 0x12, 0x40};
constexpr std::uint64_t kTitle = 0x20, kTitleSize = 20;

}  // namespace

LayoutVerdict ReadN64Signs(Bytes head, N64Order have, const PatchWrites& patch) {
  LayoutVerdict v;
  v.rom.order = have;
  v.made_for = v.rom;
  // Most patches are made for .z64 images, but older ones often for .v64: on an image in
  // another order than .z64, a patch without a sign may be for either.
  v.both_common = have != N64Order::kBigEndian;
  std::array<Layout, 3> layouts;
  std::array<Signs, 3> signs;
  std::array<std::string, 3> certain_why;
  std::array<int, 3> title_score{};
  for (std::size_t i = 0; i < kOrders.size(); ++i) {
    const N64Order order = kOrders[i];
    layouts[i].order = order;
    bool magic = true;
    for (std::uint64_t z = 0; z < 4 && magic; ++z) {
      magic = patch.ByteAt(InOrder(z, order)) == kMagic[z];
    }
    if (magic) {
      signs[i].certain = true;
      certain_why[i] = std::string("writes the first four bytes of an image in the ") +
                       N64OrderName(order) + " order";
    }
    // A hack's new title mostly keeps letters of the game's own at their places: counted
    // in each order the patch may have been written in.
    if (head.size() < kTitle + kTitleSize) continue;
    for (std::uint64_t z = kTitle; z < kTitle + kTitleSize; ++z) {
      const std::uint8_t own = head[InOrder(z, have)];
      if (std::isalnum(own) && patch.ByteAt(InOrder(z, order)) == own) ++title_score[i];
    }
  }
  const int best = *std::max_element(title_score.begin(), title_score.end());
  if (best >= 4) {
    std::size_t at = 0, clear = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      if (title_score[i] == best) at = i;
      if (2 * title_score[i] <= best) ++clear;
    }
    if (clear == 2) {
      signs[at].likely.push_back(std::string("writes the game's title as it reads in the ") +
                                 N64OrderName(kOrders[at]) + " order");
    }
  }
  return Decide(v, layouts, signs, certain_why);
}

}  // namespace patcher::rom
