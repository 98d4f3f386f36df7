// The signs of the layout an IPS patch was made for, on SNES images (LoROM and HiROM, with and
// without a copier header) and N64 images (each byte order), with patches made here for each
// layout: those that must move, those that must be refused, and legitimate ones that must not
// move.
#include "ips/rom/layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ips/format/ips/ips.h"
#include "ips/tests/rom_images.h"
#include "test_support/patch_builder.h"

namespace patcher::rom {
namespace {

using Rom = std::vector<std::uint8_t>;
using romwright::testing::PatchBuilder;
using Sure = LayoutVerdict::Sure;
using test::SnesImage;
using test::WithCopier;

constexpr std::size_t kBank = test::kSnesBank;

// The kinds of patch made for one layout.
enum Kind {
  kChecksum,    // a few bytes changed and the internal checksum put right
  kExpands,     // the ROM enlarged by four banks
  kTitle,       // a new title written
  kNoSign,      // one small change
  kSizeField,   // (for a ROM with a copier header) its size field rewritten after growing
  kAppends512,  // 512 bytes added at the end on purpose
};

// The patch of `kind`, made for `image` (the cartridge's bytes) laid out with `copier` bytes
// in front.
Rom SnesPatch(Kind kind, const Rom& image, std::size_t place, std::size_t copier) {
  PatchBuilder p;
  const auto at = [&](std::size_t offset) { return static_cast<std::uint32_t>(copier + offset); };
  switch (kind) {
    case kChecksum: {
      Rom hacked = image;
      hacked[0x1234] ^= 0x5A;
      hacked[0x4321] ^= 0xA5;
      FixChecksums(hacked);
      p.Record(at(0x1234), {hacked[0x1234]}).Record(at(0x4321), {hacked[0x4321]});
      p.Record(at(place + 0x1C), {hacked.begin() + place + 0x1C, hacked.begin() + place + 0x20});
      break;
    }
    case kExpands:
      p.Record(at(0x100), {1}).Record(at(image.size() + 4 * kBank - 2), {2, 3});
      break;
    case kTitle: {
      const std::string title = "A NEW TITLE          ";
      p.Record(at(place), Rom(title.begin(), title.end()));
      break;
    }
    case kNoSign:
      p.Record(at(0x2000), {9, 9, 9});
      break;
    case kSizeField:
      p.Record(0, {0x30, 0x00}).Record(at(image.size() + 2 * kBank - 1), {1});
      break;
    case kAppends512:
      p.Record(at(image.size()), Rom(512, 0x42));
      break;
  }
  return p.Eof().Bytes();
}

struct Expected {
  Sure sure;
  std::size_t made_for;  // the copier size the verdict points to
};

LayoutVerdict SnesVerdict(const Rom& rom, const Rom& patch_bytes) {
  const auto image = IdentifySnes(rom);
  EXPECT_TRUE(image.has_value());
  if (!image) return {};
  auto patch = ips::Parse(patch_bytes);
  EXPECT_TRUE(patch.ok());
  return ReadSnesSigns(rom, *image, ips::Writes(*patch));
}

TEST(LayoutSigns, SnesImages) {
  struct Case {
    const char* name;
    Kind kind;
    std::size_t rom_copier, patch_copier;
    Expected expected;
  };
  const Case cases[] = {
      // The checksum a patch puts right decides for certain, either way.
      {"checksum, same layout", kChecksum, 0, 0, {Sure::kCertain, 0}},
      {"checksum, headerless patch on a copier ROM", kChecksum, 512, 0, {Sure::kCertain, 0}},
      {"checksum, copier patch on a headerless ROM", kChecksum, 0, 512, {Sure::kCertain, 512}},
      {"checksum, copier patch on a copier ROM", kChecksum, 512, 512, {Sure::kCertain, 512}},
      // Growing to whole banks only in one layout, and a title at one layout's place.
      {"expands, headerless patch on a copier ROM", kExpands, 512, 0, {Sure::kLikely, 0}},
      {"expands, copier patch on a headerless ROM", kExpands, 0, 512, {Sure::kLikely, 512}},
      {"expands, same layout", kExpands, 512, 512, {Sure::kLikely, 512}},
      {"title, headerless patch on a copier ROM", kTitle, 512, 0, {Sure::kLikely, 0}},
      {"title, copier patch on a headerless ROM", kTitle, 0, 512, {Sure::kLikely, 512}},
      // Nothing to go by.
      {"no sign on a copier ROM", kNoSign, 512, 512, {Sure::kNothing, 512}},
      {"no sign on a headerless ROM", kNoSign, 0, 0, {Sure::kNothing, 0}},
      // Legitimate patches that must not move.
      {"copier patch rewriting its size field", kSizeField, 512, 512, {Sure::kLikely, 512}},
      {"512 bytes appended on purpose", kAppends512, 0, 0, {Sure::kNothing, 0}},
  };
  struct Map {
    const char* name;
    std::size_t banks, place;
    std::uint8_t mode;
  };
  for (const Map map : {Map{"LoROM", 16, 0x7FC0, 0x20}, Map{"HiROM", 16, 0xFFC0, 0x21}}) {
    const Rom image = SnesImage(map.banks, map.place, map.mode);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(map.name) + ": " + c.name);
      const Rom rom = c.rom_copier ? WithCopier(image) : image;
      const auto found = IdentifySnes(rom);
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(found->copier, c.rom_copier);
      EXPECT_EQ(found->place, map.place);
      const LayoutVerdict v = SnesVerdict(rom, SnesPatch(c.kind, image, map.place, c.patch_copier));
      EXPECT_EQ(v.sure, c.expected.sure) << v.sign;
      EXPECT_EQ(v.made_for.copier, c.expected.made_for) << v.sign;
      EXPECT_EQ(v.rom.copier, c.rom_copier);
      EXPECT_EQ(v.both_common, c.rom_copier != 0);
    }
  }
}

