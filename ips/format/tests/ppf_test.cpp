// The PPF format on byte buffers: every version's header and record kinds read back, the
// patches refused at the byte that is wrong, and records applied in the patch's order across
// the windows a disc image is read in.
#include "ips/format/ppf/ppf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ips/format/registry.h"
#include "ips/tests/parsed.h"
#include "ips/tests/patch_builder.h"

namespace patcher {
namespace {

using test::PpfBuilder;
using Buf = std::vector<std::uint8_t>;

// Copies the bytes into a string, to compare descriptions and DIZ texts.
std::string Text(Bytes b) { return std::string(b.begin(), b.end()); }

TEST(Ppf, ReadsEveryVersionsHeaderAndRecords) {
  const Buf block(1024, 0x5A);
  // The parsed patch refers into its bytes, which stay here.
  Buf bytes;
  ppf::Patch p;
  ASSERT_EQ(
      test::Into(
          ppf::Parse(bytes = PpfBuilder::V1("one").Record(0x10, {1, 2}).Run(0x20, 7, 3).Bytes()),
          p),
      std::nullopt);
  EXPECT_EQ(p.version, 1);
  // The description field is padded past its text, so only its first 4 bytes are checked.
  EXPECT_EQ(Text(p.description).substr(0, 4), "one ");
  ASSERT_EQ(p.records.size(), 2u);
  EXPECT_FALSE(p.records[0].is_run);
  EXPECT_TRUE(p.records[1].is_run);
  EXPECT_EQ(p.records[1].length, 3);
  // The run starts at 0x20 with length 3 and ends at 0x23, past the first record's end at 0x12.
  EXPECT_EQ(p.max_end, 0x23u);
  EXPECT_TRUE(p.block.empty());

  ASSERT_EQ(test::Into(ppf::Parse(bytes = PpfBuilder::V2("two", 0x123456, block)
                                              .Record(0xFFFFFFF0, {9})
                                              .Diz("hi\r\nthere")
                                              .Bytes()),
                       p),
            std::nullopt);
  EXPECT_EQ(p.version, 2);
  EXPECT_EQ(p.image_size, 0x123456u);
  EXPECT_EQ(p.block_at, ppf::kBinBlockAt);
  // The 1024-byte block starts right after the 60-byte header.
  EXPECT_EQ(p.block_pos, 60u);
  EXPECT_EQ(Buf(p.block.begin(), p.block.end()), block);
  ASSERT_EQ(p.records.size(), 1u);
  // A 32-bit offset near its top is read without loss.
  EXPECT_EQ(p.records[0].offset, 0xFFFFFFF0u);
  ASSERT_TRUE(p.diz);
  // Line breaks in the DIZ text come back unchanged.
  EXPECT_EQ(Text(*p.diz), "hi\r\nthere");

  ASSERT_EQ(test::Into(ppf::Parse(bytes = PpfBuilder::V3("three", 1, block, true)
                                              .Record(0x123456789A, {1, 2, 3}, {4, 5, 6})
                                              .Diz("")
                                              .Bytes()),
                       p),
            std::nullopt);
  EXPECT_EQ(p.version, 3);
  EXPECT_TRUE(p.gi);
  EXPECT_TRUE(p.undo);
  EXPECT_EQ(p.block_at, ppf::kGiBlockAt);
  EXPECT_EQ(p.block_pos, 60u);
  ASSERT_EQ(p.records.size(), 1u);
  // A 3.0 offset needs more than 32 bits here.
  EXPECT_EQ(p.records[0].offset, 0x123456789Au);
  // 1084 is the 60-byte header plus the 1024-byte block; the data start 9 bytes later, after an
  // 8-byte offset and a 1-byte length.
  EXPECT_EQ(p.records[0].at, 1084u);
  EXPECT_EQ(p.records[0].data_pos, 1084u + 9);
  ASSERT_TRUE(p.diz);
  EXPECT_EQ(p.diz->size(), 0u);
  // Undo data let the patch be reverted.
  EXPECT_TRUE(Reverts(Format::kPpf, AnyPatch(p)));

  // Without the block the records follow the 60-byte header; without undo data no revert.
  ASSERT_EQ(
      test::Into(ppf::Parse(bytes = PpfBuilder::V3("", 0, {}, false).Record(5, {1}).Bytes()), p),
      std::nullopt);
  EXPECT_TRUE(p.block.empty());
  EXPECT_EQ(p.records[0].at, 60u);
  EXPECT_FALSE(p.diz);
  EXPECT_FALSE(Reverts(Format::kPpf, AnyPatch(p)));
  EXPECT_EQ(DetectFormat(PpfBuilder::V1("").Bytes()), Format::kPpf);
}

TEST(Ppf, InvalidPatchesAreRefusedWhereTheyAreWrong) {
  const Buf block(1024, 0);
  Buf v3_bad_flag = PpfBuilder::V3("", 0, {}, false).Bytes();
  Buf v3_bad_type = v3_bad_flag, v3_bad_undo = v3_bad_flag;
  // Header bytes 56, 57 and 58 hold the image type, the block check flag and the undo flag, as the
  // messages below name them.
  v3_bad_type[56] = 2;
  v3_bad_flag[57] = 3;
  v3_bad_undo[58] = 0xFF;
  Buf wrong_method = PpfBuilder::V2("", 0, block).Bytes();
  // Byte 5 holds the encoding method.
  wrong_method[5] = 2;
  Buf cut_diz = PpfBuilder::V3("", 0, {}, false).Record(1, {1}).Diz("abc").Bytes();
  cut_diz[cut_diz.size() - 2] = 4;  // the length reaches one byte before the marker
  const struct {
    const char* name;
    Buf patch;
    ErrorKind kind;
    std::uint64_t offset;
    const char* what;
  } cases[] = {
      {"magic only", Buf{'P', 'P', 'F'}, ErrorKind::kCutShort, 3, "the header ends after 3 bytes"},
      {"unknown version", Buf{'P', 'P', 'F', '4', '0', 3}, ErrorKind::kBadHeader, 3,
       "PPF version \"40\" is not one Ips reads"},
      {"method of another version", wrong_method, ErrorKind::kBadHeader, 5,
       "encoding method 2 does not belong to PPF 2.0, which uses 1"},
      {"PPF 2.0 without its block", Buf(PpfBuilder::V2("", 0, Buf(100, 0)).Bytes()),
       ErrorKind::kCutShort, 160, "its header needs 1084 bytes, the file has 160"},
      {"PPF 3.0 block cut", PpfBuilder::V3("", 0, Buf(10, 0), false).Bytes(), ErrorKind::kCutShort,
       70, "its validation block needs 1024 bytes from byte 60"},
      {"image type 2", v3_bad_type, ErrorKind::kBadHeader, 56, "the image type is 2"},
      {"block check 3", v3_bad_flag, ErrorKind::kBadHeader, 57, "the block check flag is 3"},
      {"undo flag 255", v3_bad_undo, ErrorKind::kBadHeader, 58, "the undo data flag is 255"},
      {"record of 0 bytes", PpfBuilder::V2("", 0, block).Le(7, 4).Byte(0).Bytes(),
       ErrorKind::kZeroRun, 1084, "record for offset 0x00000007 has a length of 0"},
      {"run of 0", PpfBuilder::V1("").Run(9, 1, 0).Bytes(), ErrorKind::kZeroRun, 56 + 6,
       "repeats its byte 0 times"},
      {"offset cut", PpfBuilder::V3("", 0, {}, false).Le(1, 5).Bytes(), ErrorKind::kTruncatedRecord,
       60, "its offset and length need 9 bytes, 5 left"},
      {"data cut", PpfBuilder::V1("").Le(0x40, 4).Byte(3).Byte(1).Bytes(),
       ErrorKind::kTruncatedRecord, 56, "needs 3 data bytes, 1 left"},
      {"undo cut", PpfBuilder::V3("", 0, {}, true).Record(0x40, {1, 2}, {3}).Bytes(),
       ErrorKind::kTruncatedRecord, 60, "needs 2 data bytes and as many undo bytes, 3 left"},
      {"offset past 2^64", PpfBuilder::V3("", 0, {}, false).Record(~0ull - 1, {1, 2}).Bytes(),
       ErrorKind::kOutOfRange, 60, "runs past the largest offset"},
      {"DIZ length off", cut_diz, ErrorKind::kOutOfRange, cut_diz.size() - 2,
       "the FILE_ID.DIZ length 4 does not lead back to the @BEGIN_FILE_ID.DIZ marker"},
  };
  // SCOPED_TRACE names the failing case; the message is only checked to contain the expected text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ppf::Patch p;
    const auto error = test::Into(ppf::Parse(c.patch), p);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, c.kind);
    EXPECT_EQ(error->offset, c.offset);
    EXPECT_NE(error->what.find(c.what), std::string::npos) << error->what;
  }
}

