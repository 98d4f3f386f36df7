// PMSR patches applied by the real Ips to a stand-in for the one ROM they are for: a file of
// that ROM's size whose last four bytes are chosen to give it that ROM's CRC32.
#include "ips/format/pmsr/pmsr.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "ips/format/crc32.h"
#include "ips/tests/test_files.h"
#include "ips/tests/tool_fixtures.h"

namespace patcher::test {
namespace {

// The four bytes that, put at the end of `data` in place of its last four, give it the CRC32
// `want`. CRC32 is affine in the message's bits, so the bytes solve 32 linear equations over
// GF(2): column b is what flipping bit b of the last four bytes does to the CRC32.
void ForceCrc(Buf& data, std::uint32_t want) {
  const std::size_t at = data.size() - 4;
  std::fill(data.begin() + static_cast<std::ptrdiff_t>(at), data.end(), 0);
  const std::uint32_t base = Crc32(0, data);
  const std::array<std::uint8_t, 4> zeros = {0, 0, 0, 0};
  const std::uint32_t zeros_crc = Crc32(0, zeros);
  // Rows of the augmented system: column bits, then the bit of the solution's right side.
  std::array<std::uint64_t, 32> rows{};
  for (int b = 0; b < 32; ++b) {
    std::array<std::uint8_t, 4> flipped = zeros;
    flipped[b / 8] = static_cast<std::uint8_t>(1u << (b % 8));
    const std::uint32_t column = Crc32(0, flipped) ^ zeros_crc;
    for (int r = 0; r < 32; ++r) rows[r] |= std::uint64_t{(column >> r) & 1} << b;
  }
  const std::uint32_t target = want ^ base;
  for (int r = 0; r < 32; ++r) rows[r] |= std::uint64_t{(target >> r) & 1} << 32;
  for (int col = 0, row = 0; col < 32; ++col, ++row) {
    int pivot = row;
    while (!(rows[pivot] >> col & 1)) ++pivot;  // the columns are independent
    std::swap(rows[row], rows[pivot]);
    for (int r = 0; r < 32; ++r) {
      if (r != row && (rows[r] >> col & 1)) rows[r] ^= rows[row];
    }
  }
  for (int b = 0; b < 32; ++b) {
    if (rows[b] >> 32 & 1) data[at + b / 8] |= static_cast<std::uint8_t>(1u << (b % 8));
  }
}

struct Chunk {
  std::uint32_t offset;
  Buf data;
};

void PutBe32(Buf& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

Buf MakePmsr(const std::vector<Chunk>& chunks, std::uint32_t count) {
  Buf p = {'P', 'M', 'S', 'R'};
  PutBe32(p, count);
  for (const Chunk& c : chunks) {
    PutBe32(p, c.offset);
    PutBe32(p, static_cast<std::uint32_t>(c.data.size()));
    p.insert(p.end(), c.data.begin(), c.data.end());
  }
  return p;
}

Buf MakePmsr(const std::vector<Chunk>& chunks) {
  return MakePmsr(chunks, static_cast<std::uint32_t>(chunks.size()));
}

class Pmsr : public ToolFixtureTest {
 protected:
  static void SetUpTestSuite() {
    rom_ = new Buf(RandomBytes(pmsr::kRomSize, 64));
    ForceCrc(*rom_, pmsr::kRomCrc);
  }
  static void TearDownTestSuite() { delete rom_; }
  static Buf* rom_;
};
Buf* Pmsr::rom_ = nullptr;

TEST_F(Pmsr, ChunksWriteOverTheRomAndPastItsEnd) {
  ASSERT_EQ(Crc32(0, *rom_), pmsr::kRomCrc);
  Write("pm.z64", *rom_);
  const Buf big = RandomBytes(70000, 65);  // more than one IPS record can hold
  Write("mod.mod", MakePmsr({{0x1000, {1, 2, 3}},
                             {0x20000, big},
                             {0x1001, {9}},
                             {static_cast<std::uint32_t>(pmsr::kRomSize) + 10, {7, 7}}}));
  const ProcessResult r = Ips({P("pm.z64"), P("mod.mod")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "PMSR patch (a Star Rod mod), 4 chunks applied")) << r.out;
  Buf want = *rom_;
  want[0x1000] = 1;
  want[0x1001] = 9;  // a later chunk over an earlier one
  want[0x1002] = 3;
  std::copy(big.begin(), big.end(), want.begin() + 0x20000);
  want.resize(pmsr::kRomSize + 12, 0);
  want[pmsr::kRomSize + 10] = 7;
  want[pmsr::kRomSize + 11] = 7;
  EXPECT_TRUE(Read("pm.z64") == want);
  EXPECT_TRUE(Read("pm.z64.bak") == *rom_);
}

TEST_F(Pmsr, OnlyTheGamesRomIsPatched) {
  const Buf patch = MakePmsr({{16, {1}}});
  Buf other = *rom_;
  other[5] ^= 1;
  Buf swapped = *rom_;  // a byte-swapped (.v64) copy
  for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
  const struct {
    const char* name;
    Buf rom;
  } cases[] = {{"one byte differs", other},
               {"byte-swapped", swapped},
               {"cut short", Buf(rom_->begin(), rom_->begin() + 4096)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("pm.z64", c.rom);
    Write("mod.mod", patch);
    ProcessResult r = Ips({P("pm.z64"), P("mod.mod")});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(Has(r.err,
                    "mod.mod was made for another version or dump of the game: it expects Paper "
                    "Mario (USA) as a big-endian .z64 file, " +
                        std::to_string(pmsr::kRomSize) + " bytes with CRC32 A7F5CD7E"))
        << r.err;
    EXPECT_TRUE(Read("pm.z64") == c.rom);
    EXPECT_EQ(Names(), (std::set<std::string>{"pm.z64", "mod.mod"}));
  }
  // --force applies it anyway, and says so.
  ProcessResult r = Ips({"--force", "--no-backup", P("pm.z64"), P("mod.mod")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.err, "applied because of --force")) << r.err;
  EXPECT_EQ(Read("pm.z64")[16], 1);
}

// The game with the mod in it already: told as such, not as another ROM, and left alone.
TEST_F(Pmsr, TheModdedGameIsAlreadyPatched) {
  Buf modded = *rom_;
  modded[16] = static_cast<std::uint8_t>(modded[16] + 1);
  modded.push_back(7);
  Write("pm.z64", *rom_);
  Write("mod.mod", MakePmsr({{16, {modded[16]}}, {pmsr::kRomSize, {7}}}));
  ProcessResult r = Ips({"--no-backup", P("pm.z64"), P("mod.mod")});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(Read("pm.z64") == modded);
  r = Ips({P("pm.z64"), P("mod.mod")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "is already patched with")) << r.out;
  EXPECT_TRUE(Read("pm.z64") == modded);
  EXPECT_EQ(Names(), (std::set<std::string>{"pm.z64", "mod.mod"}));
}

TEST_F(Pmsr, InvalidPatchesAreRefusedAtTheirByte) {
  const Buf good = MakePmsr({{16, {1, 2, 3}}});
  const struct {
    const char* name;
    Buf patch;
    const char* said;
  } cases[] = {
      {"no count", Buf(good.begin(), good.begin() + 6), "byte 4: PMSR patch cut short"},
      {"count larger than the chunks", MakePmsr({{16, {1}}}, 2), "byte 17: PMSR patch cut short"},
      {"chunk data cut short", Buf(good.begin(), good.end() - 1),
       "byte 8: chunk 1 of 1 has 3 bytes, but only 2 are left"},
      {"bytes after the last chunk", MakePmsr({{16, {1}}}, 0), "byte 8: 9 bytes after the last"},
      {"a chunk past 4 GiB", MakePmsr({{0xFFFFFFFE, {1, 2, 3}}}),
       "byte 8: chunk 1 reaches past 4 GiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("rom", {1, 2, 3});
    Write("mod.mod", c.patch);
    const ProcessResult r = Ips({P("rom"), P("mod.mod")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Has(r.err, c.said)) << r.err;
    EXPECT_EQ(Read("rom"), Buf({1, 2, 3}));
  }
}

}  // namespace
}  // namespace patcher::test
