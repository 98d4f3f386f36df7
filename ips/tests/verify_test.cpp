// BPS, UPS and IPS32 through the real Ips program on real files: the ROM checked against the
// patch before anything is written (exit 3), already-patched ROMs, copier headers, --force,
// --revert, and broken patches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ips/format/crc32.h"
#include "ips/tests/patch_builder.h"
#include "ips/tests/tool_fixtures.h"

namespace patcher::test {
namespace {

std::size_t Lines(const std::string& s) { return std::count(s.begin(), s.end(), '\n'); }

Buf Cat(Buf a, const Buf& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Verify : public IpsTest {
 protected:
  void SetUp() override {
    IpsTest::SetUp();
    source_ = RandomBytes(4096, 11);
    target_ = source_;
    std::copy_n(Buf{'n', 'e', 'w'}.begin(), 3, target_.begin() + 100);
    target_.resize(4100, 0x33);
    // Keeps 100 bytes, writes 3, keeps the rest, adds 4 by copying the last byte written.
    bps_ = DeltaBuilder::Bps(4096, 4100)
               .SourceRead(100)
               .TargetRead({'n', 'e', 'w'})
               .SourceCopy(4096 - 103, 103)
               .TargetRead({0x33})
               .TargetCopy(3, 4096)
               .Finish(source_, target_);
  }
  // The UPS patch between source_ and target_: XOR hunks, with the bytes past the input's end
  // XORed with zeros.
  Buf Ups() const {
    DeltaBuilder b = DeltaBuilder::Ups(source_.size(), target_.size());
    std::size_t last = 0;
    for (std::size_t i = 0; i < target_.size();) {
      const auto at = [&](std::size_t k) { return k < source_.size() ? source_[k] : 0; };
      if ((target_[i] ^ at(i)) == 0) {
        ++i;
        continue;
      }
      Buf xors;
      const std::size_t start = i;
      for (; i < target_.size() && (target_[i] ^ at(i)) != 0; ++i)
        xors.push_back(target_[i] ^ at(i));
      b.Hunk(start - last, xors);
      last = i + 1;
    }
    return b.Finish(source_, target_);
  }

  Buf source_, target_, bps_;
};

TEST_F(Verify, BpsAndUpsPatchTheRomTheyAreFor) {
  for (const auto& [name, patch, what] :
       {std::tuple{"fix.bps", bps_, "BPS patch, 5 actions applied"},
        std::tuple{"fix.ups", Ups(), "UPS patch, 2 hunks applied"}}) {
    SCOPED_TRACE(name);
    Write("game.sfc", source_);
    stdfs::remove(FromUtf8(P("game.sfc.bak")));
    Write(name, patch);
    ProcessResult r = Ips({P("game.sfc"), P(name)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("game.sfc"), target_);
    EXPECT_EQ(Read("game.sfc.bak"), source_);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(Has(r.out, what)) << r.out;
    EXPECT_TRUE(Has(
        r.out, "size 4096 -> 4100 bytes, CRC32 " + CrcText(source_) + " -> " + CrcText(target_)))
        << r.out;
  }
}

TEST_F(Verify, AnotherRomIsRefusedWithExit3) {
  Buf other = source_;
  other[7] ^= 1;
  for (const Buf& rom : {other, Buf(source_.begin(), source_.end() - 1)}) {
    Write("game.sfc", rom);
    Write("fix.bps", bps_);
    for (bool check : {false, true}) {
      std::vector<std::string> args = {P("game.sfc"), P("fix.bps")};
      if (check) args.insert(args.begin(), "--check");
      ProcessResult r = Ips(args);
      EXPECT_EQ(r.status, 3) << r.err;
      EXPECT_EQ(Lines(r.err), 1u) << r.err;
      EXPECT_TRUE(Has(r.err,
                      "fix.bps was made for another version or dump of the game: it expects 4096 "
                      "bytes with CRC32 " +
                          CrcText(source_) + ", the ROM has " + std::to_string(rom.size()) +
                          " bytes with CRC32 " + CrcText(rom)))
          << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(Read("game.sfc"), rom);
      EXPECT_EQ(Names(), (std::set<std::string>{"game.sfc", "fix.bps"}));
    }
  }
}

TEST_F(Verify, AnAlreadyPatchedRomIsLeftAlone) {
  // UPS works both ways; the patched ROM matches the patch's output, and only --revert
  // turns it back.
  for (const auto& [name, patch] : {std::pair{"fix.bps", bps_}, std::pair{"fix.ups", Ups()}}) {
    SCOPED_TRACE(name);
    Write("game.sfc", target_);
    Write(name, patch);
    ProcessResult r = Ips({P("game.sfc"), P(name)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.err), 1u);
    EXPECT_TRUE(Has(r.err, "Ips: warning: ")) << r.err;
    EXPECT_TRUE(Has(r.err, "already patched")) << r.err;
    EXPECT_TRUE(Has(r.out, "already patched")) << r.out;
    EXPECT_EQ(Read("game.sfc"), target_);
    EXPECT_EQ(Names(), (std::set<std::string>{"game.sfc", name}));
    // -o always leaves the result at FILE: here the ROM as it is.
    r = Ips({"-o", P("out.sfc"), P("game.sfc"), P(name)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "already patched")) << r.err;
    EXPECT_TRUE(Has(r.out, "copied to")) << r.out;
    EXPECT_EQ(Read("out.sfc"), target_);
    EXPECT_EQ(Read("game.sfc"), target_);
    stdfs::remove(FromUtf8(P("out.sfc")));
    stdfs::remove(FromUtf8(P(name)));
  }
}

// A size a patch declares is never trusted: one near 2^64 (which once wrapped around when
// rounded up to whole pages, and crashed) gets the same clear refusal as any result larger
// than the memory this machine can give, before anything is allocated or written. A patch
// whose actions do not build what it declares is invalid instead.
TEST_F(Verify, HugeDeclaredSizesAreRefusedClearly) {
  const std::uint64_t max = ~std::uint64_t{0};
  const auto ups = [&](std::uint64_t output_size) {
    return DeltaBuilder::Ups(source_.size(), output_size).Finish(Crc32(0, source_), 0x1234);
  };
  // A target of 2^64 - 1 bytes that the actions do fill: one byte, then copies of it.
  const std::uint64_t quarter = std::uint64_t{1} << 62;
  const Buf bps_filled = DeltaBuilder::Bps(source_.size(), max)
                             .TargetRead({1})
                             .TargetCopy(quarter, 0)
                             .TargetCopy(quarter, 0)
                             .TargetCopy(quarter, 0)
                             .TargetCopy(quarter - 2, 0)
                             .Finish(Crc32(0, source_), 0x1234);
  const Buf bps_unfilled =
      DeltaBuilder::Bps(source_.size(), max).TargetRead({1}).Finish(Crc32(0, source_), 0x1234);
  const struct {
    const char* name;
    Buf patch;
    int status;
    const char* says;
  } cases[] = {
      {"UPS, 2^64 - 1", ups(max), 2, "not enough memory"},
      {"UPS, 2^64 - 1 MiB", ups(max - (std::uint64_t{1} << 20)), 2, "not enough memory"},
      {"UPS, 2^63", ups(std::uint64_t{1} << 63), 2, "not enough memory"},
      {"BPS, 2^64 - 1, filled", bps_filled, 2, "not enough memory"},
      {"BPS, 2^64 - 1, not filled", bps_unfilled, 1, "the actions write 1 bytes"},
  };
  for (const auto& c : cases) {
    for (const char* option : {"--no-backup", "--check"}) {
      SCOPED_TRACE(std::string(c.name) + " " + option);
      Write("game.sfc", source_);
      Write("fix.bps", c.patch);
      ProcessResult r = Ips({option, P("game.sfc"), P("fix.bps")});
      EXPECT_EQ(r.status, c.status) << r.err;
      EXPECT_EQ(Lines(r.err), 1u) << r.err;
      EXPECT_TRUE(Has(r.err, c.says)) << r.err;
      EXPECT_EQ(Read("game.sfc"), source_);
      EXPECT_EQ(Names(), (std::set<std::string>{"game.sfc", "fix.bps"}));
    }
  }
}

TEST_F(Verify, RevertUndoesAUpsPatchOnly) {
  Write("game.sfc", target_);
  Write("fix.ups", Ups());
  ProcessResult r = Ips({"--revert", P("game.sfc"), P("fix.ups")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("game.sfc"), source_);
  EXPECT_TRUE(Has(r.out, "UPS patch reverted")) << r.out;
  // The original now: reverting again finds it already done, and says so in those words.
  r = Ips({"--revert", P("game.sfc"), P("fix.ups")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.err, "already the original")) << r.err;
  EXPECT_FALSE(Has(r.err + r.out, "already patched")) << r.err << r.out;

  Write("fix.bps", bps_);
  Write("fix.ips", PatchBuilder().Record(1, {1}).Eof().Bytes());
  for (const char* name : {"fix.bps", "fix.ips"}) {
    r = Ips({"--revert", P("game.sfc"), P(name)});
    EXPECT_EQ(r.status, 64) << name;
    EXPECT_TRUE(Has(r.err, "--revert undoes UPS, RUP and PPF (with undo data) patches only"))
        << r.err;
  }
  EXPECT_EQ(Read("game.sfc"), source_);
}

TEST_F(Verify, CopierHeadersAreKeptInPlace) {
  Buf snes_header(512, 0);
  snes_header[0] = 0x20;
  Buf nes_header = {'N', 'E', 'S', 0x1A, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (const Buf& header : {snes_header, nes_header}) {
    SCOPED_TRACE(header.size());
    Write("game.rom", Cat(header, source_));
    stdfs::remove(FromUtf8(P("game.rom.bak")));
    Write("fix.bps", bps_);
    ProcessResult r = Ips({P("game.rom"), P("fix.bps")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("game.rom"), Cat(header, target_));
    EXPECT_TRUE(Has(r.out, std::to_string(header.size()) + "-byte")) << r.out;
    EXPECT_TRUE(Has(
        r.out, "CRC32 " + CrcText(Cat(header, source_)) + " -> " + CrcText(Cat(header, target_))))
        << r.out;
    EXPECT_TRUE(Has(r.out, "CRC32 of the rest " + CrcText(source_) + " -> " + CrcText(target_)))
        << r.out;
    // Patched once: the body now matches the target.
    r = Ips({P("game.rom"), P("fix.bps")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "already patched")) << r.err;
  }
  // 16 bytes in front without the iNES mark are no header: another ROM.
  Write("game.rom", Cat(Buf(16, 0), source_));
  EXPECT_EQ(Ips({P("game.rom"), P("fix.bps")}).status, 3);
}

TEST_F(Verify, ForceAppliesToAnotherRomWithAWarning) {
  Buf other = source_;
  other[7] ^= 1;
  Write("game.sfc", other);
  Write("fix.bps", bps_);
  ProcessResult r = Ips({"--force", P("game.sfc"), P("fix.bps")});
  ASSERT_EQ(r.status, 0) << r.err;
  Buf want = target_;
  want[7] ^= 1;
  EXPECT_EQ(Read("game.sfc"), want);
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
  EXPECT_TRUE(Has(r.err, "Ips: warning: ")) << r.err;
  EXPECT_TRUE(Has(r.err, CrcText(source_)) && Has(r.err, CrcText(other))) << r.err;
  EXPECT_TRUE(Has(r.err, "--force")) << r.err;

  // A ROM too short for what the patch copies from it: refused even so.
  Write("short.sfc", Buf(source_.begin(), source_.begin() + 2000));
  r = Ips({"--force", P("short.sfc"), P("fix.bps")});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(Has(r.err, "reads past the ROM's end")) << r.err;
  EXPECT_EQ(Read("short.sfc").size(), 2000u);
}

TEST_F(Verify, BrokenAndDamagedPatchesExit1) {
  Write("game.sfc", source_);
  // The source matches, but the result is not what the patch's own CRC32 of it says.
  Write("broken.bps", DeltaBuilder::Bps(4096, 4096).SourceRead(4096).Finish(Crc32(0, source_), 1));
  ProcessResult r = Ips({P("game.sfc"), P("broken.bps")});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(Has(r.err, "the patch is broken")) << r.err;
  // One byte of the patch damaged: its own CRC32 is wrong, --force or not.
  Buf damaged = bps_;
  damaged[damaged.size() / 2] ^= 0x40;
  Write("damaged.bps", damaged);
  for (bool force : {false, true}) {
    std::vector<std::string> args = {P("game.sfc"), P("damaged.bps")};
    if (force) args.insert(args.begin(), "--force");
    r = Ips(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "the patch is damaged")) << r.err;
  }
  EXPECT_EQ(Read("game.sfc"), source_);
  EXPECT_EQ(Names(), (std::set<std::string>{"game.sfc", "broken.bps", "damaged.bps"}));
}

// A patch whose own CRC32 is right but whose last action copies from past its source: invalid
// (exit 1) on every path, whether its target is built, the ROM is another one, already the
// patch's result, or too short for the first action.
TEST_F(Verify, AnInvalidActionExits1WhateverTheRom) {
  Write("bad.bps", DeltaBuilder::Bps(4096, 4100)
                       .SourceRead(100)
                       .TargetRead({'n', 'e', 'w'})
                       .SourceCopy(4100 - 103, 4096)
                       .Finish(source_, target_));
  Buf other = source_;
  other[7] ^= 1;
  const std::vector<std::pair<Buf, bool>> roms = {
      {source_, false}, {other, false}, {other, true}, {target_, false}, {Buf(50, 1), true}};
  for (const auto& [rom, force] : roms) {
    Write("game.sfc", rom);
    std::vector<std::string> args = {P("game.sfc"), P("bad.bps")};
    if (force) args.insert(args.begin(), "--force");
    ProcessResult r = Ips(args);
    EXPECT_EQ(r.status, 1) << rom.size() << " " << force << ": " << r.err;
    EXPECT_TRUE(Has(r.err, "reads past the source size")) << r.err;
    EXPECT_EQ(Read("game.sfc"), rom);
    EXPECT_EQ(Names(), (std::set<std::string>{"game.sfc", "bad.bps"}));
  }
}

TEST_F(Verify, Ips32AndJsonAfterEof) {
  Write("game.sfc", source_);
  Write("fix.ips", PatchBuilder::Headerless()
                       .Raw("IPS32")
                       .Be16(0)
                       .Be16(0x0010)
                       .Be16(2)
                       .Raw("hi")
                       .Raw("EEOF")
                       .Bytes());
  ProcessResult r = Ips({P("game.sfc"), P("fix.ips")});
  ASSERT_EQ(r.status, 0) << r.err;
  Buf want = source_;
  want[16] = 'h', want[17] = 'i';
  EXPECT_EQ(Read("game.sfc"), want);
  EXPECT_TRUE(Has(r.out, "IPS32 patch, 1 record applied")) << r.out;

  Write("meta.ips", PatchBuilder().Record(0, {9}).Eof().Raw("{\"author\": \"me\"}\n").Bytes());
  r = Ips({P("game.sfc"), P("meta.ips")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("game.sfc")[0], 9);
  // A JSON object after "EOF" makes it an EBP patch, whose author is shown.
  EXPECT_TRUE(Has(r.out, "EBP patch by \"me\", 1 record applied")) << r.out;
}

}  // namespace
}  // namespace patcher::test
