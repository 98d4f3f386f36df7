// PPF patches applied and reverted by the real Ips on real files: every version, the checks
// each carries (image size, validation block, undo data) failing in turn, images already
// patched, and records across the chunks a disc image is read in.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ips/tests/patch_builder.h"
#include "ips/tests/tool_fixtures.h"

namespace patcher::test {
namespace {

Buf Slice(const Buf& b, std::size_t from, std::size_t n) {
  return Buf(b.begin() + static_cast<std::ptrdiff_t>(from),
             b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

Buf With(Buf b, std::size_t at, const Buf& bytes) {
  std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
  return b;
}

constexpr std::size_t kBin = 0x9320, kGi = 0x80A0;

class PpfRun : public IpsTest {
 protected:
  void SetUp() override {
    IpsTest::SetUp();
    image_ = RandomBytes(0xA000, 7);
  }

  Buf image_;
};

TEST_F(PpfRun, EveryVersionApplies) {
  const Buf bin_block = Slice(image_, kBin, 1024), gi_block = Slice(image_, kGi, 1024);
  const Buf undo = Slice(image_, 0x100, 3);
  const struct {
    const char* name;
    Buf patch;
    Buf expected;
    const char* said;
  } cases[] = {
      {"PPF 1.0, a record and a run",
       PpfBuilder::V1("Old\x01 fix").Record(0x100, {1, 2, 3}).Run(0x200, 0xEE, 5).Bytes(),
       With(With(image_, 0x100, {1, 2, 3}), 0x200, Buf(5, 0xEE)),
       "PPF 1.0 patch \"Old\\x01 fix\", 2 records applied"},
      {"PPF 2.0 with FILE_ID.DIZ",
       PpfBuilder::V2("Two", 0xA000, bin_block).Record(0x9FFF, {9}).Diz("Line 1\r\nLine 2").Bytes(),
       With(image_, 0x9FFF, {9}), "PPF 2.0 patch \"Two\", 1 record applied"},
      {"PPF 3.0 BIN, block and undo",
       PpfBuilder::V3("Three", 0, bin_block, true).Record(0x100, {1, 2, 3}, undo).Diz("d").Bytes(),
       With(image_, 0x100, {1, 2, 3}), "validation block matched"},
      {"PPF 3.0 GI: the block at 0x80A0",
       PpfBuilder::V3("", 1, gi_block, false).Record(0x10, {4}).Bytes(), With(image_, 0x10, {4}),
       "PPF 3.0 patch, 1 record applied"},
      // Overlapping records apply in the patch's order: the later one wins.
      {"overlap",
       PpfBuilder::V3("", 0, {}, false).Record(0x10, {1, 1, 1, 1}).Record(0x12, {2, 2}).Bytes(),
       With(image_, 0x10, {1, 1, 2, 2}), "2 records applied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("game.bin", image_);
    stdfs::remove(FromUtf8(P("game.bin.bak")));
    Write("fix.ppf", c.patch);
    const ProcessResult r = Ips({P("game.bin"), P("fix.ppf")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("game.bin"), c.expected);
    EXPECT_EQ(Read("game.bin.bak"), image_);
    EXPECT_TRUE(Has(r.out, c.said)) << r.out;
    EXPECT_TRUE(Has(r.out, "CRC32 " + CrcText(image_) + " -> " + CrcText(c.expected))) << r.out;
    EXPECT_EQ(r.err, "");
  }
  // The FILE_ID.DIZ is shown, escaped, on the one line of the report.
  Write("game.bin", image_);
  Write("fix.ppf",
        PpfBuilder::V2("", 0xA000, bin_block).Record(1, {1}).Diz("Line 1\r\nLine 2").Bytes());
  const ProcessResult r = Ips({"--check", P("game.bin"), P("fix.ppf")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "FILE_ID.DIZ \"Line 1\\x0D\\x0ALine 2\"")) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
}

// Each check the patch carries, failing: exit 3, the reason named, nothing written. --force
// applies past the block and the undo data, with a warning.
TEST_F(PpfRun, AnotherImageIsRefused) {
  const Buf bin_block = Slice(image_, kBin, 1024);
  Buf other_block = bin_block;
  other_block[0x14] ^= 0xFF;
  const Buf undo = Slice(image_, 0x100, 2);
  const struct {
    const char* name;
    Buf patch;
    const char* said;
    bool forced;  // --force applies it
  } cases[] = {
      {"PPF 2.0 size", PpfBuilder::V2("", 0xA001, bin_block).Record(1, {1}).Bytes(),
       "it was made from an image of 40961 bytes", true},
      {"PPF 2.0 block", PpfBuilder::V2("", 0xA000, other_block).Record(1, {1}).Bytes(),
       "differs from its validation block (1024 bytes at offset 0x00009320 of the image, byte 60 "
       "of the patch) first at offset 0x00009334",
       true},
      {"GI block compared at 0x80A0",
       PpfBuilder::V3("", 1, bin_block, false).Record(1, {1}).Bytes(),
       "validation block (1024 bytes at offset 0x000080A0", true},
      {"undo data",
       PpfBuilder::V3("", 0, {}, true)
           .Record(0x10, {1}, {image_[0x10]})
           .Record(0x100, {5, 6}, {undo[0], static_cast<std::uint8_t>(undo[1] ^ 1)})
           .Bytes(),
       "record 2 (byte 71 of the patch) finds other bytes at offset 0x00000101 than its undo data "
       "says were there",
       true},
      {"record past the end", PpfBuilder::V1("").Record(0x9FFE, {1, 2, 3}).Bytes(),
       "record 1 (byte 56 of the patch) writes offsets 0x00009FFE to 0x0000A000, past the end",
       false},
      {"image too short for the block", PpfBuilder::V3("", 0, Buf(1024, 0), false).Bytes(),
       "too few for its validation block", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Buf image = image_;
    if (std::string(c.name) == "image too short for the block") image.resize(kBin + 1000);
    Write("game.bin", image);
    Write("fix.ppf", c.patch);
    ProcessResult r = Ips({P("game.bin"), P("fix.ppf")});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(Has(r.err, "fix.ppf was made for another version or dump of the game: ")) << r.err;
    EXPECT_TRUE(Has(r.err, c.said)) << r.err;
    EXPECT_TRUE(Has(r.err, "; nothing written")) << r.err;
    EXPECT_EQ(Read("game.bin"), image);
    EXPECT_EQ(Names(), (std::set<std::string>{"game.bin", "fix.ppf"}));
    r = Ips({"--force", "-o", P("out.bin"), P("game.bin"), P("fix.ppf")});
    EXPECT_EQ(r.status, c.forced ? 0 : 3) << r.err;
    if (c.forced) {
      EXPECT_TRUE(Has(r.err, "applied because of --force")) << r.err;
    }
    stdfs::remove(FromUtf8(P("out.bin")));
  }
}

// An image that already holds what the patch writes is left alone, with or without undo data,
// also when the patch writes into its own validation block.
TEST_F(PpfRun, AlreadyPatchedIsLeftAlone) {
  const Buf bin_block = Slice(image_, kBin, 1024);
  const struct {
    const char* name;
    Buf patch;
  } cases[] = {
      {"PPF 1.0", PpfBuilder::V1("").Record(0x100, {1, 2}).Bytes()},
      {"PPF 3.0 with undo data", PpfBuilder::V3("", 0, bin_block, true)
                                     .Record(0x100, {1, 2}, Slice(image_, 0x100, 2))
                                     .Bytes()},
      {"into the validation block",
       PpfBuilder::V2("", 0xA000, bin_block).Record(kBin + 5, {0xAB, 0xCD}).Bytes()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("game.bin", image_);
    stdfs::remove(FromUtf8(P("game.bin.bak")));
    Write("fix.ppf", c.patch);
    ASSERT_EQ(Ips({P("game.bin"), P("fix.ppf")}).status, 0);
    const Buf patched = Read("game.bin");
    ASSERT_NE(patched, image_);
    const ProcessResult r = Ips({P("game.bin"), P("fix.ppf")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "already patched: it is what")) << r.err;
    EXPECT_EQ(Read("game.bin"), patched);
    EXPECT_EQ(Read("game.bin.bak"), image_);
  }
  // A PPF 2.0 patch naming another size, applied with --force: given again, it finds the
  // image patched and says nothing of applying it.
  Write("game.bin", image_);
  stdfs::remove(FromUtf8(P("game.bin.bak")));
  Write("fix.ppf", PpfBuilder::V2("", 0xA001, bin_block).Record(0x100, {1, 2}).Bytes());
  ASSERT_EQ(Ips({"--force", P("game.bin"), P("fix.ppf")}).status, 0);
  const ProcessResult r = Ips({"--force", P("game.bin"), P("fix.ppf")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.err, "already patched: it is what")) << r.err;
  EXPECT_FALSE(Has(r.err, "applied because of --force")) << r.err;
}

TEST_F(PpfRun, RevertNeedsUndoData) {
  const Buf patch = PpfBuilder::V3("", 0, Slice(image_, kBin, 1024), true)
                        .Record(0x100, {1, 2}, Slice(image_, 0x100, 2))
                        .Record(kBin + 1, {3}, {image_[kBin + 1]})
                        .Bytes();
  const Buf patched = With(With(image_, 0x100, {1, 2}), kBin + 1, {3});
  Write("fix.ppf", patch);
  Write("game.bin", patched);
  ProcessResult r = Ips({"--revert", "--no-backup", P("game.bin"), P("fix.ppf")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("game.bin"), image_);
  EXPECT_TRUE(Has(r.out, "PPF 3.0 patch reverted, 2 records applied")) << r.out;
  r = Ips({"--revert", P("game.bin"), P("fix.ppf")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.err, "already the original")) << r.err;

  // An image that is neither: the record that finds other bytes than it writes is named.
  Write("game.bin", With(patched, 0x101, {7}));
  r = Ips({"--revert", P("game.bin"), P("fix.ppf")});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(Has(r.err,
                  "cannot revert: record 1 (byte 1084 of the patch) finds other bytes at "
                  "offset 0x00000101 than it writes"))
      << r.err;

  // Without undo data there is nothing to revert with.
  for (const Buf& no_undo : {PpfBuilder::V3("", 0, {}, false).Record(1, {1}).Bytes(),
                             PpfBuilder::V1("").Record(1, {1}).Bytes()}) {
    Write("fix.ppf", no_undo);
    r = Ips({"--revert", P("game.bin"), P("fix.ppf")});
    EXPECT_EQ(r.status, 64) << r.err;
    EXPECT_TRUE(Has(r.err, "--revert needs undo data, and this PPF patch carries none")) << r.err;
  }
}

// Records in several chunks of a larger image, one across the border of two: the result is
// the same as the records applied to the whole image, and --check and -o agree with it.
TEST_F(PpfRun, RecordsAcrossChunks) {
  const std::size_t mib = std::size_t{1} << 20;
  const Buf image = RandomBytes(2 * mib + 77, 3);
  const Buf across(200, 0x11);
  const Buf patch = PpfBuilder::V3("big", 0, {}, true)
                        .Record(mib - 100, across, Slice(image, mib - 100, 200))
                        .Record(2 * mib + 70, {1, 2, 3, 4, 5, 6, 7}, Slice(image, 2 * mib + 70, 7))
                        .Record(5, {9}, {image[5]})
                        .Bytes();
  const Buf expected =
      With(With(With(image, mib - 100, across), 2 * mib + 70, {1, 2, 3, 4, 5, 6, 7}), 5, {9});
  Write("game.bin", image);
  Write("fix.ppf", patch);
  ProcessResult r = Ips({"--check", P("game.bin"), P("fix.ppf")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "CRC32 " + CrcText(image) + " -> " + CrcText(expected))) << r.out;
  r = Ips({"-o", P("out.bin"), P("game.bin"), P("fix.ppf")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("out.bin"), expected);
  EXPECT_EQ(Read("game.bin"), image);
}

// The test's own reading of a little-endian number.
std::uint64_t Le(const Buf& b, std::size_t at, int size) {
  std::uint64_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
  return v;
}

// A patch made by Ips --create, read back field by field: header, flags, block, and each
// record's offset, data and undo bytes; then applied and reverted by Ips.
TEST_F(PpfRun, CreatedPatchesReadBackAndApply) {
  Buf modified = image_;
  // Gaps of unchanged bytes: 8 joins two records without undo data (cheaper than a 9-byte
  // head), 9 does not; with undo data each byte costs two, so 4 joins and 5 does not.
  modified[0x10] ^= 1;
  modified[0x19] ^= 1;  // 8 unchanged between
  modified[0x23] ^= 1;  // 9 unchanged between
  modified[0x30] ^= 1;
  modified[0x35] ^= 1;                                                      // 4 unchanged between
  for (std::size_t i = 0x1000; i < 0x1000 + 300; ++i) modified[i] ^= 0xFF;  // 255 + 45
  modified[kBin + 2] ^= 1;
  Write("a.bin", image_);
  Write("b.bin", modified);
  struct Expected {
    std::uint64_t offset;
    std::size_t length;
  };
  const struct {
    bool validate, undo;
    std::vector<Expected> records;
  } cases[] = {
      {false,
       false,
       {{0x10, 10}, {0x23, 1}, {0x30, 6}, {0x1000, 255}, {0x10FF, 45}, {kBin + 2, 1}}},
      {true,
       true,
       {{0x10, 1}, {0x19, 1}, {0x23, 1}, {0x30, 6}, {0x1000, 255}, {0x10FF, 45}, {kBin + 2, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.undo);
    std::vector<std::string> args = {"--create", "--force"};
    if (c.validate) args.push_back("--ppf-validate");
    if (c.undo) args.push_back("--ppf-undo");
    for (const char* path : {"a.bin", "b.bin", "fix.PPF"}) args.push_back(P(path));
    ProcessResult r = Ips(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "PPF 3.0 patch of ")) << r.out;
    const Buf patch = Read("fix.PPF");
    ASSERT_GE(patch.size(), 60u);
    EXPECT_EQ(std::string(patch.begin(), patch.begin() + 5), "PPF30");
    EXPECT_EQ(patch[5], 2);
    EXPECT_EQ(std::string(patch.begin() + 6, patch.begin() + 56), std::string(50, ' '));
    EXPECT_EQ(patch[56], 0);  // BIN
    EXPECT_EQ(patch[57], c.validate ? 1 : 0);
    EXPECT_EQ(patch[58], c.undo ? 1 : 0);
    std::size_t at = 60;
    if (c.validate) {
      EXPECT_EQ(Slice(patch, at, 1024), Slice(image_, kBin, 1024));
      at += 1024;
    }
    for (const Expected& e : c.records) {
      SCOPED_TRACE(e.offset);
      ASSERT_LE(at + 9, patch.size());
      EXPECT_EQ(Le(patch, at, 8), e.offset);
      ASSERT_EQ(patch[at + 8], e.length);
      at += 9;
      EXPECT_EQ(Slice(patch, at, e.length), Slice(modified, e.offset, e.length));
      at += e.length;
      if (c.undo) {
        EXPECT_EQ(Slice(patch, at, e.length), Slice(image_, e.offset, e.length));
        at += e.length;
      }
    }
    EXPECT_EQ(at, patch.size());
    r = Ips({"-o", P("out.bin"), P("a.bin"), P("fix.PPF")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("out.bin"), modified);
    if (c.undo) {
      r = Ips({"--revert", "-o", P("back.bin"), P("b.bin"), P("fix.PPF")});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(Read("back.bin"), image_);
    }
  }
}

TEST_F(PpfRun, CreateRefusesWhatPpfCannotSay) {
  Write("a.bin", image_);
  Write("longer.bin", RandomBytes(image_.size() + 1, 9));
  Write("short.bin", Buf(kBin + 1023, 0));
  Write("short2.bin", Buf(kBin + 1023, 1));
  const struct {
    std::vector<std::string> args;
    int status;
    const char* said;
  } cases[] = {
      {{"a.bin", "longer.bin", "x.ppf"}, 1, "a PPF patch cannot change a file's size"},
      {{"--ppf-validate", "short.bin", "short2.bin", "x.ppf"},
       64,
       "too few for --ppf-validate: the validation block is the 1024 bytes at offset 0x9320"},
      {{"--ppf-undo", "a.bin", "a.bin", "x.bps"}, 64, "--ppf-undo is for PPF patches"},
      {{"--ppf", "--xdelta", "a.bin", "a.bin", "x.ppf"}, 64, "name different formats"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--create"};
    for (const std::string& a : c.args) args.push_back(a.rfind("--", 0) == 0 ? a : P(a));
    const ProcessResult r = Ips(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(Has(r.err, c.said)) << r.err;
    EXPECT_FALSE(stdfs::exists(FromUtf8(P("x.ppf"))));
  }
}

}  // namespace
}  // namespace patcher::test
