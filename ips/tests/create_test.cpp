// Making patches: every patch made is applied again and must give MODIFIED byte for byte; IPS
// patches are as small as an exhaustive search over the same records finds; BPS patches
// find moved and repeated blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ips/format/bps/bps.h"
#include "ips/format/bps/make.h"
#include "ips/format/crc32.h"
#include "ips/format/ips/ebp.h"
#include "ips/format/ips/ips.h"
#include "ips/format/ips/make.h"
#include "ips/format/ups/ups.h"
#include "ips/tests/parsed.h"
#include "ips/tests/tool_fixtures.h"

namespace patcher {
namespace {

using Buf = std::vector<std::uint8_t>;

constexpr std::uint64_t kEofOffset = 0x454F46;

Buf Random(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Buf b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

Buf With(Buf b, std::size_t at, const Buf& bytes) {
  if (b.size() < at + bytes.size()) b.resize(at + bytes.size(), 0);
  std::copy(bytes.begin(), bytes.end(), b.begin() + at);
  return b;
}

Buf Concat(std::initializer_list<Buf> parts) {
  Buf out;
  for (const Buf& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Buf ApplyBps(const Buf& patch, const Buf& original) {
  bps::Patch parsed;
  const auto error = test::Into(bps::Parse(patch), parsed);
  EXPECT_FALSE(error) << error->what;
  if (error) return {};
  EXPECT_EQ(parsed.source_crc, Crc32(0, original));
  Buf out;
  const auto apply_error = test::Into(bps::Apply(parsed, original), out);
  EXPECT_FALSE(apply_error) << apply_error->what;
  EXPECT_EQ(parsed.target_crc, Crc32(0, out));
  return out;
}

Buf ApplyIps(const Buf& patch, const Buf& original) {
  ips::Patch parsed;
  const auto error = test::Into(ips::Parse(patch), parsed);
  EXPECT_FALSE(error) << error->what;
  if (error) return {};
  for (const ips::Record& r : parsed.records) EXPECT_NE(r.offset, kEofOffset);
  return ips::Apply(parsed, original);
}

// Makes both patches of a pair and applies them again.
void RoundTrip(const Buf& original, const Buf& modified, const std::string& name) {
  SCOPED_TRACE(name);
  IpsCreated ips;
  const auto ips_error = test::Into(CreateIps(original, modified), ips);
  ASSERT_FALSE(ips_error) << ips_error->what;
  EXPECT_TRUE(ApplyIps(ips.patch, original) == modified);

  BpsCreated bps;
  const auto bps_error = test::Into(CreateBps(original, modified, {}), bps);
  ASSERT_FALSE(bps_error) << *bps_error;
  EXPECT_TRUE(ApplyBps(bps.patch, original) == modified);
}

struct Pair {
  const char* name;
  Buf original, modified;
};

std::vector<Pair> Pairs() {
  const Buf base = Random(120000, 1);
  Buf runs = base;
  std::fill(runs.begin() + 100, runs.begin() + 30000, 0xFF);              // one long run
  std::fill(runs.begin() + 30000, runs.begin() + 30100, 0x00);            // a short one beside it
  std::fill(runs.begin() + 40000, runs.begin() + 40000 + 0x10005, 0x11);  // past 0xFFFF
  Buf scattered = base;
  for (std::size_t i = 5; i < scattered.size(); i += 13) scattered[i] ^= 0x5A;
  Buf moved =
      Concat({Buf(base.begin() + 50000, base.end()), Buf(base.begin(), base.begin() + 50000)});
  // Zeros written over [50000, 62000), of which the original already has [60000, 62000):
  // a run copied from just behind goes on past the middle of the file into bytes that
  // stand still.
  Buf run_past_middle_original = With(base, 60000, Buf(2000, 0));
  Buf run_past_middle = With(base, 50000, Buf(12000, 0));
  Buf eof(kEofOffset + 64, 0);
  // Large enough for the searches' table of two-byte prefixes. Its last byte, 0x80, sorts
  // just after every suffix that begins 0x7F 0xFF: the inserted bytes search right there.
  Buf large = Random((1 << 20) + 5000, 14);
  large.back() = 0x80;
  Buf large_modified = Concat({Buf(large.begin() + 700000, large.end()),
                               Buf(40, 0x7F),
                               {0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x01},
                               Buf(large.begin(), large.begin() + 700000)});
  return {
      {"identical", base, base},
      {"both empty", {}, {}},
      {"empty original", {}, Random(1000, 2)},
      {"emptied", base, {}},
      {"grown with data", base, Concat({base, Random(3000, 3)})},
      {"grown with zeros", base, Concat({base, Buf(5000, 0)})},
      {"grown with zeros between data", base,
       Concat({base, Buf(40, 0), {7}, Buf(300, 0), {9, 9}, Buf(20, 0)})},
      {"shrunk", base, Buf(base.begin(), base.begin() + 1234)},
      {"shrunk and changed", base, With(Buf(base.begin(), base.begin() + 50000), 10, {1, 2})},
      {"both ends", base, With(With(base, 0, {0xAB}), base.size() - 1, {0xCD})},
      {"one byte at 0x454F46", eof, With(eof, kEofOffset, {1})},
      {"bytes around 0x454F46", eof, With(eof, kEofOffset - 3, {1, 0, 0, 0, 0, 2, 3})},
      {"long runs", base, runs},
      {"runs back to the original", runs, base},
      {"scattered bytes", base, scattered},
      {"moved block", base, moved},
      {"run past the middle", run_past_middle_original, run_past_middle},
      {"random", Random(5000, 4), Random(7000, 5)},
      {"large, blocks swapped", large, large_modified},
  };
}

TEST(Create, RoundTripsGiveModifiedExactly) {
  for (const Pair& p : Pairs()) RoundTrip(p.original, p.modified, p.name);
}

TEST(Create, IdenticalFilesGiveEmptyPatches) {
  const Buf rom = Random(1000, 6);
  IpsCreated ips;
  ASSERT_FALSE(test::Into(CreateIps(rom, rom), ips));
  EXPECT_EQ(ips.patch, Buf({'P', 'A', 'T', 'C', 'H', 'E', 'O', 'F'}));
  EXPECT_EQ(ips.records, 0u);
  BpsCreated bps;
  ASSERT_FALSE(test::Into(CreateBps(rom, rom, {}), bps));
  EXPECT_EQ(bps.actions, 1u);  // one SourceRead
}

// The smallest patch over the same records, by trying every record at every place: the
// patch bytes for MODIFIED's positions [lo, hi), where every byte that must be written lies.
std::uint64_t ExhaustiveIpsSize(const Buf& o, const Buf& m, std::uint64_t lo, std::uint64_t hi) {
  auto must = [&](std::uint64_t i) {
    if (i < o.size()) return m[i] != o[i];
    return m[i] != 0 || i + 1 == m.size();
  };
  auto valid = [](std::uint64_t i) { return i <= 0xFFFFFF && i != kEofOffset; };
  constexpr std::uint64_t kInf = ~std::uint64_t{0} / 2;
  std::vector<std::uint64_t> cost(hi - lo + 1, kInf);
  cost[0] = 0;
  for (std::uint64_t j = lo + 1; j <= hi; ++j) {
    std::uint64_t best = must(j - 1) ? kInf : cost[j - 1 - lo];
    bool uniform = true;
    for (std::uint64_t i = j; i-- > lo && j - i <= 0xFFFF;) {
      uniform = uniform && m[i] == m[j - 1];
      if (!valid(i) || cost[i - lo] == kInf) continue;
      best = std::min(best, cost[i - lo] + 5 + (j - i));
      if (uniform) best = std::min(best, cost[i - lo] + 8);
    }
    cost[j - lo] = best;
  }
  return 5 + 3 + (m.size() < o.size() ? 3 : 0) + cost[hi - lo];
}

// Small pairs with what makes record choice hard: changes close together and far apart, runs
// of one value across unchanged bytes, growth and shrinking.
Buf Edited(const Buf& base, std::mt19937& rng) {
  Buf m = base;
  const int edits = 1 + rng() % 12;
  for (int e = 0; e < edits && !m.empty(); ++e) {
    const std::size_t at = rng() % m.size();
    const std::size_t len = std::min<std::size_t>(m.size() - at, 1 + rng() % 40);
    switch (rng() % 4) {
      case 0:  // new bytes
        for (std::size_t k = 0; k < len; ++k) m[at + k] = static_cast<std::uint8_t>(rng());
        break;
      case 1:  // a run
        std::fill_n(m.begin() + at, len, static_cast<std::uint8_t>(rng() % 3));
        break;
      case 2:  // single bytes here and there
        for (std::size_t k = 0; k < len; k += 1 + rng() % 9) m[at + k] ^= 1 + rng() % 255;
        break;
      default:  // bytes taken back to the original
        std::copy_n(base.begin() + at, len, m.begin() + at);
    }
  }
  switch (rng() % 4) {
    case 0:
      m.resize(m.size() + rng() % 60, static_cast<std::uint8_t>(rng() % 2 ? 0 : rng()));
      break;
    case 1:
      m.resize(rng() % (m.size() + 1));
      break;
  }
  return m;
}

Buf LowEntropy(std::size_t n, std::mt19937& rng) {
  Buf b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() % 4 : 0);
  return b;
}

TEST(CreateIps, AsSmallAsExhaustiveSearch) {
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    const Buf o = LowEntropy(1 + rng() % 300, rng);
    const Buf m = Edited(o, rng);
    IpsCreated made;
    ASSERT_FALSE(test::Into(CreateIps(o, m), made));
    ASSERT_EQ(made.patch.size(), ExhaustiveIpsSize(o, m, 0, m.size())) << "round " << round;
    ASSERT_TRUE(ApplyIps(made.patch, o) == m) << "round " << round;
  }
}

TEST(CreateIps, AsSmallAsExhaustiveSearchAroundEof) {
  std::mt19937 rng(8);
  const Buf o(kEofOffset + 100, 0);
  for (int round = 0; round < 40; ++round) {
    Buf m = o;
    for (int k = 0; k < 6; ++k)
      m[kEofOffset - 20 + rng() % 60] = static_cast<std::uint8_t>(rng() % 3);
    m[kEofOffset] = 1 + rng() % 2;
    IpsCreated made;
    ASSERT_FALSE(test::Into(CreateIps(o, m), made));
    EXPECT_EQ(made.patch.size(), ExhaustiveIpsSize(o, m, kEofOffset - 30, m.size()));
    ASSERT_TRUE(ApplyIps(made.patch, o) == m);
  }
}

TEST(CreateIps, ChoosesRecordsByCost) {
  const Buf o(100, 0);
  struct Case {
    const char* name;
    Buf m;
    std::size_t records;
    std::size_t size;
  } cases[] = {
      // Two changes 4 bytes apart: one record (5 + 6) beats two (6 + 6).
      {"near changes merge", With(With(o, 10, {1}), 15, {1}), 1, 8 + 11},
      // 6 bytes apart: two records (12) beat one (13).
      {"far changes stay apart", With(With(o, 10, {1}), 17, {1}), 2, 8 + 12},
      // A run of 9 equal bytes: a run record (8) beats data (14).
      {"run record", With(o, 20, Buf(9, 7)), 1, 8 + 8},
      // 3 equal bytes: data (8) beats a run record (8 ties; data first).
      {"short run as data", With(o, 20, Buf(3, 7)), 1, 8 + 8},
  };
  for (const Case& c : cases) {
    IpsCreated made;
    ASSERT_FALSE(test::Into(CreateIps(o, c.m), made));
    EXPECT_EQ(made.records, c.records) << c.name;
    EXPECT_EQ(made.patch.size(), c.size) << c.name;
  }
}

TEST(CreateIps, ReachesTheLastWritableByteAndNoFurther) {
  const std::uint64_t last = kIpsUnreachable - 1;  // 0x100FFFD
  const Buf o(last + 1, 0);
  const Buf at_last = With(o, last, {1});
  RoundTrip(o, at_last, "last writable byte");
  RoundTrip(o, With(With(o, 0x1000000, {1}), last, {2}), "two bytes past 16 MiB");

  IpsCreated made;
  const auto changed =
      test::Into(CreateIps(Buf(last + 2, 0), With(Buf(last + 2, 0), last + 1, {1})), made);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->kind, IpsCreateErrorKind::kOutOfReach);
  EXPECT_EQ(changed->offset, kIpsUnreachable);
  EXPECT_NE(changed->what.find("BPS"), std::string::npos);
  EXPECT_NE(changed->what.find("differs at byte 16842750 (0x100FFFE)"), std::string::npos)
      << changed->what;

  // Appended bytes were not changed, even less so a zero: the text says the file grew.
  const auto grown = test::Into(CreateIps(o, Buf(last + 2, 0)), made);
  ASSERT_TRUE(grown);
  EXPECT_EQ(grown->kind, IpsCreateErrorKind::kOutOfReach);
  EXPECT_EQ(grown->what.find("differs"), std::string::npos) << grown->what;
  EXPECT_NE(grown->what.find("is 1 byte longer than the original and runs to byte 16842750"),
            std::string::npos)
      << grown->what;
  const auto grown_more = test::Into(CreateIps(Buf(100, 0), Buf(last + 3, 7)), made);
  ASSERT_TRUE(grown_more);
  EXPECT_NE(grown_more->what.find("is 16842652 bytes longer"), std::string::npos)
      << grown_more->what;

  const auto shrunk = test::Into(CreateIps(Buf(0x1000001, 0), Buf(0x1000000, 0)), made);
  ASSERT_TRUE(shrunk);
  EXPECT_EQ(shrunk->kind, IpsCreateErrorKind::kFinalSizeTooLarge);
  EXPECT_FALSE(test::Into(CreateIps(Buf(0x1000001, 0), Buf(0xFFFFFF, 0)), made));
}

TEST(CreateBps, CopiesMovedAndRepeatedBlocks) {
  const Buf base = Random(1 << 16, 9);
  const Buf block = Random(4096, 10);
  struct Case {
    const char* name;
    Buf modified;
    std::size_t at_most;  // patch bytes
  } cases[] = {
      {"moved",
       Concat({Buf(base.begin() + 40000, base.end()), Buf(base.begin(), base.begin() + 40000)}),
       64},
      {"inserted",
       Concat({Buf(base.begin(), base.begin() + 30000), Buf(100, 0x42),
               Buf(base.begin() + 30000, base.end())}),
       64},
      {"new block repeated", Concat({base, block, block, block}), 4096 + 64},
      {"long run", Concat({base, Buf(100000, 0xFF)}), 64},
  };
  for (const Case& c : cases) {
    BpsCreated made;
    ASSERT_FALSE(test::Into(CreateBps(base, c.modified, {}), made));
    EXPECT_LE(made.patch.size(), c.at_most) << c.name;
    EXPECT_TRUE(ApplyBps(made.patch, base) == c.modified) << c.name;
  }
}

// The same edit repeated at a fixed distance is written once and then copied from what is
// already written, one copy overlapping its own output to the end of the repeats.
TEST(CreateBps, RepeatedEditsCostOneCopy) {
  Buf zeros_set(16 << 20, 0);
  for (std::size_t i = 0; i < zeros_set.size(); i += 4096) zeros_set[i] = 0xFF;
  const Buf block = Random(4096, 30);
  auto repeated = [](const Buf& unit, std::size_t times) {
    Buf out;
    for (std::size_t k = 0; k < times; ++k) out.insert(out.end(), unit.begin(), unit.end());
    return out;
  };
  const Buf record = Random(16, 31);
  // Every 1000 bytes, over an odd size, so the repeats do not line up with its middle.
  Buf period_1000((1 << 20) + 123, 0);
  for (std::size_t i = 7; i < period_1000.size(); i += 1000) period_1000[i] = 1;
  struct Case {
    const char* name;
    Buf original, modified;
  } cases[] = {
      // The two pairs of bench/create (zeros-4k, blocks-4k).
      {"16 MiB of zeros, a byte set every 4 KiB", Buf(16 << 20, 0), zeros_set},
      {"4 MiB of one 4 KiB block, byte 100 inverted in each", repeated(block, 1024),
       repeated(With(block, 100, {static_cast<std::uint8_t>(~block[100])}), 1024)},
      {"two edits in each block", repeated(block, 256),
       repeated(With(With(block, 17, {0}), 4095, {1}), 256)},
      {"16-byte records, one byte changed in each", repeated(record, 65536),
       repeated(With(record, 3, {0x80}), 65536)},
      {"zeros, a byte set every 1000", Buf(period_1000.size(), 0), period_1000},
  };
  for (const Case& c : cases) {
    BpsCreated made;
    ASSERT_FALSE(test::Into(CreateBps(c.original, c.modified, {}), made));
    EXPECT_LE(made.patch.size(), 100u) << c.name;
    EXPECT_TRUE(ApplyBps(made.patch, c.original) == c.modified) << c.name;
  }
}

TEST(CreateBps, CarriesMetadata) {
  const std::string text = "<?xml version=\"1.0\"?><patch/>";
  const Buf meta(text.begin(), text.end());
  BpsCreated made;
  ASSERT_FALSE(test::Into(CreateBps(Random(100, 11), Random(100, 12), meta), made));
  // "BPS1", three one-byte sizes (100, 100, the metadata's), then the metadata itself.
  ASSERT_GT(made.patch.size(), 7 + meta.size());
  EXPECT_EQ(made.patch[6], 0x80 | meta.size());
  EXPECT_TRUE(std::equal(meta.begin(), meta.end(), made.patch.begin() + 7));
}

// Random pairs of every kind: made, applied, compared.
TEST(Create, PropertyRandomPairsRoundTrip) {
  std::mt19937 rng(13);
  for (int round = 0; round < 300; ++round) {
    const std::size_t n = rng() % 3 == 0 ? rng() % 64 : rng() % 20000;
    Buf o = rng() % 2 ? Random(n, rng()) : LowEntropy(n, rng);
    Buf m = Edited(o, rng);
    if (rng() % 3 == 0 && !m.empty()) {  // a block moved or repeated
      const std::size_t a = rng() % m.size(), len = rng() % (m.size() - a + 1);
      const Buf block(m.begin() + a, m.begin() + a + len);
      m.insert(m.begin() + rng() % (m.size() + 1), block.begin(), block.end());
    }
    RoundTrip(o, m, "round " + std::to_string(round));
    if (HasFatalFailure()) return;
  }
}

// The real program: Ips --create writes the patch, Ips applies it to a copy.
using CreateCli = test::IpsTest;

TEST_F(CreateCli, RoundTripsThroughTheProgram) {
  for (const Pair& pair : Pairs()) {
    SCOPED_TRACE(pair.name);
    Write("original.bin", pair.original);
    Write("modified.bin", pair.modified);
    for (const char* patch : {"made.ips", "made.bps", "made.ups"}) {
      test::ProcessResult made =
          Ips({"--create", "--force", P("original.bin"), P("modified.bin"), P(patch)});
      ASSERT_EQ(made.status, 0) << made.err;
      const bool identical = pair.original == pair.modified;
      EXPECT_EQ(made.err.find("identical") != std::string::npos, identical) << made.err;
      test::ProcessResult applied = Ips({"-o", P("out.bin"), P("original.bin"), P(patch)});
      ASSERT_EQ(applied.status, 0) << applied.err;
      EXPECT_TRUE(Read("out.bin") == pair.modified) << patch;
      std::remove(P("out.bin").c_str());
    }
  }
}

TEST_F(CreateCli, ReportsFormatSizeCountAndCrcs) {
  const Buf o = Random(4096, 20);
  Write("a.sfc", o);
  Write("b.sfc", With(o, 100, {1, 2, 3}));
  test::ProcessResult r = Ips({"--create", P("a.sfc"), P("b.sfc"), P("fix.IPS")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("IPS patch of 16 bytes, 1 record;"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("CRC32 " + test::CrcText(o) + " -> "), std::string::npos) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);

  r = Ips({"--create", P("a.sfc"), P("b.sfc"), P("fix.bps")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("BPS patch of "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" actions;"), std::string::npos) << r.out;
  EXPECT_EQ(Read("fix.bps")[0], 'B');

  // An option names the format whatever the extension.
  r = Ips({"--create", "--bps", P("a.sfc"), P("b.sfc"), P("fix.dat")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("fix.dat")[0], 'B');
}

TEST_F(CreateCli, ReplacesAnExistingPatchOnlyWithForce) {
  Write("a.bin", Random(100, 21));
  Write("b.bin", Random(100, 22));
  Write("fix.ips", {'o', 'l', 'd'});
  test::ProcessResult r = Ips({"--create", P("a.bin"), P("b.bin"), P("fix.ips")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
  EXPECT_EQ(Read("fix.ips"), Buf({'o', 'l', 'd'}));
  r = Ips({"--create", "--force", P("a.bin"), P("b.bin"), P("fix.ips")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("fix.ips")[0], 'P');
  EXPECT_EQ(Names(), (std::set<std::string>{"a.bin", "b.bin", "fix.ips"}));  // no backup, no temp
}

TEST_F(CreateCli, RefusesWhatItCannotDo) {
  Write("a.bin", Random(100, 23));
  Write("b.bin", Random(100, 24));
  Write("meta.xml", {'<', 'm', '/', '>'});
  const std::vector<std::vector<std::string>> usage = {
      {"--create", P("a.bin"), P("b.bin"), P("fix.txt")},  // no format
      {"--create", "--ips", "--bps", P("a.bin"), P("b.bin"), P("fix.ips")},
      {"--create", "--metadata", P("meta.xml"), P("a.bin"), P("b.bin"), P("fix.ips")},
      {"--create", P("a.bin"), P("b.bin")},
      {"--create", "--bogus", P("a.bin"), P("b.bin"), P("fix.ips")},
  };
  for (const auto& args : usage) {
    test::ProcessResult r = Ips(args);
    EXPECT_EQ(r.status, 64) << args.back() << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_EQ(Read("a.bin"), Random(100, 23));

  // Past IPS's reach: a clear error that suggests BPS, and no patch.
  Write("big.bin", Buf(kIpsUnreachable + 1, 0));
  Write("big-changed.bin", With(Buf(kIpsUnreachable + 1, 0), kIpsUnreachable, {1}));
  test::ProcessResult r = Ips({"--create", P("big.bin"), P("big-changed.bin"), P("big.ips")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("BPS"), std::string::npos) << r.err;
  EXPECT_FALSE(Exists("big.ips"));
  r = Ips({"--create", P("big.bin"), P("big-changed.bin"), P("big.bps")});
  EXPECT_EQ(r.status, 0) << r.err;
}

// A patch written over a file it is made from would destroy it: refused whatever the name
// or link PATCH reaches it by, before anything is written, naming both.
TEST_F(CreateCli, RefusesPatchThatIsAnInput) {
  const Buf a = Random(100, 27), b = Random(100, 28), meta = {'<', 'm', '/', '>'};
  Write("a.bin", a);
  Write("b.bin", b);
  Write("notes.xml", meta);
  test::stdfs::create_directory(test::FromUtf8(P("sub")));
  test::stdfs::create_hard_link(test::FromUtf8(P("notes.xml")), test::FromUtf8(P("hard.bps")));
  struct Case {
    std::string patch, input, role;
  };
  std::vector<Case> cases = {
      {P("a.bin"), P("a.bin"), "the original"},
      {P("sub/../b.bin"), P("b.bin"), "the modified file"},
      {P("notes.xml"), P("notes.xml"), "the metadata file"},
      {P("hard.bps"), P("notes.xml"), "the metadata file"},
  };
#ifndef _WIN32
  test::stdfs::create_symlink("a.bin", test::FromUtf8(P("link.bps")));
  cases.push_back({P("link.bps"), P("a.bin"), "the original"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patch);
    test::ProcessResult r = Ips({"--create", "--force", "--bps", "--metadata", P("notes.xml"),
                                 P("a.bin"), P("b.bin"), c.patch});
    EXPECT_EQ(r.status, 64) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("Ips: " + c.patch + ": PATCH is the same file as " + c.role + " " +
                         c.input + ";"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(Read("a.bin"), a);
  EXPECT_EQ(Read("b.bin"), b);
  EXPECT_EQ(Read("notes.xml"), meta);
}

TEST_F(CreateCli, PutsMetadataIntoBps) {
  const std::string text = "<?xml version=\"1.0\"?><patch title=\"fix\"/>";
  Write("a.bin", Random(100, 25));
  Write("b.bin", Random(120, 26));
  Write("meta.xml", Buf(text.begin(), text.end()));
  test::ProcessResult r =
      Ips({"--create", "--metadata", P("meta.xml"), P("a.bin"), P("b.bin"), P("fix.bps")});
  ASSERT_EQ(r.status, 0) << r.err;
  bps::Patch parsed;
  const Buf patch = Read("fix.bps");
  ASSERT_FALSE(test::Into(bps::Parse(patch), parsed));
  EXPECT_EQ(std::string(parsed.metadata.begin(), parsed.metadata.end()), text);
}

// A UPS patch read back field by field: both sizes and CRC32s, one hunk a changed stretch,
// and it turns MODIFIED back with --revert.
TEST_F(CreateCli, MakesUpsThatWorksBothWays) {
  const Buf o = Random(5000, 30);
  Buf m = With(o, 10, {0x01, 0x02, 0x03});
  m[4000] ^= 0xFF;
  m.insert(m.end(), {'e', 'n', 'd'});
  Write("a.gba", o);
  Write("b.gba", m);
  test::ProcessResult r = Ips({"--create", P("a.gba"), P("b.gba"), P("fix.ups")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("UPS patch of "), std::string::npos) << r.out;
  ups::Patch parsed;
  const Buf patch = Read("fix.ups");
  ASSERT_FALSE(test::Into(ups::Parse(patch), parsed));
  EXPECT_EQ(parsed.input_size, o.size());
  EXPECT_EQ(parsed.output_size, m.size());
  EXPECT_EQ(parsed.input_crc, Crc32(0, o));
  EXPECT_EQ(parsed.output_crc, Crc32(0, m));
  EXPECT_EQ(parsed.hunk_count, 3u);  // byte 10 onwards, byte 4000, the added end

  Write("rom.gba", m);
  r = Ips({"--revert", "--no-backup", P("rom.gba"), P("fix.ups")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("rom.gba"), o);
}

// An EBP patch is an IPS patch with the metadata's JSON object after "EOF": written compactly
// and read back, shown escaped on one line when applied; refused where the format cannot
// carry it.
TEST_F(CreateCli, MakesEbpWithItsJsonObject) {
  const Buf o = Random(3000, 31);
  const Buf m = With(o, 100, {9, 9, 9});
  Write("a.sfc", o);
  Write("b.sfc", m);
  const std::string json = "{ \"title\": \"Fix\\nit \\u00e9\", \"author\": \"Me\", \"x\": [1] }";
  Write("meta.json", Buf(json.begin(), json.end()));
  test::ProcessResult r =
      Ips({"--create", "--metadata", P("meta.json"), P("a.sfc"), P("b.sfc"), P("fix.ebp")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("EBP patch of "), std::string::npos) << r.out;
  const Buf patch = Read("fix.ebp");
  ips::Patch parsed;
  ASSERT_FALSE(test::Into(ips::Parse(patch), parsed));
  ASSERT_TRUE(parsed.json_pos.has_value());
  EXPECT_EQ(parsed.records.size(), 1u);
  const Bytes tail = Bytes(patch).subspan(*parsed.json_pos);
  EXPECT_EQ(std::string(tail.begin(), tail.end()),
            "{\"author\":\"Me\",\"title\":\"Fix\\nit \\u00e9\",\"x\":[1]}");
  ebp::Metadata metadata;
  ASSERT_FALSE(test::Into(ebp::ReadMetadata(tail, *parsed.json_pos), metadata));
  EXPECT_EQ(metadata.title, "Fix\nit \xC3\xA9");
  EXPECT_EQ(metadata.author, "Me");

  r = Ips({"--no-backup", P("a.sfc"), P("fix.ebp")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("a.sfc"), m);
  EXPECT_NE(r.out.find("EBP patch \"Fix\\x0Ait \xC3\xA9\" by \"Me\", 1 record applied"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;

  // Metadata that is not an object, or too short to be told from IPS's final size; a file
  // made shorter, whose final size has no place beside the object; no metadata at all.
  Write("a.sfc", o);
  const struct {
    const char* json;
    const char* modified;
    int status;
    const char* said;
  } refused[] = {
      {"[1, 2]", "b.sfc", 64, "not a JSON object"},
      {"{\"a\": ", "b.sfc", 64, "not valid JSON"},
      {"{ }", "b.sfc", 64, "too short to be told from a 3-byte final size"},
      {"{\"a\":1}", "short.sfc", 1, "an EBP patch cannot cut a file"},
      {nullptr, "b.sfc", 64, "give it with --metadata FILE"},
  };
  Write("short.sfc", Buf(o.begin(), o.begin() + 1000));
  for (const auto& c : refused) {
    SCOPED_TRACE(c.said);
    std::vector<std::string> args = {"--create", "--ebp", "--force"};
    if (c.json) {
      Write("m.json", Buf(c.json, c.json + std::char_traits<char>::length(c.json)));
      args.insert(args.end(), {"--metadata", P("m.json")});
    }
    args.insert(args.end(), {P("a.sfc"), P(c.modified), P("bad.ebp")});
    r = Ips(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_FALSE(Exists("bad.ebp"));
  }

  // An object after "EOF" that does not read as JSON: warned of, the records applied.
  Buf broken = patch;
  broken.resize(*parsed.json_pos);
  for (char c : std::string("{\"title\": oops}")) broken.push_back(static_cast<std::uint8_t>(c));
  Write("broken.ebp", broken);
  r = Ips({"--no-backup", P("a.sfc"), P("broken.ebp")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("byte " + std::to_string(*parsed.json_pos) +
                       ": the metadata after the end marker is not a valid JSON object; ignored"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Read("a.sfc"), m);
}

}  // namespace
}  // namespace patcher
