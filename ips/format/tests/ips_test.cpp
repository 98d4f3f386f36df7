// The IPS format: a table of valid and invalid patches with their expected output bytes or
// error kind, each applied both by the reference applier and by the in-place one.
#include "ips/format/ips/ips.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ips/format/crc32.h"
#include "ips/tests/parsed.h"
#include "ips/tests/patch_builder.h"

namespace patcher::ips {
namespace {

using test::PatchBuilder;
using Buf = std::vector<std::uint8_t>;

// Gives n bytes all equal to v, for runs and the zeros added past a ROM's end.
Buf Filled(std::size_t n, std::uint8_t v) { return Buf(n, v); }
// Gives bytes that differ from their neighbours, so a write at the wrong place shows: byte i is
// the low 8 bits of i*7+1, for example 1, 8, 15, and at i=37 the value 260 wraps to 4.
Buf Counting(std::size_t n) {
  Buf b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return b;
}

// The in-place applier as the command line uses it: over buffers of the ROM's bytes (zeros
// past its end) as long as the records reach, then cut or extended to the output size. The
// buffer is applied in two windows split a third of the way in, as the command line holds the
// ROM and what records write past its end apart, so records that cross the split are cut.
Buf ApplyInPlace(const Patch& patch, const Buf& rom, bool& changed) {
  // Starts from the ROM, so bytes no record touches keep their values.
  Buf out = rom;
  // Grows the buffer to the records' furthest end, with zeros, so records past the ROM's end have
  // room; for example a record at 20 of 2 bytes on a 16-byte ROM makes it 22 bytes.
  if (out.size() < patch.max_end) out.resize(patch.max_end, 0);
  // With no growth a 16-byte ROM splits at 5, giving windows [0,5) and [5,16); each record must
  // land in whichever window holds its bytes.
  const std::size_t split = out.size() / 3;
  // The second argument is the window's position in the whole output, so records are placed
  // relative to it.
  const bool first = ApplyRecords(patch, 0, std::span<std::uint8_t>(out).first(split));
  // The second window's call stands left of ||, so it always runs; written the other way round, a
  // change in the first window would skip the second window entirely.
  changed = ApplyRecords(patch, split, std::span<std::uint8_t>(out).subspan(split)) || first;
  // OutputSize decides the final length from the patch and the ROM's size, cutting or
  // zero-extending what the records left.
  out.resize(OutputSize(patch, rom.size()), 0);
  return out;
}

// One row of the table; the ok and bad helpers below fill it, and ParsesAndApplies checks it.
struct Case {
  const char* name;
  Buf patch;
  Buf rom;
  // Exactly one of these two:
  std::optional<Buf> expected;     // the output bytes
  std::optional<ErrorKind> error;  // the error kind
  // Byte position in the patch where the error is reported, checked against FormatError::offset.
  std::uint64_t error_offset = 0;  // and where it is
  // Compared with BytesCutFromRecords; 0 unless a final size falls below bytes the records wrote.
  std::uint64_t cut = 0;           // bytes of records cut by the final size
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Writes bytes over b from position at, growing b with zeros first; for example WithBytes(rom16,
// 20, {4, 4}) gives 22 bytes, with bytes 16 to 19 zero.
Buf WithBytes(Buf b, std::size_t at, const Buf& bytes) {
  if (b.size() < at + bytes.size()) b.resize(at + bytes.size(), 0);
  std::copy(bytes.begin(), bytes.end(), b.begin() + at);
  return b;
}

std::vector<Case> Cases() {
  std::vector<Case> c;
  const Buf rom16 = Counting(16);
  // Records a valid case; the builder's bytes are copied into the Case.
  auto ok = [&](const char* name, const PatchBuilder& p, const Buf& rom, const Buf& out,
                std::uint64_t cut = 0) {
    c.push_back(Case{name, p.Bytes(), rom, out, std::nullopt, 0, cut});
  };
  // Records an invalid case; the ROM is always rom16, as parsing fails before any apply.
  auto bad = [&](const char* name, const Buf& p, ErrorKind kind, std::uint64_t at) {
    c.push_back(Case{name, p, rom16, std::nullopt, kind, at});
  };

  // Valid patches.
  ok("no records", PatchBuilder().Eof(), rom16, rom16);
  ok("one record", PatchBuilder().Record(2, {0xAA, 0xBB}).Eof(), rom16,
     WithBytes(rom16, 2, {0xAA, 0xBB}));
  ok("run", PatchBuilder().Run(4, 5, 0x33).Eof(), rom16, WithBytes(rom16, 4, Filled(5, 0x33)));
  ok("record at offset 0", PatchBuilder().Record(0, {9}).Eof(), rom16, WithBytes(rom16, 0, {9}));
  // Traced: 1s go to 2..5, 2s to 4..6, then the run puts 7 at 3 and 4, leaving 1,7,7,2,2 at 2..6.
  ok("overlap: the later record wins",
     PatchBuilder().Record(2, {1, 1, 1, 1}).Record(4, {2, 2, 2}).Run(3, 2, 7).Eof(), rom16,
     WithBytes(rom16, 2, {1, 7, 7, 2, 2}));
  ok("out-of-order records", PatchBuilder().Record(10, {5}).Record(1, {6}).Record(5, {7}).Eof(),
     rom16, WithBytes(WithBytes(WithBytes(rom16, 10, {5}), 1, {6}), 5, {7}));
  ok("record ending at the ROM's end", PatchBuilder().Record(14, {8, 9}).Eof(), rom16,
     WithBytes(rom16, 14, {8, 9}));
  // The output is 22 bytes; bytes 16 to 19 were never in the ROM and read as zero.
  ok("record past the end: zeros fill the gap", PatchBuilder().Record(20, {4, 4}).Eof(), rom16,
     WithBytes(rom16, 20, {4, 4}));
  ok("run past the end", PatchBuilder().Run(15, 3, 0xEE).Eof(), rom16,
     WithBytes(rom16, 15, Filled(3, 0xEE)));
  // An empty ROM grows to 8 bytes, the end of the run at 6 with length 2.
  ok("growth from an empty file", PatchBuilder().Record(3, {1, 2}).Run(6, 2, 9).Eof(), Buf{},
     Buf{0, 0, 0, 1, 2, 0, 9, 9});
  ok("an empty file stays empty", PatchBuilder().Eof(), Buf{}, Buf{});
  // 0xFFFFFF is the largest 3-byte offset; the output reaches 0x1000003 bytes.
  ok("maximum offset 0xFFFFFF, record running past 16 MiB",
     PatchBuilder().Record(0xFFFFFF, {1, 2, 3, 4}).Eof(), rom16,
     WithBytes(rom16, 0xFFFFFF, {1, 2, 3, 4}));
  // 0xFFFF is the largest 2-byte run count.
  ok("longest run past 16 MiB", PatchBuilder().Run(0xFFFFFF, 0xFFFF, 0x5A).Eof(), Buf{},
     WithBytes(Buf{}, 0xFFFFFF, Filled(0xFFFF, 0x5A)));
  ok("longest record", PatchBuilder().Record(1, Counting(0xFFFF)).Eof(), rom16,
     WithBytes(rom16, 1, Counting(0xFFFF)));
  // The run covers 0xFFFF0 to 0x10000F, straddling 0x100000 and ending exactly at the ROM's end.
  ok("record across a 1 MiB chunk border", PatchBuilder().Run(0xFFFF0, 0x20, 1).Eof(),
     Counting(0x100010), WithBytes(Counting(0x100010), 0xFFFF0, Filled(0x20, 1)));
  // One below the offset that the later case reads as the end marker, so it still parses as a
  // record.
  ok("offset 0x454F45 just below the end marker", PatchBuilder().Record(0x454F45, {1}).Eof(), Buf{},
     WithBytes(Buf{}, 0x454F45, {1}));
  ok("final size cuts the ROM", PatchBuilder().Record(1, {3}).Eof().FinalSize(4), rom16,
     Buf{rom16[0], 3, rom16[2], rom16[3]});
  ok("final size extends the ROM with zeros", PatchBuilder().Eof().FinalSize(20), rom16,
     WithBytes(rom16, 16, Filled(4, 0)));
  ok("final size equal to the ROM's", PatchBuilder().Record(0, {1}).Eof().FinalSize(16), rom16,
     WithBytes(rom16, 0, {1}));
  ok("final size 0 empties the file", PatchBuilder().Eof().FinalSize(0), rom16, Buf{});
  // The record ends at 19, and the final size 24 adds 5 more zeros after it.
  ok("final size beyond the records' growth", PatchBuilder().Record(18, {1}).Eof().FinalSize(24),
     rom16, WithBytes(WithBytes(rom16, 18, {1}), 19, Filled(5, 0)));
  // Records write bytes 12 to 23 and the final size is 14, so the 10 positions 14 to 23 are cut,
  // and only the record's first two bytes survive at 12 and 13.
  ok("final size cuts bytes the patch wrote (warned, applied)",
     PatchBuilder().Record(12, {1, 2, 3, 4, 5, 6}).Run(14, 10, 9).Eof().FinalSize(14), rom16,
     WithBytes(Buf(rom16.begin(), rom16.begin() + 14), 12, {1, 2}), /*cut=*/10);

  // Invalid patches.
  bad("empty file", Buf{}, ErrorKind::kEmpty, 0);
  // Only three header bytes exist, so the error lies at 3, the end of the data.
  bad("header cut short", PatchBuilder::Headerless().Raw("PAT").Bytes(), ErrorKind::kBadHeader, 3);
  bad("wrong header", PatchBuilder::Headerless().Raw("PATCX").Eof().Bytes(), ErrorKind::kBadHeader,
      0);
  bad("lower-case header", PatchBuilder::Headerless().Raw("patch").Eof().Bytes(),
      ErrorKind::kBadHeader, 0);
  bad("BPS patch given as IPS", PatchBuilder::Headerless().Raw("BPS1").Byte(0x80).Bytes(),
      ErrorKind::kBadHeader, 0);
  bad("PPF patch given as IPS", PatchBuilder::Headerless().Raw("PPF30").Byte(2).Bytes(),
      ErrorKind::kBadHeader, 0);
  bad("VCDIFF patch", Buf{0xD6, 0xC3, 0xC4, 0x00, 0x00}, ErrorKind::kBadHeader, 0);
  // Leading blanks before the doctype do not stop the page from being recognised.
  bad("saved web page", PatchBuilder::Headerless().Raw("\r\n  <!DOCTYPE html><html>").Bytes(),
      ErrorKind::kOtherFormat, 0);
  bad("saved web page without doctype",
      PatchBuilder::Headerless().Raw("\xEF\xBB\xBF<HTML><head>").Bytes(), ErrorKind::kOtherFormat,
      0);
  // Offset 5 is just past the 5-byte header.
  bad("header only: EOF missing", PatchBuilder().Bytes(), ErrorKind::kMissingEof, 5);
  bad("EOF cut short", PatchBuilder().Raw("EO").Bytes(), ErrorKind::kMissingEof, 5);
  // 5 header bytes, then 3 offset bytes, 2 length bytes and 2 data bytes, reach 12.
  bad("EOF missing after a record", PatchBuilder().Record(1, {1, 2}).Bytes(),
      ErrorKind::kMissingEof, 12);
  // A record header needs 3 offset bytes and 2 length bytes; only 4 follow, so the error points at
  // the record's start.
  bad("record header cut short", PatchBuilder().Be24(1).Byte(0).Bytes(),
      ErrorKind::kTruncatedRecord, 5);
  // The first record takes bytes 5 to 10, so the second starts at 11 and asks for 200 bytes with 3
  // left.
  bad("record data cut short",
      PatchBuilder().Record(1, {1}).Be24(0x10).Be16(200).Raw("abc").Bytes(),
      ErrorKind::kTruncatedRecord, 11);
  // Length 0 marks a run, whose count is present but whose value byte is missing.
  bad("run cut short", PatchBuilder().Be24(1).Be16(0).Be16(4).Bytes(), ErrorKind::kTruncatedRecord,
      5);
  bad("run of length 0", PatchBuilder().Run(1, 0, 5).Eof().Bytes(), ErrorKind::kZeroRun, 5);
  // Trailing bytes start at 8, after the 5-byte header and the 3-byte end marker.
  bad("1 byte after EOF", PatchBuilder().Eof().Byte(0).Bytes(), ErrorKind::kTrailingBytes, 8);
  bad("2 bytes after EOF", PatchBuilder().Eof().Be16(1).Bytes(), ErrorKind::kTrailingBytes, 8);
  // Exactly three bytes after the marker would be a final size; one, two or four are not.
  bad("4 bytes after EOF", PatchBuilder().Eof().Be24(1).Byte(0).Bytes(), ErrorKind::kTrailingBytes,
      8);
  bad("a second EOF after the first", PatchBuilder().Eof().Eof().Eof().Bytes(),
      ErrorKind::kTrailingBytes, 8);
  // The 3-byte offset is read as the end marker at 5, leaving the length, the data and the real
  // marker as 7 trailing bytes, which is not 3.
  bad("offset 0x454F46 reads as EOF: the record's data are trailing bytes",
      PatchBuilder().Record(0x454F46, {1, 2}).Eof().Bytes(), ErrorKind::kTrailingBytes, 8);
  // The JSON object must run to the file's end to be skipped; the " x" after it makes it trailing
  // bytes.
  bad("JSON after EOF that does not end the file", PatchBuilder().Eof().Raw("{\"a\": 1} x").Bytes(),
      ErrorKind::kTrailingBytes, 8);
  bad("final size and JSON after EOF", PatchBuilder().Eof().FinalSize(4).Raw("{}").Bytes(),
      ErrorKind::kTrailingBytes, 8);

  // Three bytes after "EOF" are the final size even when they read as a tiny JSON object.
  ok("final size that reads \"{ }\"", PatchBuilder().Record(1, {5}).Eof().Raw("{ }"), rom16,
     WithBytes(WithBytes(rom16, 1, {5}), 16, Filled(0x7B207D - 16, 0)));
  // The three bytes are taken big-endian as 0x7B787D, so the ROM grows with zeros to that size.
  ok("final size that reads \"{x}\"", PatchBuilder().Eof().Raw("{x}"), rom16,
     WithBytes(rom16, 16, Filled(0x7B787D - 16, 0)));
  // 5 header bytes and the 4-byte "EEOF" end at 9; IPS32 takes no final size, so the three bytes
  // are trailing.
  bad("IPS32: three bytes that read \"{ }\" are no JSON object either",
      PatchBuilder::Headerless().Raw("IPS32EEOF{ }").Bytes(), ErrorKind::kTrailingBytes, 9);

  // Metadata that some tools append after "EOF" is ignored.
  ok("JSON object after EOF", PatchBuilder().Record(1, {5}).Eof().Raw("{\"title\": \"x\"}\n"),
     rom16, WithBytes(rom16, 1, {5}));

  // IPS32: 4-byte offsets, "EEOF".
  auto ips32 = [] { return PatchBuilder::Headerless().Raw("IPS32"); };
  // Each record's offset is 4 bytes, built as Be24 followed by one Byte; 2 then gets "ab" and 9
  // gets a run of three 7s.
  ok("IPS32 records and runs",
     ips32().Be24(0).Byte(2).Be16(2).Raw("ab").Be24(0).Byte(9).Be16(0).Be16(3).Byte(7).Raw("EEOF"),
     rom16, WithBytes(WithBytes(rom16, 2, {'a', 'b'}), 9, Filled(3, 7)));
  // The two Be16 calls form the 4-byte offset 0x01000001, past the 24-bit range of plain IPS.
  ok("IPS32 offset past 16 MiB", ips32().Be16(0x0100).Be16(0x0001).Be16(1).Byte(4).Raw("EEOF"),
     Buf{}, WithBytes(Buf{}, 0x1000001, {4}));
  // Three end-marker bytes where IPS32 needs four count as a missing end, at the first record
  // position 5.
  bad("IPS32 without EEOF", ips32().Raw("EOF").Bytes(), ErrorKind::kMissingEof, 5);
  bad("IPS32 with a final size", ips32().Raw("EEOF").Be24(4).Bytes(), ErrorKind::kTrailingBytes, 9);
  return c;
}

class FormatCase : public testing::TestWithParam<Case> {};

TEST_P(FormatCase, ParsesAndApplies) {
  const Case& c = GetParam();
  Patch patch;
  // test::Into moves Parse's result into patch and hands back the error, if there is one.
  std::optional<FormatError> error = test::Into(Parse(c.patch), patch);
  if (c.error) {
    ASSERT_TRUE(error.has_value()) << "accepted an invalid patch";
    // Kinds are compared as their names, so a mismatch prints readable kinds rather than numbers.
    EXPECT_EQ(ErrorKindName(error->kind), std::string(ErrorKindName(*c.error))) << error->what;
    EXPECT_EQ(error->offset, c.error_offset) << error->what;
    EXPECT_FALSE(error->what.empty());
    return;
  }
  // error->what is only evaluated when the assertion fails, that is, when an error exists.
  ASSERT_FALSE(error.has_value()) << error->what;
  const Buf out = Apply(patch, c.rom);
  EXPECT_EQ(out.size(), c.expected->size());
  EXPECT_TRUE(out == *c.expected) << "reference applier differs";
  EXPECT_EQ(OutputSize(patch, c.rom.size()), c.expected->size());
  bool changed = false;
  EXPECT_TRUE(ApplyInPlace(patch, c.rom, changed) == *c.expected) << "in-place applier differs";
  // The ROM as both windows saw it, grown to the records' end, is the base for judging whether any
  // byte changed.
  Buf common = c.rom;
  common.resize(std::max(c.rom.size(), patch.max_end), 0);
  Patch records_only = patch;
  // Without the final size, Apply shows only the records' effect, matching what ApplyRecords
  // reports; a record that writes the bytes already there leaves changed false.
  records_only.final_size.reset();
  EXPECT_EQ(changed, Apply(records_only, common) != common) << "whether a record changed a byte";
  EXPECT_EQ(BytesCutFromRecords(patch), c.cut);
}

// Test names may hold only letters, digits and underscores, so every other character becomes '_';
// the index prefix keeps two names distinct even when they map to the same text.
std::string CaseName(const testing::TestParamInfo<Case>& info) {
  std::string s;
  for (const char* p = info.param.name; *p; ++p) {
    s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  }
  return std::to_string(info.index) + "_" + s;
}

INSTANTIATE_TEST_SUITE_P(Table, FormatCase, testing::ValuesIn(Cases()), CaseName);

TEST(FormatMessages, RecordCutShortSaysWhatIsMissing) {
  Patch patch;
  auto error = test::Into(
      Parse(PatchBuilder().Be24(0x1234).Be16(200).Raw(std::string(17, 'x')).Bytes()), patch);
  ASSERT_TRUE(error.has_value());
  // The offset is printed as six hex digits, and the message gives both the needed and the
  // remaining byte counts.
  EXPECT_EQ(error->what, "record for offset 0x001234 cut short: needs 200 data bytes, 17 left");
}

TEST(FormatMessages, OtherFormatsAreNamed) {
  Patch patch;
  // Lower-case "doctype" is recognised as well as the upper-case one in the table.
  auto error = test::Into(Parse(PatchBuilder::Headerless().Raw("<!doctype html>").Bytes()), patch);
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->what.find("web page"), std::string::npos) << error->what;
  error = test::Into(Parse(PatchBuilder::Headerless().Raw("Hello").Bytes()), patch);
  ASSERT_TRUE(error.has_value());
  // Every format Ips reads is named, not IPS alone.
  EXPECT_EQ(error->what,
            "not a patch Ips reads (IPS, IPS32, BPS, UPS, xdelta, APS, RUP, BDF, PMSR, PPF, DPS): "
            "it starts with \"Hello\"");
}

// Offsets are relative to the patch's bytes, which the parsed patch views rather than copies, so
// the builder must outlive it.
TEST(FormatRecords, RefersIntoThePatchBuffer) {
  Patch patch;
  PatchBuilder b;
  b.Record(7, {1, 2, 3}).Run(9, 300, 4).Eof().FinalSize(400);
  ASSERT_FALSE(test::Into(Parse(b.Bytes()), patch).has_value());
  ASSERT_EQ(patch.records.size(), 2u);
  EXPECT_EQ(patch.records[0].offset, 7u);
  // 10 is 5 header bytes, then 3 offset bytes and 2 length bytes.
  EXPECT_EQ(patch.records[0].data_pos, 10u);
  EXPECT_EQ(patch.records[0].length, 3u);
  EXPECT_EQ(patch.records[1].is_run, 1);
  EXPECT_EQ(patch.records[1].length, 300u);
  EXPECT_EQ(patch.records[1].value, 4);
  EXPECT_EQ(patch.final_size, 400u);
  // The run covers 9 to 308 and ends at 309; the final size of 400 does not change max_end.
  EXPECT_EQ(patch.max_end, 309u);
  EXPECT_EQ(patch.bytes.data(), b.Bytes().data());
}

// The CRC-32 check value of "123456789" is 0xCBF43926.
TEST(Crc32, KnownValues) {
  const std::string s = "123456789";
  Bytes b(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  EXPECT_EQ(Crc32(0, b), 0xCBF43926u);
  EXPECT_EQ(Crc32(0, {}), 0u);
  // Passing an earlier CRC as the first argument continues it over more bytes.
  EXPECT_EQ(Crc32(Crc32(0, b.first(4)), b.subspan(4)), 0xCBF43926u);
  // Combine joins two separate CRCs; the last argument is the second part's length, 9-4=5.
  EXPECT_EQ(Crc32Combine(Crc32(0, b.first(4)), Crc32(0, b.subspan(4)), 5), 0xCBF43926u);
  const Buf big = Counting(3 << 20);
  const std::uint32_t whole = Crc32(0, big);
  // Cuts at the start, at 1, at a MiB and 3 before the end of the 3 MiB buffer, so each half is
  // empty, tiny or large.
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{1} << 20, big.size() - 3}) {
    Bytes all(big);
    EXPECT_EQ(Crc32Combine(Crc32(0, all.first(cut)), Crc32(0, all.subspan(cut)), big.size() - cut),
              whole)
        << cut;
  }
}

// The fast method (where the processor has one) against the plain bitwise definition, over
// every length and start that could trip its block handling.
TEST(Crc32, MatchesTheBitwiseDefinition) {
  // The reflected polynomial 0xEDB88320 is processed one bit at a time, starting from all ones and
  // inverting at the end.
  auto bitwise = [](Bytes b) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::uint8_t x : b) {
      c ^= x;
      for (int i = 0; i < 8; ++i) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
  };
  const Buf data = Counting(5000);
  // Starts that are not multiples of 8, and lengths of 0 to 299, give every leftover size around a
  // block.
  for (std::size_t start : {0, 1, 3, 8, 15}) {
    for (std::size_t len = 0; len < 300; ++len) {
      Bytes b = Bytes(data).subspan(start, len);
      ASSERT_EQ(Crc32(0, b), bitwise(b)) << start << " " << len;
    }
  }
  Bytes all(data);
  EXPECT_EQ(Crc32(0, all), bitwise(all));
  // Continuing from the CRC of the first 1000 bytes must give the same result as one pass.
  EXPECT_EQ(Crc32(Crc32(0, all.first(1000)), all.subspan(1000)), bitwise(all));
}

}  // namespace
}  // namespace patcher::ips
