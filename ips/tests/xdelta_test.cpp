// xdelta patches made by Debian's xdelta3 program (make_tool_fixtures.sh, run by ctest
// before these tests), applied by the real Ips on real files: every secondary compressor,
// patches without checksums or without an application header, many windows, and the ROMs
// a patch is not for.
#include "ips/format/xdelta/xdelta.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ips/tests/test_files.h"
#include "ips/tests/tool_fixtures.h"
#include "ips/tests/vcdiff_builder.h"

namespace patcher::test {
namespace {

using Xdelta = ToolFixtureTest;

TEST_F(Xdelta, EveryKindXdelta3MakesAppliesInPlace) {
  const struct {
    const char* patch;
    const char* said;  // in the success line, or the warning
  } cases[] = {
      {"none.xdelta", "xdelta patch (made from \"original.rom\" into \"modified.rom\") applied"},
      {"djw.xdelta", "xdelta patch (made from"},
      {"fgk.xdelta", "xdelta patch (made from"},
      {"lzma.xdelta", "xdelta patch (made from"},
      {"windows.xdelta", "xdelta patch (made from"},
      {"noheader.vcdiff", "xdelta patch applied"},
      {"nochecksum.xdelta", "carries no checksums (made with xdelta3 -n), so it checked nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.patch);
    Copy("original.rom");
    Copy(c.patch);
    stdfs::remove(FromUtf8(P("original.rom.bak")));
    const ProcessResult r = Ips({P("original.rom"), P(c.patch)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("original.rom"), Fixture("modified.rom"));
    EXPECT_EQ(Read("original.rom.bak"), Fixture("original.rom"));
    EXPECT_TRUE(Has(r.out + r.err, c.said)) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, " -> " + CrcText(Fixture("modified.rom")))) << r.out;
    EXPECT_FALSE(Has(r.out + r.err, "made for the ROM")) << r.out;  // read as it is
    EXPECT_FALSE(Has(r.err, "cut short")) << r.err;
  }
}

TEST_F(Xdelta, CheckAndOutputLeaveTheRomAlone) {
  Copy("original.rom");
  Copy("windows.xdelta");
  ProcessResult r = Ips({"--check", P("original.rom"), P("windows.xdelta")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "would apply")) << r.out;
  r = Ips({"-o", P("out.rom"), P("original.rom"), P("windows.xdelta")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("out.rom"), Fixture("modified.rom"));
  EXPECT_EQ(Read("original.rom"), Fixture("original.rom"));
  EXPECT_EQ(Names(), (std::set<std::string>{"original.rom", "windows.xdelta", "out.rom"}));
}

// Another ROM, the ROM cut short, the ROM already patched, a damaged patch: nothing is written,
// the ROM stays as it was and no file is left behind.
TEST_F(Xdelta, WhatIsNotThePatchsRomChangesNothing) {
  Buf cut = Fixture("original.rom");
  cut.resize(cut.size() / 2);
  Buf damaged = Fixture("windows.xdelta");
  damaged.resize(damaged.size() - 7);
  const struct {
    const char* name;
    Buf rom;
    Buf patch;
    int status;
    const char* said;
  } cases[] = {
      {"another ROM", Fixture("other.rom"), Fixture("lzma.xdelta"), 3,
       "fix.xdelta: this patch was made for another version or dump of the game (made "
       "from \"original.rom\" into \"modified.rom\"), or the ROM is already patched, or the "
       "patch is damaged; tried the ROM as it is and without its 512-byte copier header; byte "},
      {"the ROM cut short", cut, Fixture("windows.xdelta"), 3,
       "this patch was made for another version or dump of the game"},
      {"already patched", Fixture("modified.rom"), Fixture("lzma.xdelta"), 3,
       "or the ROM is already patched"},
      {"damaged patch", Fixture("original.rom"), damaged, 1,
       "the patch is damaged or cut short: byte "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("game.iso", c.rom);
    Write("fix.xdelta", c.patch);
    const ProcessResult r = Ips({P("game.iso"), P("fix.xdelta")});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(Has(r.err, c.said)) << r.err;
    EXPECT_TRUE(Has(r.err, "nothing written")) << r.err;
    EXPECT_EQ(Read("game.iso"), c.rom);
    EXPECT_EQ(Names(), (std::set<std::string>{"game.iso", "fix.xdelta"}));
  }
}

TEST_F(Xdelta, ForceSkipsTheChecksumsAndSaysSo) {
  Buf rom = Fixture("original.rom");
  rom[10] ^= 1;  // a ROM that is not quite the patch's own
  Write("game.iso", rom);
  Copy("lzma.xdelta");
  ProcessResult r = Ips({P("game.iso"), P("lzma.xdelta")});
  ASSERT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(Has(r.err, "target window checksum mismatch")) << r.err;
  r = Ips({"--force", "-o", P("out.rom"), P("game.iso"), P("lzma.xdelta")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.err, "Adler-32 checksums were not checked (--force)")) << r.err;
  Buf expected = Fixture("modified.rom");
  expected[10] ^= 1;  // copied from the ROM as it is
  EXPECT_EQ(Read("out.rom"), expected);
}

// The image in another N64 byte order: each pair of bytes swapped (.v64, unit 2), or each four
// reversed (.n64, unit 4).
Buf Swapped(Buf b, std::size_t unit) {
  for (std::size_t i = 0; i + unit <= b.size(); i += unit) {
    std::reverse(b.begin() + static_cast<std::ptrdiff_t>(i),
                 b.begin() + static_cast<std::ptrdiff_t>(i + unit));
  }
  return b;
}

// A patch made by xdelta3 from the bare .z64 image applies to it behind a copier or iNES header
// and in the other byte orders: the first window that copies from the ROM tells how to read
// it, and the result keeps the ROM's header or order. intro.xdelta's first window only adds
// new bytes, which would pass with any reading.
TEST_F(Xdelta, APatchForTheBareImageAppliesBehindAHeaderOrInAnotherOrder) {
  Buf copier(512, 0);
  copier[0] = 0x80;  // the size word of a copier header, in 8 KiB units
  copier[8] = 0xAA;
  copier[9] = 0xBB;
  const Buf ines = {'N', 'E', 'S', 0x1A, 2, 1, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const struct {
    const char* name;
    std::function<Buf(const Buf&)> layout;  // the ROM's own, from the bare image
    const char* said;                       // in the success line
  } cases[] = {
      {"as it is", [](const Buf& b) { return b; }, "xdelta patch (made from \"game.z64\""},
      {"copier header",
       [&](const Buf& b) {
         return Cat({copier, b});
       },
       "made for the ROM without its 512-byte copier header, which is kept in place"},
      {"iNES header",
       [&](const Buf& b) {
         return Cat({ines, b});
       },
       "made for the ROM without its 16-byte iNES header, which is kept in place"},
      {".v64", [](const Buf& b) { return Swapped(b, 2); },
       "made for the ROM in big-endian (.z64) order: read in that order, the result turned "
       "back to byte-swapped (.v64)"},
      {".n64", [](const Buf& b) { return Swapped(b, 4); },
       "the result turned back to little-endian (.n64)"},
  };
  for (const auto& c : cases) {
    for (const char* hack : {"hack", "intro"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + hack);
      const Buf rom = c.layout(Fixture("game.z64"));
      Write("game.rom", rom);
      Copy(std::string(hack) + ".xdelta");
      const ProcessResult r =
          Ips({"-o", P("out.rom"), P("game.rom"), P(std::string(hack) + ".xdelta")});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(Read("out.rom"), c.layout(Fixture(std::string(hack) + ".z64")));
      EXPECT_TRUE(Has(r.out, c.said)) << r.out;
      EXPECT_EQ(Read("game.rom"), rom);
    }
  }
}

// The reading chosen at the first window that copies from the ROM must pass every later one:
// a ROM that differs further on is another ROM, and the message names what was tried.
TEST_F(Xdelta, EveryWindowAfterTheChoiceMustPass) {
  for (const char* hack : {"hack.xdelta", "intro.xdelta"}) {
    SCOPED_TRACE(hack);
    Buf rom = Cat({Buf(512, 0), Fixture("game.z64")});
    rom[512 + 40000] ^= 1;
    Write("game.rom", rom);
    Copy(hack);
    const ProcessResult r = Ips({P("game.rom"), P(hack)});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(Has(r.err, "this patch was made for another version or dump of the game")) << r.err;
    EXPECT_TRUE(Has(r.err, "tried the ROM as it is and without its 512-byte copier header; byte "))
        << r.err;
    EXPECT_TRUE(Has(r.err, "target window checksum mismatch; nothing written")) << r.err;
    EXPECT_EQ(Read("game.rom"), rom);
    EXPECT_EQ(Names(), (std::set<std::string>{"game.rom", hack}));
    stdfs::remove(FromUtf8(P(hack)));
  }
}

// A patch cut right after its header (an interrupted download) holds no window: it is damaged,
// not a patch that empties the ROM. One cut exactly between two windows looks whole, but ends
// on a full window: applied, with a warning.
TEST_F(Xdelta, APatchCutShortIsRefusedOrWarnedOf) {
  const Buf whole = Fixture("windows.xdelta");
  const auto header = xdelta::ParseHeader(whole);
  ASSERT_TRUE(header.ok());
  const Buf bare(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(header->windows_begin));
  Copy("original.rom");
  Write("fix.xdelta", bare);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--check"}, {"-o", P("out.rom")}}) {
    SCOPED_TRACE(args.empty() ? "in place" : args[0]);
    std::vector<std::string> all = args;
    all.insert(all.end(), {P("original.rom"), P("fix.xdelta")});
    const ProcessResult r = Ips(all);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "fix.xdelta: the patch is cut short or damaged")) << r.err;
    EXPECT_TRUE(Has(r.err, "before its first window; nothing written")) << r.err;
    EXPECT_EQ(Read("original.rom"), Fixture("original.rom"));
    EXPECT_EQ(Names(), (std::set<std::string>{"original.rom", "fix.xdelta"}));
  }
  ProcessResult r = Ips({"--info", P("fix.xdelta")});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(Has(r.err, "before its first window")) << r.err;

  // The shortest cut that holds three whole windows.
  std::size_t cut = header->windows_begin;
  for (;; ++cut) {
    ASSERT_LT(cut, whole.size());
    const auto windows = xdelta::WalkWindows(Bytes(whole.data(), cut), *header);
    if (windows.ok() && windows->count == 3) break;
  }
  Write("fix.xdelta", Buf(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
  r = Ips({"-o", P("out.rom"), P("original.rom"), P("fix.xdelta")});
  ASSERT_EQ(r.status, 0) << r.err;
  const Buf modified = Fixture("modified.rom");
  EXPECT_EQ(Read("out.rom"), Buf(modified.begin(), modified.begin() + 3 * 16384));
  EXPECT_TRUE(Has(r.err, "Ips: warning: ")) << r.err;
  EXPECT_TRUE(Has(r.err, "fix.xdelta: the patch may be cut short")) << r.err;
  EXPECT_TRUE(Has(r.err, "full window of 16384 bytes")) << r.err;
}

// Ips --create makes xdelta patches by PATCH's name or by --xdelta, which Ips applies back.
TEST_F(Xdelta, CreateRoundTripsThroughIps) {
  Copy("original.rom");
  Copy("modified.rom");
  for (const std::vector<std::string>& name : {std::vector<std::string>{"fix.xdelta"},
                                               {"fix.VCDIFF"},
                                               {"fix.delta"},
                                               {"fix.xdelta3"},
                                               {"--xdelta", "fix.pat"}}) {
    SCOPED_TRACE(name.back());
    std::vector<std::string> args{"--create"};
    args.insert(args.end(), name.begin(), name.end() - 1);
    args.insert(args.end(), {P("original.rom"), P("modified.rom"), P(name.back())});
    ProcessResult r = Ips(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "xdelta patch of ")) << r.out;
    EXPECT_TRUE(Has(r.out, "CRC32 " + CrcText(Fixture("modified.rom")))) << r.out;
    r = Ips({"-o", P("out.rom"), P("original.rom"), P(name.back())});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "made from \"original.rom\" into \"modified.rom\"")) << r.out;
    EXPECT_EQ(Read("out.rom"), Fixture("modified.rom"));
    stdfs::remove(FromUtf8(P("out.rom")));
  }
}

// --no-secondary leaves out the LZMA compression of the sections that web patchers cannot read:
// the header's indicator has no secondary compressor, and the patch still applies.
TEST_F(Xdelta, NoSecondaryMakesAPatchWithoutSecondaryCompression) {
  Copy("original.rom");
  Copy("modified.rom");
  for (const bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "--no-secondary" : "default");
    std::vector<std::string> args{"--create", "--force"};
    if (plain) args.push_back("--no-secondary");
    args.insert(args.end(), {P("original.rom"), P("modified.rom"), P("fix.xdelta")});
    ProcessResult r = Ips(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Has(r.out, ", no secondary compression;"), plain) << r.out;
    const Buf patch = Read("fix.xdelta");
    ASSERT_GT(patch.size(), 5u);
    EXPECT_EQ((patch[4] & 0x01) == 0, plain);  // VCDIFF's "a secondary compressor follows"
    const auto header = xdelta::ParseHeader(patch);
    ASSERT_TRUE(header.ok());
    EXPECT_EQ(header->secondary, plain ? xdelta::kNone : xdelta::kLzma);
    r = Ips({"-o", P("out.rom"), P("original.rom"), P("fix.xdelta")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("out.rom"), Fixture("modified.rom"));
    stdfs::remove(FromUtf8(P("out.rom")));
  }
  const ProcessResult r =
      Ips({"--create", "--no-secondary", P("original.rom"), P("modified.rom"), P("fix.bps")});
  EXPECT_EQ(r.status, 64) << r.err;
  EXPECT_TRUE(Has(r.err, "--no-secondary is for xdelta patches")) << r.err;
}

// xdelta3's front end records outside compression of the files ("G": gzip) in the header and
// would run that program; Ips runs none.
TEST_F(Xdelta, OutsideCompressionIsRefused) {
  Write("game.iso", Buf(64, 1));
  Write("fix.xdelta", CopyFromSource(0, 8, "modified.rom.gz/G/original.rom.gz/G"));
  const ProcessResult r = Ips({P("game.iso"), P("fix.xdelta")});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(Has(r.err, "packed by another program (compression \"G\"")) << r.err;
  EXPECT_EQ(Read("game.iso"), Buf(64, 1));
}

}  // namespace
}  // namespace patcher::test
