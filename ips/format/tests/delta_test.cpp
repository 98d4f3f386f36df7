// The BPS and UPS formats: tables of small hand-built patches with the target they build or
// the error they are refused with, and the number coding both share.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ips/format/bps/bps.h"
#include "ips/format/number.h"
#include "ips/format/ups/ups.h"
#include "ips/tests/parsed.h"
#include "ips/tests/patch_builder.h"

namespace patcher {
namespace {

using test::DeltaBuilder;
using Buf = std::vector<std::uint8_t>;

// Each byte is i*7+1, wrapping at 256. Because 7 is odd, the values are all different for n up to
// 256, so a copy from the wrong offset gives different bytes.
Buf Counting(std::size_t n) {
  Buf b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return b;
}

Buf Cat(Buf a, const Buf& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// from + n must stay within b. The callers here only slice inside their buffers.
Buf Slice(const Buf& b, std::size_t from, std::size_t n) {
  return Buf(b.begin() + from, b.begin() + from + n);
}

// The values sit on both sides of the sizes where the encoding gains a byte. One byte reaches 127,
// and two bytes reach 127 + 128 * 128 = 16511. The list also includes the largest 64-bit values.
// Each value must decode back to itself and use up all its bytes.
TEST(Number, EveryValueHasOneFormThatRoundTrips) {
  for (std::uint64_t v :
       {0ull, 1ull, 127ull, 128ull, 129ull, 16511ull, 16512ull, 1ull << 32, ~0ull >> 1, ~0ull}) {
    Buf b;
    EncodeNumber(v, b);
    std::uint64_t pos = 0, got = 0;
    ASSERT_TRUE(DecodeNumber(b, pos, b.size(), got)) << v;
    EXPECT_EQ(got, v);
    EXPECT_EQ(pos, b.size());
  }
  // 128 is [0x00, 0x80], not [0x80 | 0x00 ...]: one more byte adds the place value.
  Buf b;
  EncodeNumber(128, b);
  EXPECT_EQ(b, (Buf{0x00, 0x80}));
  std::uint64_t pos = 0, v = 0;
  // None of the nine bytes has the top bit set that marks a number's last byte, so decoding runs
  // out of input.
  const Buf endless(9, 0x00);
  EXPECT_FALSE(DecodeNumber(endless, pos, endless.size(), v));  // no last byte
  // Ten 0x7F bytes before the final 0x80 hold more than 64 bits of value.
  Buf huge(10, 0x7F);
  huge.push_back(0x80);
  pos = 0;
  EXPECT_FALSE(DecodeNumber(huge, pos, huge.size(), v));  // beyond 64 bits
}

// A case sets target when the patch is valid, or error when it must be refused.
struct BpsCase {
  const char* name;
  Buf patch;
  std::optional<Buf> target;
  std::optional<ErrorKind> error;
};

void PrintTo(const BpsCase& c, std::ostream* os) { *os << c.name; }

// The one source for every BPS case. Its 32 bytes match the source size each builder declares.
const Buf kSource = Counting(32);

std::vector<BpsCase> BpsCases() {
  std::vector<BpsCase> c;
  // Valid cases are finished against the real source and target, so their checksums match.
  auto ok = [&](const char* name, const DeltaBuilder& b, const Buf& target) {
    c.push_back({name, b.Finish(kSource, target), target, std::nullopt});
  };
  auto bad = [&](const char* name, const Buf& patch, ErrorKind kind) {
    c.push_back({name, patch, std::nullopt, kind});
  };
  const Buf abc = {'a', 'b', 'c'};
  ok("source read", DeltaBuilder::Bps(32, 32).SourceRead(32), kSource);
  ok("source read of a part, then target read",
     DeltaBuilder::Bps(32, 7).SourceRead(4).TargetRead(abc), Cat(Slice(kSource, 0, 4), abc));
  ok("metadata is skipped", DeltaBuilder::Bps(32, 3, "<x/>").TargetRead(abc), abc);
  ok("source copy forward, then backward",
     DeltaBuilder::Bps(32, 8).SourceCopy(4, 20).SourceCopy(4, -24),
     Cat(Slice(kSource, 20, 4), Slice(kSource, 0, 4)));
  // In the action number, the low two bits give the action (2 is a source copy) and the rest give
  // the length minus one, here 1, so 2 bytes. The offset number 1 has its sign bit set with a
  // magnitude of 0, so the copy starts at the source's start.
  ok("source copy with the offset -0", DeltaBuilder::Bps(32, 2).Number(1 << 2 | 2).Number(1),
     Slice(kSource, 0, 2));
  // The copy reads bytes it has just written, so 6 bytes copied from 0 repeat "abc".
  ok("target copy that overlaps what it writes repeats a pattern",
     DeltaBuilder::Bps(32, 9).TargetRead(abc).TargetCopy(6, 0),
     Buf{'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c'});
  ok("target copy of one byte, run-length style",
     DeltaBuilder::Bps(32, 5).TargetRead({9}).TargetCopy(4, 0), Buf(5, 9));
  ok("target copy backward after moving forward",
     DeltaBuilder::Bps(32, 8).TargetRead({1, 2, 3, 4}).TargetCopy(2, 2).TargetCopy(2, -4),
     Buf{1, 2, 3, 4, 3, 4, 1, 2});
  ok("empty target", DeltaBuilder::Bps(32, 0), Buf{});

  const Buf good = DeltaBuilder::Bps(32, 3).TargetRead(abc).Finish(kSource, abc);
  // Byte 0 lies in the magic and byte 6 in the header. The last 12 bytes are the source, target
  // and patch CRC32s, and the chosen positions hit each of them.
  for (std::size_t byte :
       {std::size_t{0}, std::size_t{6}, good.size() - 12, good.size() - 8, good.size() - 1}) {
    Buf damaged = good;
    damaged[byte] ^= 0x10;
    // The header too is covered, but a damaged header is no longer BPS at all.
    bad("one byte damaged: the patch's own CRC32 is wrong", damaged,
        byte == 0 ? ErrorKind::kBadHeader : ErrorKind::kBadChecksum);
  }
  // Ten bytes are fewer than the 12 the three CRC32s take.
  bad("patch shorter than its checksums", Slice(good, 0, 10), ErrorKind::kCutShort);
  bad("patch cut before its end: checksum wrong", Slice(good, 0, good.size() - 1),
      ErrorKind::kBadChecksum);
  bad("number without its last byte", DeltaBuilder::Bps(32, 3).Raw({0x00}).Finish(kSource, abc),
      ErrorKind::kCutShort);
  bad("number too large", DeltaBuilder::Bps(32, 3).Raw(Cat(Buf(10, 0x7F), {0x80})).Finish(0, 0),
      ErrorKind::kBadNumber);
  // The metadata length 5 is followed by no bytes.
  bad("metadata past the end",
      DeltaBuilder::Header("BPS1").Number(0).Number(0).Number(5).Finish(0, 0),
      ErrorKind::kCutShort);
  // The action asks for a 9-byte target read, but only 3 bytes follow before the checksums.
  bad("target read past the checksums",
      DeltaBuilder::Bps(32, 9).Number((9 - 1) << 2 | 1).Raw(abc).Finish(0, 0),
      ErrorKind::kCutShort);
  bad("action writes past the target size", DeltaBuilder::Bps(32, 2).TargetRead(abc).Finish(0, 0),
      ErrorKind::kOutOfRange);
  bad("actions end before the target size", DeltaBuilder::Bps(32, 4).TargetRead(abc).Finish(0, 0),
      ErrorKind::kOutOfRange);
  bad("source read past the source size", DeltaBuilder::Bps(2, 3).SourceRead(3).Finish(0, 0),
      ErrorKind::kOutOfRange);
  bad("source copy past the source size", DeltaBuilder::Bps(32, 4).SourceCopy(4, 30).Finish(0, 0),
      ErrorKind::kOutOfRange);
  bad("source copy before the source's start",
      DeltaBuilder::Bps(32, 4).SourceCopy(4, -1).Finish(0, 0), ErrorKind::kOutOfRange);
  // At output position 3, a copy from 3 would read bytes that are not yet written.
  bad("target copy from a byte not written yet",
      DeltaBuilder::Bps(32, 6).TargetRead(abc).TargetCopy(3, 3).Finish(0, 0),
      ErrorKind::kOutOfRange);
  bad("target copy as the first action", DeltaBuilder::Bps(32, 1).TargetCopy(1, 0).Finish(0, 0),
      ErrorKind::kOutOfRange);
  return c;
}

class BpsTable : public testing::TestWithParam<BpsCase> {};

// Checks that Parse and the ParseHeader-then-CheckAndApply path give the same verdict. On failure
// they must agree on the error kind and offset; on success, on the built target and the action
// count. Then Apply on the parsed patch must rebuild the target.
TEST_P(BpsTable, ParsesAndApplies) {
  const BpsCase& c = GetParam();
  bps::Patch patch;
  std::optional<FormatError> error = test::Into(bps::Parse(c.patch), patch);
  // The header alone, then the actions checked as the target is built: the same verdict.
  bps::Patch fused;
  std::optional<FormatError> fused_error = test::Into(bps::ParseHeader(c.patch), fused);
  // The output is sized from the header only when the header parsed. Otherwise CheckAndApply is
  // not run and the header error stands.
  Buf built(fused_error ? 0 : fused.target_size);
  if (!fused_error) fused_error = test::ErrorOf(bps::CheckAndApply(fused, kSource, built));
  ASSERT_EQ(fused_error.has_value(), error.has_value());
  if (error) {
    EXPECT_EQ(fused_error->kind, error->kind);
    EXPECT_EQ(fused_error->offset, error->offset);
  } else {
    EXPECT_EQ(built, *c.target);
    EXPECT_EQ(fused.action_count, patch.action_count);
  }
  if (c.error) {
    ASSERT_TRUE(error.has_value()) << "accepted an invalid patch";
    EXPECT_EQ(ErrorKindName(error->kind), std::string(ErrorKindName(*c.error))) << error->what;
    // Each error's offset must point inside the patch, or at its end.
    EXPECT_LE(error->offset, c.patch.size());
    EXPECT_FALSE(error->what.empty());
    return;
  }
  ASSERT_FALSE(error.has_value()) << error->what;
  EXPECT_EQ(patch.source_size, kSource.size());
  EXPECT_EQ(patch.target_size, c.target->size());
  EXPECT_EQ(patch.source_crc, Crc32(0, kSource));
  EXPECT_EQ(patch.target_crc, Crc32(0, *c.target));
  Buf target;
  error = test::Into(bps::Apply(patch, kSource), target);
  ASSERT_FALSE(error.has_value()) << error->what;
  EXPECT_EQ(target, *c.target);
}

// Test names may hold only letters, digits and underscores. The index prefix keeps repeated names,
// such as the damaged-byte cases, apart.
std::string CaseName(const char* name, std::size_t index) {
  std::string s;
  for (const char* p = name; *p; ++p) s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return std::to_string(index) + "_" + s;
}

INSTANTIATE_TEST_SUITE_P(Table, BpsTable, testing::ValuesIn(BpsCases()),
                         [](const auto& info) { return CaseName(info.param.name, info.index); });

// The copy reads source bytes 28..31, so a 30-byte ROM runs out at byte 28 and the error must name
// that byte.
TEST(Bps, ApplyRefusesToReadPastAShorterRom) {
  const Buf target = Slice(kSource, 28, 4);
  bps::Patch patch;
  const Buf bytes = DeltaBuilder::Bps(32, 4).SourceCopy(4, 28).Finish(kSource, target);
  ASSERT_FALSE(test::Into(bps::Parse(bytes), patch).has_value());
  Buf out;
  auto error = test::Into(bps::Apply(patch, Slice(kSource, 0, 30)), out);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind, ErrorKind::kReadsPastRom);
  EXPECT_NE(error->what.find("source byte 28"), std::string::npos) << error->what;
  // A longer ROM is read where the patch says.
  ASSERT_FALSE(test::Into(bps::Apply(patch, Cat(kSource, {1, 2})), out).has_value());
  EXPECT_EQ(out, target);
  EXPECT_EQ(patch.action_count, 1u);
}

TEST(Bps, CheckAndApplyNamesAFaultOfThePatchBeforeAShortRom) {
  // The first action reads past a 30-byte ROM; the second, past the patch's own source.
  const Buf bytes = DeltaBuilder::Bps(32, 8).SourceRead(4).SourceCopy(4, 30).Finish(0, 0);
  bps::Patch patch;
  ASSERT_FALSE(test::Into(bps::ParseHeader(bytes), patch).has_value());
  Buf out(8);
  // The second action's offset reaches past the 32-byte source. This patch fault must be reported
  // ahead of the 2-byte ROM being too short.
  auto error = test::ErrorOf(bps::CheckAndApply(patch, Slice(kSource, 0, 2), out));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind, ErrorKind::kOutOfRange) << error->what;
  // Without that fault, the short ROM is what is wrong.
  const Buf fine = DeltaBuilder::Bps(32, 8).SourceRead(4).SourceCopy(4, 20).Finish(0, 0);
  ASSERT_FALSE(test::Into(bps::ParseHeader(fine), patch).has_value());
  error = test::ErrorOf(bps::CheckAndApply(patch, Slice(kSource, 0, 2), out));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind, ErrorKind::kReadsPastRom) << error->what;
}