TEST(LayoutSigns, OnlyPositivelyToldSnesImagesAreRead) {
  const Rom image = SnesImage(16, 0x7FC0, 0x20);
  Rom odd = image;
  odd.resize(odd.size() + 1024);  // 512 modulo 1024, but not modulo 32 KiB
  EXPECT_FALSE(IdentifySnes(odd));
  Rom broken = image;
  broken[0x7FC0 + 0x1C] ^= 1;  // checksum and complement no longer agree
  EXPECT_FALSE(IdentifySnes(broken));
  EXPECT_FALSE(IdentifySnes(test::RandomBytes(16 * kBank + 512, 3)));
}

// --- Nintendo 64 ------------------------------------------------------------------------

Rom InOrder(const Rom& z64, N64Order order) {
  Rom b = z64;
  EXPECT_TRUE(ConvertN64(b, N64Order::kBigEndian, order));
  return b;
}

TEST(LayoutSigns, N64Images) {
  Rom z64 = test::RandomBytes(0x2000, 5);
  const std::uint8_t magic[4] = {0x80, 0x37, 0x12, 0x40};
  std::memcpy(z64.data(), magic, 4);
  std::memcpy(z64.data() + 0x20, "SUPER ROMWRIGHT 64  ", 20);
  // What each patch writes, in the big-endian image it is made from; turned into the order
  // the patch is made for.
  Rom hacked = z64;
  std::memcpy(hacked.data() + 0x20, "SUPER ROMWRIGHT HACK", 20);
  hacked[0x1000] ^= 0xFF;
  enum N64Kind { kMagic, kTitleKept, kNothing };
  const auto make = [&](N64Kind kind, N64Order order) {
    const Rom turned = InOrder(hacked, order);
    PatchBuilder p;
    if (kind == kMagic) p.Record(0, {turned.begin(), turned.begin() + 8});
    if (kind == kTitleKept) p.Record(0x20, {turned.begin() + 0x20, turned.begin() + 0x34});
    p.Record(0x1000, {turned[0x1000]});
    return p.Eof().Bytes();
  };
  const N64Order orders[] = {N64Order::kBigEndian, N64Order::kByteSwapped, N64Order::kLittleEndian};
  for (const N64Order have : orders) {
    const Rom rom = InOrder(z64, have);
    for (const N64Order made : orders) {
      for (const N64Kind kind : {kMagic, kTitleKept, kNothing}) {
        SCOPED_TRACE(std::string("ROM ") + N64OrderName(have) + ", patch " + N64OrderName(made) +
                     ", kind " + std::to_string(kind));
        const Rom bytes = make(kind, made);
        auto patch = ips::Parse(bytes);
        ASSERT_TRUE(patch.ok());
        const LayoutVerdict v = ReadN64Signs(rom, have, ips::Writes(*patch));
        EXPECT_EQ(v.rom.order, have);
        EXPECT_EQ(v.both_common, have != N64Order::kBigEndian);
        if (kind == kNothing) {
          EXPECT_EQ(v.sure, Sure::kNothing) << v.sign;
          EXPECT_FALSE(v.Moves());
        } else {
          EXPECT_EQ(v.sure, kind == kMagic ? Sure::kCertain : Sure::kLikely) << v.sign;
          EXPECT_EQ(v.made_for.order, made) << v.sign;
        }
      }
    }
  }
}

}  // namespace
}  // namespace patcher::rom
