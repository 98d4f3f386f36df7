// Ips --info on a patch of every format, by the real program on real files: the facts each
// format keeps, as text and as JSON; a damaged patch named as the apply run names it; a file
// that is no patch refused as a usage error.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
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
       {"format: IPS\n", "target: 64 bytes\n", "records: 2\n", "touches: bytes 0x10-0x2F\n"}},
      // The final size cuts away the run: the result is not touched past it.
      {"cut.ips",
       PatchBuilder().Record(0x10, {1, 2}).Run(0x20, 0x10, 7).Eof().FinalSize(0x18).Bytes(),
       {"target: 24 bytes\n", "touches: bytes 0x10-0x17\n"}},
      {"x.ebp",
       Create({"--ebp", "--metadata", P("meta.json")}, "x.ebp"),
       {"format: EBP\n", "records: 2\n", "touches: bytes 0x100-0x1F00F\n",
        "title: \"Ti\\x01tle\"\n", "author: \"me\"\n"}},
      {"x.bps",
       DeltaBuilder::Bps(4, 6, "notes\nhere")
           .SourceRead(4)
           .TargetRead({7, 8})
           .Finish(Buf{1, 2, 3, 4}, Buf{1, 2, 3, 4, 7, 8}),
       {"format: BPS\n", "source: 4 bytes, CRC32 " + CrcText(Buf{1, 2, 3, 4}) + "\n",
        "target: 6 bytes, CRC32 " + CrcText(Buf{1, 2, 3, 4, 7, 8}) + "\n", "actions: 2\n",
        "touches: bytes 0x0-0x5\n", "metadata: \"notes\\x0Ahere\"\n", "carries its own CRC32 "}},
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
       {"checks: an Adler-32 of 0 of 1 window\n"}},
      {"patch.bdf",
       Fixture("patch.bdf"),
       {"format: BDF\n", "target: " + lzma_target + "\n", "triples: "}},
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
       {"format: APS N64\n", "target: " + size + "\n"}},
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.name, c.patch);
    const ProcessResult r = Ips({"--info", P(c.name)});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& line : c.lines)
      EXPECT_TRUE(Has(r.out, line)) << line << " in\n" << r.out;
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