struct UpsCase {
  const char* name;
  Buf input;
  Buf patch;
  std::optional<Buf> output;
  std::optional<ErrorKind> error;
};

void PrintTo(const UpsCase& c, std::ostream* os) { *os << c.name; }

std::vector<UpsCase> UpsCases() {
  std::vector<UpsCase> c;
  const Buf in = Counting(16);
  auto ok = [&](const char* name, const Buf& input, const DeltaBuilder& b, const Buf& output) {
    c.push_back({name, input, b.Finish(input, output), output, std::nullopt});
  };
  auto bad = [&](const char* name, const Buf& patch, ErrorKind kind) {
    c.push_back({name, in, patch, std::nullopt, kind});
  };
  Buf changed = in;
  // Hunk offsets are skips from the end of the last hunk, past its ending zero. The first hunk
  // changes bytes 2 and 3 and ends at 4, so the next position is 5, and a skip of 5 reaches byte
  // 10.
  changed[2] ^= 0x0F, changed[3] ^= 0xF0, changed[10] ^= 1;
  ok("two hunks", in, DeltaBuilder::Ups(16, 16).Hunk(2, {0x0F, 0xF0}).Hunk(5, {1}), changed);
  ok("no hunks", in, DeltaBuilder::Ups(16, 16), in);
  Buf longer = Cat(in, {0, 0, 5, 0});
  // The input reads as 4 zero bytes past its end. A skip of 18 lands on byte 18, which becomes 5.
  ok("output longer: the input reads as zeros past its end", in,
     DeltaBuilder::Ups(16, 20).Hunk(18, {5}), longer);
  // The bytes past the output's end are kept in the patch, XORed with zeros, so that the
  // patch also turns the output back into the input.
  ok("output shorter: cut", in,
     DeltaBuilder::Ups(16, 4)
         .Hunk(1, {static_cast<std::uint8_t>(in[1] ^ 9)})
         .Hunk(1, Slice(in, 4, 12)),
     Buf{in[0], 9, in[2], in[3]});
  // The hunk's ending zero would fall at byte 16, past both 16-byte files. It must still be
  // accepted.
  ok("last byte changed: the ending zero lies past both files", in,
     DeltaBuilder::Ups(16, 16).Hunk(15, {0x80}), [&] {
       Buf b = in;
       b[15] ^= 0x80;
       return b;
     }());

  // A valid patch to be damaged byte by byte below.
  const Buf good = DeltaBuilder::Ups(16, 16).Hunk(2, {1}).Finish(in, in);
  // Byte 5 lies before the checksums. The later positions hit each of the three trailing CRC32s.
  for (std::size_t byte : {std::size_t{5}, good.size() - 12, good.size() - 8, good.size() - 2}) {
    Buf damaged = good;
    damaged[byte] ^= 0x10;
    bad("one byte damaged: the patch's own CRC32 is wrong", damaged, ErrorKind::kBadChecksum);
  }
  bad("patch shorter than its checksums", Slice(good, 0, 12), ErrorKind::kCutShort);
  bad("hunk without its ending zero", DeltaBuilder::Ups(16, 16).Number(2).Raw({1, 2}).Finish(0, 0),
      ErrorKind::kCutShort);
  // A skip of 17 starts the hunk past the end of both 16-byte files.
  bad("hunk past the end of both files", DeltaBuilder::Ups(16, 16).Hunk(17, {}).Finish(0, 0),
      ErrorKind::kOutOfRange);
  // The second XOR byte would change byte 16, which neither file has.
  bad("changed byte past the end of both files",
      DeltaBuilder::Ups(16, 16).Hunk(15, {1, 1}).Finish(0, 0), ErrorKind::kOutOfRange);
  bad("offset too large", DeltaBuilder::Ups(16, 16).Raw(Cat(Buf(10, 0x7F), {0x80})).Finish(0, 0),
      ErrorKind::kBadNumber);
  return c;
}

