// Ips --info on a patch of every format, by the real program on real files: the facts each
// format keeps, as text and as JSON; the ROM a patch wants, named from the DATs; a damaged
// patch, or another patcher's, named as the apply run names it; a file that is no patch
// described as a ROM; text from the files escaped; a failure in JSON too.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "ips/tests/patch_builder.h"
#include "ips/tests/tool_fixtures.h"

namespace patcher::test {
namespace {

Buf Be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}
Buf Le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}
Buf Cat(std::initializer_list<Buf> parts) {
  Buf all;
  for (const Buf& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
Buf Text(const std::string& s) { return Buf(s.begin(), s.end()); }

class InfoTest : public ToolFixtureTest {
 protected:
  void SetUp() override {
    ToolFixtureTest::SetUp();
    original_ = RandomBytes(0x20000, 3);
    modified_ = original_;
    for (std::size_t i = 0x100; i < 0x104; ++i) modified_[i] ^= 0x5A;
    for (std::size_t i = 0x1F000; i < 0x1F010; ++i) modified_[i] = 0;
    Write("original.rom", original_);
    Write("modified.rom", modified_);
  }
  // A patch made by Ips --create from original.rom and modified.rom.
  Buf Create(const std::vector<std::string>& options, const std::string& name) {
    std::vector<std::string> args = {"--create"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {P("original.rom"), P("modified.rom"), P(name)});
    const ProcessResult r = Ips(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return Read(name);
  }

  Buf original_, modified_;
};

TEST_F(InfoTest, EveryFormatSaysWhatItKeeps) {
  Write("meta.json", Text(R"({"title": "Ti\u0001tle", "author": "me"})"));
  Write("rup.json", Text(R"({"title": "Hack", "website": "example.org"})"));
  const std::string size = std::to_string(original_.size()) + " bytes";
  const std::string lzma_target = std::to_string(Fixture("modified.rom").size()) + " bytes";
  const Buf dps_header = [] {
    Buf h(198, 0);
    const std::string name = "A\tname";
    std::copy(name.begin(), name.end(), h.begin());
    h[194] = 16;
    return h;
  }();
  const struct {
    const char* name;
    Buf patch;
    std::vector<std::string> lines;
  } cases[] = {
      {"x.ips",
       PatchBuilder().Record(0x10, {1, 2}).Run(0x20, 0x10, 7).Eof().FinalSize(64).Bytes(),
       {"format: IPS\n", "target: 64 bytes\n", "records: 2\n", "touches: bytes 0x10-0x2F\n",
        "checks: nothing about the ROM"}},
      // The final size cuts away the run: the result is not touched past it.
      {"cut.ips",
       PatchBuilder().Record(0x10, {1, 2}).Run(0x20, 0x10, 7).Eof().FinalSize(0x18).Bytes(),
       {"target: 24 bytes\n", "touches: bytes 0x10-0x17\n"}},
      {"x.ebp",
       Create({"--ebp", "--metadata", P("meta.json")}, "x.ebp"),
       {"format: EBP\n", "records: 2\n", "touches: bytes 0x100-0x1F00F\n",
        "title: \"Ti\\x01tle\"\n", "author: \"me\"\n", "checks: nothing about the ROM"}},
      {"x.bps",
       DeltaBuilder::Bps(4, 6, "notes\nhere")
           .SourceRead(4)
           .TargetRead({7, 8})
           .Finish(Buf{1, 2, 3, 4}, Buf{1, 2, 3, 4, 7, 8}),
       {"format: BPS\n", "source: 4 bytes, CRC32 " + CrcText(Buf{1, 2, 3, 4}) + "\n",
        "target: 6 bytes, CRC32 " + CrcText(Buf{1, 2, 3, 4, 7, 8}) + "\n", "actions: 2\n",
        "touches: bytes 0x0-0x5\n", "metadata: \"notes\\x0Ahere\"\n",
        " (of all but its last 4 bytes, which hold it; the whole file's, 2144DF1C, is the same "
        "for every BPS patch)\n"}},
      {"x.ups",
       Create({"--ups"}, "x.ups"),
       {"format: UPS\n", "source: " + size + ", CRC32 " + CrcText(original_) + "\n",
        "target: " + size + ", CRC32 " + CrcText(modified_) + "\n", "hunks: 2\n"}},
      {"lzma.xdelta",
       Fixture("lzma.xdelta"),
       {"format: xdelta\n", "target: " + lzma_target + "\n", "target_name: \"modified.rom\"\n",
        "source_name: \"original.rom\"\n", "checks: an Adler-32 of 1 of 1 window\n"}},
      {"windows.xdelta", Fixture("windows.xdelta"), {"target: " + lzma_target + "\n"}},
      {"nochecksum.xdelta",
       Fixture("nochecksum.xdelta"),
       {"checks: an Adler-32 of 0 of 1 window\n", "checks: nothing about the ROM"}},
      {"patch.bdf",
       Fixture("patch.bdf"),
       {"format: BDF\n", "target: " + lzma_target + "\n",
        "triples: ", "checks: nothing about the ROM"}},
      {"x.pmsr",
       Cat({Text("PMSR"), Be32(2), Be32(0x40), Be32(3), Text("abc"), Be32(0x1000), Be32(1),
            Text("z")}),
       {"format: PMSR\n", "source: 41943040 bytes, CRC32 A7F5CD7E\n", "chunks: 2\n",
        "touches: bytes 0x40-0x1000\n", "for: Paper Mario (USA)\n"}},
      {"x.dps",
       Cat({dps_header, {0}, Le32(0), Le32(0), Le32(8), {1}, Le32(8), Le32(2), Text("hi")}),
       {"format: DPS\n", "source: 16 bytes\n", "target: 10 bytes\n", "records: 2\n",
        "touches: bytes 0x0-0x9\n", "name: \"A\\x09name\"\n"}},
      {"gba.aps",
       Create({"--aps-gba"}, "gba.aps"),
       {"format: APS GBA\n", "blocks: 2\n", "touches: bytes 0x0-0x1FFFF\n",
        "checks: a CRC-16 of each of 2 blocks of 64 KiB, before and after\n"}},
      {"n64.aps",
       Create({"--aps-n64"}, "n64.aps"),
       {"format: APS N64\n", "target: " + size + "\n", "checks: nothing about the ROM"}},
      {"x.rup",
       Create({"--rup", "--metadata", P("rup.json")}, "x.rup"),
       {"format: RUP\n", "title: \"Hack\"\n", "website: \"example.org\"\n", "records: 2\n",
        "touches: bytes 0x100-0x1F00F\n", "; source " + size + ", MD5 "}},
      {"x.ppf",
       PpfBuilder::V3("Disc\x02"
                      "fix",
                      0, Buf(1024, 9), true)
           .Record(0x9000, {1, 2}, {3, 4})
           .Diz("DIZ")
           .Bytes(),
       {"format: PPF 3.0\n", "records: 1\n", "touches: bytes 0x9000-0x9001\n",
        "description: \"Disc\\x02fix\"\n", "file_id_diz: \"DIZ\"\n",
        "checks: a validation block of 1024 bytes at 0x9320 (BIN image)\n", "undo data: yes"}},
      {"v1.ppf",
       PpfBuilder::V1("old").Record(0x10, {1}).Bytes(),
       {"checks: nothing about the ROM"}},
  };
  // Formats that compare a size, a checksum or bytes of the ROM say nothing of the kind.
  const std::set<std::string> checking = {"x.bps",          "x.ups",  "lzma.xdelta",
                                          "windows.xdelta", "x.pmsr", "x.dps",
                                          "gba.aps",        "x.rup",  "x.ppf"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.name, c.patch);
    const ProcessResult r = Ips({"--info", P(c.name)});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& line : c.lines)
      EXPECT_TRUE(Has(r.out, line)) << line << " in\n" << r.out;
    if (checking.count(c.name)) {
      EXPECT_FALSE(Has(r.out, "nothing about the ROM")) << r.out;
    }
    const nlohmann::json j = nlohmann::json::parse(Ips({"--info", "--json", P(c.name)}).out);
    EXPECT_EQ(j["checks_rom"], checking.count(c.name) == 1) << j.dump();
  }
}

// The ROM a BPS, UPS or PMSR patch wants is named from the DATs, also when the patch was made
// from a copy with a copier header while the DAT lists the ROM without one; an apply run on
// another ROM names it the same way. A DAT that cannot be read is warned of, and the patch
// described all the same.
TEST_F(InfoTest, PatchesNameTheRomTheyWant) {
  // A game name with a line separator, escaped as any text from a DAT is.
  const std::string dat = "game ( name \"Known\xE2\x80\xA8(Japan)\" rom ( name known.sfc size " +
                          std::to_string(original_.size()) + " crc " + CrcText(original_) +
                          " ) )\n";
  Write("known.dat", Text(dat));
  const std::string known = "\"Known\\u2028(Japan)\" (known.sfc in " + P("known.dat") + ")";
  // A copier header as tools write it: the size in 8 KiB blocks, flags, 0xAA 0xBB 0x04.
  Buf header(512, 0);
  header[0] = static_cast<std::uint8_t>(original_.size() / 8192);
  header[2] = 0x30;
  header[8] = 0xAA, header[9] = 0xBB, header[10] = 0x04;
  Write("headered.smc", Cat({header, original_}));
  Write("headered_modified.smc", Cat({header, modified_}));
  ASSERT_EQ(
      Ips({"--create", "--bps", P("headered.smc"), P("headered_modified.smc"), P("h.bps")}).status,
      0);
  Create({"--bps"}, "x.bps");
  Write("unknown.rom", RandomBytes(original_.size(), 9));
  ASSERT_EQ(Ips({"--create", "--ups", P("unknown.rom"), P("modified.rom"), P("other.ups")}).status,
            0);
  const struct {
    const char* patch;
    std::string wants;
  } cases[] = {
      {"x.bps", "wants: " + known + "\n"},
      {"h.bps", "wants: " + known + " with a 512-byte copier header in front\n"},
      {"other.ups", "wants: not in the DATs\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.patch);
    const ProcessResult r = Ips({"--info", "--dat", P("known.dat"), P(c.patch)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, c.wants)) << r.out;
  }
  const nlohmann::json j =
      nlohmann::json::parse(Ips({"--info", "--json", "--dat", P("known.dat"), P("h.bps")}).out);
  EXPECT_EQ(j["wants"], "\"Known\\u2028(Japan)\" (known.sfc in " + P("known.dat") +
                            ") with a 512-byte copier header in front");
  // The apply run names the wanted ROM as --info does.
  const ProcessResult wrong = Ips({"--dat", P("known.dat"), P("unknown.rom"), P("h.bps")});
  EXPECT_EQ(wrong.status, 3);
  EXPECT_TRUE(Has(wrong.err, "the patch wants " + known + " with a 512-byte copier header"))
      << wrong.err;

  // An unreadable DAT: a warning, and the patch and the ROM described.
  for (const char* file : {"x.bps", "original.rom"}) {
    const ProcessResult r = Ips({"--info", "--dat", P("missing.dat"), P(file)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "Ips: warning: ")) << r.err;
    EXPECT_TRUE(Has(r.err, "missing.dat")) << r.err;
    EXPECT_TRUE(Has(r.out, "not looked up: a DAT file could not be read")) << r.out;
  }
  const ProcessResult r = Ips({"--info", "--json", "--dat", P("missing.dat"), P("x.bps")});
  EXPECT_EQ(r.status, 0) << r.err;
  const nlohmann::json k = nlohmann::json::parse(r.out);
  EXPECT_TRUE(k["wants"].is_null());
  ASSERT_EQ(k["warnings"].size(), 1u);
  EXPECT_TRUE(Has(k["warnings"][0], "missing.dat"));
}

// Every character that breaks a line or turns the direction of text is escaped wherever text
// from a file is shown (here BPS metadata); letters beyond ASCII and the joiner in emoji are not.
TEST_F(InfoTest, LineBreaksAndDirectionMarksAreEscaped) {
  const struct {
    const char* utf8;
    const char* shown;
  } cases[] = {
      {"\xC2\x85", "\\u0085"},           // next line
      {"\xD8\x9C", "\\u061C"},           // Arabic letter mark
      {"\xE2\x80\x8E", "\\u200E"},       // left-to-right mark
      {"\xE2\x80\x8F", "\\u200F"},       // right-to-left mark
      {"\xE2\x80\xA8", "\\u2028"},       // line separator
      {"\xE2\x80\xA9", "\\u2029"},       // paragraph separator
      {"\xE2\x80\xAA", "\\u202A"},       // left-to-right embedding
      {"\xE2\x80\xAE", "\\u202E"},       // right-to-left override
      {"\xE2\x81\xA6", "\\u2066"},       // left-to-right isolate
      {"\xE2\x81\xA9", "\\u2069"},       // pop directional isolate
      {"\xC3\xA9", "\xC3\xA9"},          // e acute
      {"\xE2\x80\x8D", "\xE2\x80\x8D"},  // zero-width joiner
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::string text = std::string("a") + c.utf8 + "b";
    Write("x.bps", DeltaBuilder::Bps(1, 1, text).SourceRead(1).Finish(Buf{1}, Buf{1}));
    const ProcessResult r = Ips({"--info", P("x.bps")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, std::string("metadata: \"a") + c.shown + "b\"\n")) << r.out;
  }
}

// A patch of a format Ips does not read is named, by --info and by the apply run, not taken
// for a ROM or a damaged IPS patch.
TEST_F(InfoTest, OtherPatchersPatchesAreNamed) {
  const struct {
    const char* name;
    Buf bytes;
    const char* said;
  } cases[] = {
      {"old.rup", Cat({Text("NINJA1B "), RandomBytes(64, 1)}), "this is a NINJA 1.x patch"},
      {"old.xd", Cat({Text("%XDZ004%"), RandomBytes(64, 2)}), "this is an xdelta 1 patch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.name, c.bytes);
    const ProcessResult info = Ips({"--info", P(c.name)});
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.out, "");
    EXPECT_TRUE(Has(info.err, c.said)) << info.err;
    const ProcessResult apply = Ips({P("original.rom"), P(c.name)});
    EXPECT_EQ(apply.status, 1);
    EXPECT_TRUE(Has(apply.err, c.said)) << apply.err;
  }
}

// With --json a failure is one object too: the exit status and the lines said.
TEST_F(InfoTest, JsonFailuresAreObjects) {
  Write("old.rup", Text("NINJA1B rest"));
  const struct {
    std::vector<std::string> args;
    int status;
    const char* said;
  } cases[] = {
      {{"--info", "--json", P("missing.ips")}, 2, "cannot open the patch"},
      {{"--json", "--info", P("old.rup")}, 1, "NINJA 1.x"},
      {{"--info", "--json", "--check", P("old.rup")}, 64, "unknown option"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    const ProcessResult r = Ips(c.args);
    EXPECT_EQ(r.status, c.status);
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["exit"], c.status);
    ASSERT_EQ(j["errors"].size(), 1u) << r.out;
    EXPECT_TRUE(Has(j["errors"][0], c.said)) << r.out;
    EXPECT_TRUE(j["warnings"].empty());
  }
}

TEST_F(InfoTest, JsonHasTheFactsOfTheFiles) {
  Create({"--bps"}, "x.bps");
  const ProcessResult r = Ips({"--json", "--info", P("x.bps")});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["format"], "BPS");
  EXPECT_EQ(j["source"]["size"], original_.size());
  EXPECT_EQ(j["source"]["crc32"], CrcText(original_));
  EXPECT_EQ(j["target"]["crc32"], CrcText(modified_));
  EXPECT_EQ(j["patch"]["crc32"], CrcText(Read("x.bps")));
  EXPECT_EQ(j["touches"]["last"], modified_.size() - 1);
}

// The same message as the apply run's, byte offset and all, and nothing on standard output.
TEST_F(InfoTest, DamagedPatchIsNamedByItsByte) {
  Buf bps = Create({"--bps"}, "x.bps");
  bps[bps.size() / 2] ^= 1;
  Buf xdelta = Fixture("lzma.xdelta");
  xdelta.resize(xdelta.size() - 10);
  const struct {
    const char* name;
    Buf patch;
    const char* said;
  } cases[] = {
      {"bad.bps", bps, ": byte "},
      {"cut.xdelta", xdelta, "runs past the end of the patch"},
      {"cut.ips", PatchBuilder().Record(0x10, {1, 2}).Bytes(), ": byte 12: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.name, c.patch);
    const ProcessResult info = Ips({"--info", P(c.name)});
    EXPECT_EQ(info.status, 1);
    EXPECT_TRUE(Has(info.err, c.said)) << info.err;
    EXPECT_EQ(info.out, "");
    if (std::string(c.name) != "cut.xdelta") {
      EXPECT_EQ(info.err, Ips({P("original.rom"), P(c.name)}).err);
    }
  }
}

// A file that is no patch is described as a ROM: digests, header, byte order, the console's
// checksums and its entries in the DATs.
TEST_F(InfoTest, RomsAreDescribed) {
  Buf gba = original_;
  gba[3] = 0xEA;
  gba[0xB2] = 0x96;
  int sum = 0;
  for (std::size_t i = 0xA0; i <= 0xBC; ++i) sum += gba[i];
  const auto right = static_cast<std::uint8_t>(-(sum + 0x19));
  gba[0xBD] = static_cast<std::uint8_t>(right + 1);  // one off
  char should[32];
  std::snprintf(should, sizeof should, "should be %02X", right);
  Buf copier(512, 0);
  copier.insert(copier.end(), original_.begin(), original_.end());
  Buf v64 = original_;
  v64[0] = 0x37, v64[1] = 0x80, v64[2] = 0x40, v64[3] = 0x12;
  const std::string dat = "game ( name \"Known (Japan)\" rom ( name known.sfc size " +
                          std::to_string(original_.size()) + " crc " + CrcText(original_) +
                          " ) )\n";
  Write("known.dat", Buf(dat.begin(), dat.end()));
  const struct {
    const char* name;
    Buf bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"game.gba", gba, {"crc32: " + CrcText(gba), "checksums: GBA header complement is", should}},
      {"game.smc",
       copier,
       {"header: 512-byte copier header; without it " + std::to_string(original_.size()) +
            " bytes, CRC32 " + CrcText(original_),
        "dat: \"Known (Japan)\" (known.sfc in " + P("known.dat") +
            ") without its 512-byte header"}},
      {"game.v64", v64, {"byte order: Nintendo 64, byte-swapped (.v64)", "dat: not in the DATs"}},
  };
  for (const auto& c : cases) {
    Write(c.name, c.bytes);
    const ProcessResult r = Ips({"--info", "--dat", P("known.dat"), P(c.name)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "size: " + std::to_string(c.bytes.size()) + " bytes")) << r.out;
    for (const auto& line : c.lines) EXPECT_TRUE(Has(r.out, line)) << line << "\n" << r.out;
  }
}

TEST_F(InfoTest, UsageErrors) {
  Write("game.rom", original_);
  const struct {
    std::vector<std::string> args;
    const char* said;
  } cases[] = {
      {{"--info", "--dat"}, "option --dat needs a file name"},
      {{"--info"}, "expected one path"},
      {{"--info", P("game.rom"), P("game.rom")}, "expected one path"},
      {{"--info", "--check", P("game.rom")}, "unknown option \"--check\" for --info"},
      {{"--info", P("game.rom"), "--json"}, "option \"--json\" comes after PATCH"},
  };
  for (const auto& c : cases) {
    const ProcessResult r = Ips(c.args);
    EXPECT_EQ(r.status, 64) << c.said;
    EXPECT_TRUE(Has(r.err, c.said)) << r.err;
  }
  EXPECT_EQ(Ips({"--info", P("missing.ips")}).status, 2);
}

}  // namespace
}  // namespace patcher::test