// Records overlap in the patch's order and cross the windows the image is read in; the first
// record (in the order applied) that finds other bytes than it expects is the one named, even
// when a later record's mismatch lies in an earlier window.
TEST(Ppf, WindowsGiveWhatTheWholeImageGives) {
  // Each byte holds its own index, so expected bytes can be read straight off the offsets.
  Buf image(300);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i);
  const Buf patch_bytes = PpfBuilder::V3("", 0, {}, true)
                              .Record(120, {0xA1, 0xA2, 0xA3, 0xA4}, {120, 121, 122, 123})
                              .Record(122, {0xB1, 0xB2, 0xB3}, {0xA3, 0xA4, 99})  // finds 124
                              .Record(10, {0xC1}, {11})  // finds 10, not 11
                              .Bytes();
  ppf::Patch p;
  ASSERT_EQ(test::Into(ppf::Parse(patch_bytes), p), std::nullopt);
  std::optional<ppf::Mismatch> whole;
  // The mismatch is reported, but the bytes are still written: 124 becomes 0xB3.
  const Buf expected = ppf::Apply(p, image, false, &whole);
  EXPECT_EQ(Buf(expected.begin() + 120, expected.begin() + 126),
            (Buf{0xA1, 0xA2, 0xB1, 0xB2, 0xB3, 125}));
  ASSERT_TRUE(whole);
  // Record 2's mismatch at 10 lies earlier in the image, yet record 1 comes first in the order
  // applied.
  EXPECT_EQ(whole->record, 1u);
  EXPECT_EQ(whole->offset, 124u);
  // Reverting writes the undo bytes back in reverse order, so the second record's undo byte
  // at 124 is the one that stays.
  std::optional<ppf::Mismatch> back;
  // Undoing record 2 puts 11 at 10; record 1's undo bytes go back to 122..124 before record 0
  // rewrites 120..123, so 124 keeps 99.
  EXPECT_EQ(ppf::Apply(p, expected, true, &back), [&] {
    Buf b = image;
    b[10] = 11;
    b[124] = 99;
    return b;
  }());
  EXPECT_FALSE(back);

  // A window of 121 splits record 0 (120..123) and one of 123 splits record 1 (122..124); 1 and 7
  // cut every record into pieces.
  for (std::uint64_t window : {1u, 7u, 121u, 123u}) {
    SCOPED_TRACE(window);
    ppf::Cursor cursor(p);
    std::vector<std::uint32_t> which;
    Buf out = image;
    std::optional<ppf::Mismatch> first;
    for (std::uint64_t pos = 0; pos < out.size(); pos += window) {
      const std::uint64_t n = std::min<std::uint64_t>(window, out.size() - pos);
      // Fills which with the records that touch this window; the cursor is shared across all the
      // windows in order.
      cursor.Touching(pos, pos + n, which);
      auto found =
          ppf::ApplyWindow(p, which, false, pos, std::span<std::uint8_t>(out.data() + pos, n));
      // With a window of 121, record 2's mismatch is found in the first window and record 1's in
      // the second; Before keeps record 1.
      if (found && (!first || ppf::Before(*found, *first, false))) first = found;
    }
    EXPECT_EQ(out, expected);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->record, 1u);
    EXPECT_EQ(first->offset, 124u);
  }
}

}  // namespace
}  // namespace patcher