class UpsTable : public testing::TestWithParam<UpsCase> {};

TEST_P(UpsTable, ParsesAppliesAndReverts) {
  const UpsCase& c = GetParam();
  ups::Patch patch;
  std::optional<FormatError> error = test::Into(ups::Parse(c.patch), patch);
  if (c.error) {
    ASSERT_TRUE(error.has_value()) << "accepted an invalid patch";
    EXPECT_EQ(ErrorKindName(error->kind), std::string(ErrorKindName(*c.error))) << error->what;
    EXPECT_LE(error->offset, c.patch.size());
    return;
  }
  ASSERT_FALSE(error.has_value()) << error->what;
  EXPECT_EQ(patch.input_crc, Crc32(0, c.input));
  EXPECT_EQ(patch.output_crc, Crc32(0, *c.output));
  // The same patch must turn the input into the output, and with revert the output back into the
  // input.
  EXPECT_EQ(ups::Apply(patch, c.input, false), *c.output);
  EXPECT_EQ(ups::Apply(patch, *c.output, true), c.input);
}

INSTANTIATE_TEST_SUITE_P(Table, UpsTable, testing::ValuesIn(UpsCases()),
                         [](const auto& info) { return CaseName(info.param.name, info.index); });

}  // namespace
}  // namespace patcher
