// APS patches, both kinds, written out byte by byte here (numbers and CRC-16s in the test's own
// encoding) and applied by the real Ips on real files: what each kind checks, how a wrong ROM
// is named, the rule that tells the two kinds apart, and damaged patches.
#include "ips/format/aps/aps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ips/tests/tool_fixtures.h"

namespace patcher::test {
namespace {

constexpr std::size_t kBlock = 65536;

void Le(Buf& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// CRC-16/CCITT-FALSE, bit by bit.
std::uint16_t Crc16(const Buf& data) {
  unsigned crc = 0xFFFF;
  for (std::uint8_t byte : data) {
    crc ^= unsigned{byte} << 8;
    for (int k = 0; k < 8; ++k)
      crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) & 0xFFFF : (crc << 1) & 0xFFFF;
  }
  return static_cast<std::uint16_t>(crc);
}

Buf BlockOf(const Buf& file, std::size_t at) {
  Buf b(kBlock, 0);
  for (std::size_t i = 0; i < kBlock && at + i < file.size(); ++i) b[i] = file[at + i];
  return b;
}

// A GBA patch from `source` to `target`, one block at each offset given.
Buf GbaPatch(const Buf& source, const Buf& target, const std::vector<std::size_t>& offsets) {
  Buf p = {'A', 'P', 'S', '1'};
  Le(p, source.size(), 4);
  Le(p, target.size(), 4);
  for (std::size_t at : offsets) {
    const Buf s = BlockOf(source, at), t = BlockOf(target, at);
    Le(p, at, 4);
    Le(p, Crc16(s), 2);
    Le(p, Crc16(t), 2);
    for (std::size_t i = 0; i < kBlock; ++i) p.push_back(s[i] ^ t[i]);
  }
  return p;
}

// An N64 ROM in Z64 order: its first word, the CRC at 0x10 and the cartridge id and country
// at 0x3C.
Buf N64Rom(std::size_t size, std::uint32_t seed) {
  Buf rom = RandomBytes(size, seed);
  const Buf head = {0x80, 0x37, 0x12, 0x40};
  std::copy(head.begin(), head.end(), rom.begin());
  for (int i = 0; i < 8; ++i) rom[0x10 + i] = static_cast<std::uint8_t>(0xA0 + i);
  rom[0x3C] = 'N';
  rom[0x3D] = 'Z';
  rom[0x3E] = 'E';
  return rom;
}

Buf Swapped(Buf rom) {
  for (std::size_t i = 0; i + 1 < rom.size(); i += 2) std::swap(rom[i], rom[i + 1]);
  return rom;
}

// The N64 kind's header: type 1 with the image fields of N64Rom (stored as a Z64 image holds
// them), or type 0.
Buf N64Header(bool image, bool v64, std::uint32_t output_size, const std::string& text = "hack") {
  Buf p = {'A', 'P', 'S', '1', '0', static_cast<std::uint8_t>(image ? 1 : 0), 0};
  Buf description(50, ' ');
  std::copy(text.begin(), text.end(), description.begin());
  p.insert(p.end(), description.begin(), description.end());
  if (image) {
    p.push_back(v64 ? 0 : 1);
    for (std::uint8_t b : {'N', 'Z', 'E'}) p.push_back(b);
    for (int i = 0; i < 8; ++i) p.push_back(static_cast<std::uint8_t>(0xA0 + i));
    for (int i = 0; i < 5; ++i) p.push_back(0);
  }
  Le(p, output_size, 4);
  return p;
}
void Record(Buf& p, std::uint32_t at, const Buf& data) {
  Le(p, at, 4);
  p.push_back(static_cast<std::uint8_t>(data.size()));
  p.insert(p.end(), data.begin(), data.end());
}
void RunRecord(Buf& p, std::uint32_t at, std::uint8_t value, std::uint8_t count) {
  Le(p, at, 4);
  p.push_back(0);
  p.push_back(value);
  p.push_back(count);
}

class Aps : public IpsTest {
 protected:
  // Applies `patch` to `rom` in place; the ROM after, and the run.
  ProcessResult Apply(const Buf& rom, const Buf& patch,
                      const std::vector<std::string>& options = {}) {
    Write("rom.bin", rom);
    Write("p.aps", patch);
    stdfs::remove(FromUtf8(P("rom.bin.bak")));
    std::vector<std::string> args = options;
    args.push_back(P("rom.bin"));
    args.push_back(P("p.aps"));
    return Ips(args);
  }
};

// The table method takes sixteen bytes at a time, then the rest one by one: every length
// around those steps, from every alignment, and whole blocks of each kind of byte.
TEST(ApsCrc16, TableMethodAgreesWithBitByBit) {
  const Buf check = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(aps::Crc16(check), 0x29B1);
  EXPECT_EQ(aps::Crc16(Bytes()), 0xFFFF);
  const Buf data = RandomBytes(kBlock + 64, 9);
  for (std::size_t start = 0; start < 17; ++start) {
    for (std::size_t n = 0; n < 50; ++n) {
      const Buf part(data.begin() + static_cast<std::ptrdiff_t>(start),
                     data.begin() + static_cast<std::ptrdiff_t>(start + n));
      ASSERT_EQ(aps::Crc16(part), Crc16(part)) << "start " << start << ", " << n << " bytes";
    }
  }
  for (const Buf& block : {Buf(data.begin(), data.begin() + kBlock), Buf(kBlock, 0),
                           Buf(kBlock, 0xFF), Buf(kBlock + 7, 0x80)}) {
    EXPECT_EQ(aps::Crc16(block), Crc16(block));
  }
}

TEST_F(Aps, GbaGrowsShrinksAndKeepsTheOriginal) {
  const Buf source = RandomBytes(150000, 2);
  Buf grown = source;
  grown[5] ^= 0x5A;
  grown[140000] ^= 1;
  grown.resize(200000, 0x77);
  Buf cut(source.begin(), source.begin() + 70000);
  cut[69999] ^= 0xFF;
  const struct {
    const char* name;
    Buf target;
    std::vector<std::size_t> blocks;
  } cases[] = {
      {"grown", grown, {0, 2 * kBlock, 3 * kBlock}},
      {"cut", cut, {kBlock, 2 * kBlock}},
      {"same size", Buf(source.begin(), source.end()), {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r = Apply(source, GbaPatch(source, c.target, c.blocks));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("rom.bin"), c.target);
    if (c.target != source) {
      EXPECT_EQ(Read("rom.bin.bak"), source);
    }
    EXPECT_TRUE(Has(r.out, "APS patch (GBA), " + std::to_string(c.blocks.size()) + " block"))
        << r.out;
  }
}

// A wrong ROM is named by its size or by the first block whose CRC-16 differs; the patched
// ROM is recognised; a patch whose blocks do not make what they promise is broken.
TEST_F(Aps, GbaChecksEachBlock) {
  const Buf source = RandomBytes(3 * kBlock, 3);
  Buf target = source;
  target[10] ^= 1;
  target[2 * kBlock + 7] ^= 2;
  const Buf patch = GbaPatch(source, target, {0, 2 * kBlock});
  Buf other = source;
  other[2 * kBlock + 100] ^= 4;
  Buf broken = patch;
  broken[12 + 6] ^= 1;  // the first block's target CRC-16
  const Buf longer(source.size() + 1, 0);
  const struct {
    const char* name;
    Buf rom, patch;
    int status;
    const char* said;
  } cases[] = {
      {"other block", other, patch, 3, "the block at 0x00020000 has the CRC-16 0x"},
      {"other size", longer, patch, 3,
       "p.aps was made for another version or dump of the game: it expects a ROM of 196608 bytes, "
       "the ROM has 196609"},
      {"already patched", target, patch, 0, "already patched"},
      {"broken", source, broken, 1, "but its block at 0x00000000 makes the CRC-16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r = Apply(c.rom, c.patch);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(Has(r.err, c.said)) << r.err;
    EXPECT_EQ(Read("rom.bin"), c.rom);
    EXPECT_FALSE(stdfs::exists(FromUtf8(P("rom.bin.bak"))));
  }
  // --force patches the other ROM anyway, with a warning.
  const ProcessResult r = Apply(other, patch, {"--force"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.err, "warning: ") && Has(r.err, "applied because of --force")) << r.err;
  Buf expected = other;
  expected[10] ^= 1;
  expected[2 * kBlock + 7] ^= 2;
  EXPECT_EQ(Read("rom.bin"), expected);
}

TEST_F(Aps, N64ImageChecksItsHeaderAndAppliesRecordsAndRuns) {
  const Buf rom = N64Rom(4096, 4);
  Buf patch = N64Header(true, false, 5000);
  Record(patch, 0x100, {1, 2, 3});
  RunRecord(patch, 4500, 0xEE, 200);
  Record(patch, 0x101, {9});  // a later record over an earlier one
  Buf expected = rom;
  expected.resize(5000, 0);
  expected[0x100] = 1;
  expected[0x101] = 9;
  expected[0x102] = 3;
  for (int i = 0; i < 200; ++i) expected[4500 + i] = 0xEE;
  ProcessResult r = Apply(rom, patch);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("rom.bin"), expected);
  EXPECT_TRUE(Has(r.out, "APS patch (N64 \"hack\"), 3 records")) << r.out;

  // The same patch made for the V64 form of the image, applied to that form.
  Buf v64_patch = N64Header(true, true, 5000);
  Record(v64_patch, 0x100, {1, 2, 3});
  r = Apply(Swapped(rom), v64_patch);
  ASSERT_EQ(r.status, 0) << r.err;

  Buf other_id = rom;
  other_id[0x3D] = 'X';
  const struct {
    const char* name;
    Buf rom;
    const Buf& patch;
    int status;
    const char* said;
    int forced;  // with --force: the records land where they belong only in the patch's order
  } cases[] = {
      {"already patched", expected, patch, 0, "already patched", 0},
      {"other cartridge", other_id, patch, 3,
       "was made for another version or dump of the game: it expects cartridge id \"NZ\", country "
       "\"E\", CRC A0A1A2A3A4A5A6A7 in the Z64 header, the "
       "ROM has cartridge id \"NX\"",
       0},
      {"byte-swapped ROM", Swapped(rom), patch, 3,
       "was made for the game in another byte order: the patch is for a Z64 image, the ROM is a "
       "V64 (byte-swapped) image",
       3},
      {"Z64 ROM, V64 patch", rom, v64_patch, 3,
       "was made for the game in another byte order: the patch is for a V64 (byte-swapped) image",
       3},
      {"too short", Buf(0x20, 0), patch, 3, "too few for the N64 header", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    r = Apply(c.rom, c.patch);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(Has(r.err, c.said)) << r.err;
    EXPECT_EQ(Read("rom.bin"), c.rom);
    r = Apply(c.rom, c.patch, {"--force"});
    EXPECT_EQ(r.status, c.forced) << r.err;
    if (c.forced == 3) {
      EXPECT_TRUE(Has(r.err, "(--force cannot change that); nothing written")) << r.err;
      EXPECT_EQ(Read("rom.bin"), c.rom);
    }
  }
}

// "APS1" and a GBA source size whose low byte is 0x30 reads "APS10": the N64 kind only when
// the whole file reads as N64 records, else the GBA kind by its length.
TEST_F(Aps, TellsTheKindsApart) {
  // GBA, source size 0x30: "APS10" then 00 00 (a valid N64 type and encoding).
  const Buf small = RandomBytes(0x30, 5);
  Buf small_target = small;
  small_target[3] ^= 0x40;
  const Buf gba = GbaPatch(small, small_target, {0});
  ASSERT_EQ(std::string(gba.begin(), gba.begin() + 7), std::string("APS10\0\0", 7));
  ProcessResult r = Apply(small, gba);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("rom.bin"), small_target);
  EXPECT_TRUE(Has(r.out, "(GBA)")) << r.out;

  // N64 simple patch exactly as long as a GBA patch of one block: read as N64.
  Buf n64 = N64Header(false, false, 70000);
  std::size_t at = 0;
  while (n64.size() < 12 + 65544) {
    const std::size_t left = 12 + 65544 - n64.size();
    const std::size_t n = left >= 260 + 6 || left == 260 ? 255 : left - 5;
    Record(n64, static_cast<std::uint32_t>(at), Buf(n, 0x11));
    at += n;
  }
  ASSERT_EQ(n64.size(), 12u + 65544u);
  const Buf rom = RandomBytes(70000, 6);
  r = Apply(rom, n64);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "APS patch (N64 \"hack\")")) << r.out;
  Buf expected = rom;
  std::fill(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(at), 0x11);
  EXPECT_EQ(Read("rom.bin"), expected);
}

TEST_F(Aps, DamagedPatchesAreNamedByTheirByte) {
  const Buf rom = N64Rom(4096, 7);
  const auto n64 = [](auto&& add) {
    Buf p = N64Header(true, false, 4096);
    add(p);
    return p;
  };
  Buf bad_type = N64Header(false, false, 10);
  bad_type[5] = 2;
  bad_type.resize(12 + 65544 + 1);  // neither kind's length
  Buf bad_encoding = N64Header(false, false, 10);
  bad_encoding[6] = 1;
  Buf gba_cut = GbaPatch(rom, rom, {0});
  gba_cut.pop_back();
  const struct {
    const char* name;
    Buf patch;
    const char* said;
  } cases[] = {
      {"past the output size", n64([](Buf& p) {
         Record(p, 4095, {1, 2});
       }),
       "byte 78: record writes bytes 0x00000FFF to 0x00001000, past the output size of 4096"},
      {"run of 0", n64([](Buf& p) { RunRecord(p, 0, 1, 0); }),
       "byte 84: run at 0x00000000 has length 0"},
      {"record cut", n64([](Buf& p) {
         Record(p, 0, {1, 2, 3});
         p.pop_back();
       }),
       "byte 83: APS patch cut short: a record's data"},
      {"header cut", Buf{'A', 'P', 'S', '1', '0', 1, 0, 'x'},
       "APS patch cut short: the description"},
      {"type 2", bad_type, "byte 5: APS patch type 2 is neither 0"},
      {"encoding 1", bad_encoding, "byte 6: APS encoding 1 is not 0"},
      {"GBA block cut", gba_cut, "byte 20: APS patch cut short: a block's 65536 XOR bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r = Apply(rom, c.patch);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Has(r.err, c.said)) << r.err;
    EXPECT_EQ(Read("rom.bin"), rom);
  }
  // --revert names the formats that revert.
  const ProcessResult r = Apply(rom, n64([](Buf&) {}), {"--revert"});
  EXPECT_EQ(r.status, 64);
  EXPECT_TRUE(Has(r.err,
                  "--revert undoes UPS, RUP and PPF (with undo data) patches only; this patch is "
                  "in the APS format"))
      << r.err;
}

}  // namespace
}  // namespace patcher::test

namespace patcher::test {
namespace {

std::uint64_t ReadLe(const Buf& b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
  return v;
}

// The N64 kind made from an N64 image: its header's fields, its name as the description,
// records and runs that the test reads back itself and that Ips applies exactly.
TEST_F(Aps, CreateN64ReadsBackFieldByField) {
  Buf original = N64Rom(5000, 8);
  const std::string name = "GAME NAME";
  for (std::size_t i = 0; i < 20; ++i) original[0x20 + i] = i < name.size() ? name[i] : ' ';
  Buf modified = original;
  modified[100] ^= 1;
  for (int i = 0; i < 40; ++i) modified[2000 + i] = 0xAB;  // a run
  modified.resize(6000, 0);
  modified[5999] = 9;
  for (const bool v64 : {false, true}) {
    SCOPED_TRACE(v64);
    Write("o.z64", v64 ? Swapped(original) : original);
    Write("m.z64", v64 ? Swapped(modified) : modified);
    ProcessResult r = Ips({"--create", "--force", P("o.z64"), P("m.z64"), P("p.aps")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "APS (N64) patch of ")) << r.out;
    const Buf p = Read("p.aps");
    ASSERT_GE(p.size(), 78u);
    EXPECT_EQ(std::string(p.begin(), p.begin() + 5), "APS10");
    EXPECT_EQ(p[5], 1);  // N64 image
    EXPECT_EQ(p[6], 0);
    std::string description(name);
    description.resize(50, ' ');
    EXPECT_EQ(std::string(p.begin() + 7, p.begin() + 57), description);
    EXPECT_EQ(p[57], v64 ? 0 : 1);
    EXPECT_EQ(std::string(p.begin() + 58, p.begin() + 61), "NZE");
    for (int i = 0; i < 8; ++i) EXPECT_EQ(p[61 + i], 0xA0 + i);
    EXPECT_EQ(ReadLe(p, 74, 4), modified.size());
    // The records, applied here to the original as stored.
    Buf applied = v64 ? Swapped(original) : original;
    applied.resize(ReadLe(p, 74, 4), 0);
    bool run_seen = false;
    for (std::size_t at = 78; at < p.size();) {
      const std::size_t offset = ReadLe(p, at, 4);
      const std::size_t length = p[at + 4];
      if (length == 0) {
        run_seen = true;
        std::fill_n(applied.begin() + static_cast<std::ptrdiff_t>(offset), p[at + 6], p[at + 5]);
        at += 7;
      } else {
        std::copy_n(p.begin() + static_cast<std::ptrdiff_t>(at + 5), length,
                    applied.begin() + static_cast<std::ptrdiff_t>(offset));
        at += 5 + length;
      }
    }
    EXPECT_TRUE(run_seen);
    EXPECT_EQ(applied, v64 ? Swapped(modified) : modified);
    r = Ips({"--no-backup", P("o.z64"), P("p.aps")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("o.z64"), v64 ? Swapped(modified) : modified);
  }
  // No N64 header in the original: a simple patch, with a warning that it checks nothing.
  const Buf plain = RandomBytes(3000, 9);
  Write("o.bin", plain);
  Write("m.bin", Buf(plain.begin(), plain.begin() + 2000));
  const ProcessResult r = Ips({"--create", P("o.bin"), P("m.bin"), P("s.aps")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.err, "has no N64 header")) << r.err;
  const Buf p = Read("s.aps");
  ASSERT_EQ(p.size(), 61u);  // no records: cutting is the output size's
  EXPECT_EQ(p[5], 0);
  EXPECT_EQ(ReadLe(p, 57, 4), 2000u);
}

TEST_F(Aps, CreateGbaReadsBackFieldByField) {
  const Buf original = RandomBytes(3 * kBlock + 10, 10);
  Buf modified = original;
  modified[kBlock + 1] ^= 0x10;
  modified.resize(4 * kBlock + 5, 0x22);
  Write("o.gba", original);
  Write("m.gba", modified);
  // The option decides, whatever the name says.
  ProcessResult r = Ips({"--create", "--aps-gba", P("o.gba"), P("m.gba"), P("p.aps")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "APS (GBA) patch of 196644 bytes, 3 blocks")) << r.out;
  const Buf p = Read("p.aps");
  ASSERT_EQ(p.size(), 12 + 3 * (8 + kBlock));
  EXPECT_EQ(std::string(p.begin(), p.begin() + 4), "APS1");
  EXPECT_EQ(ReadLe(p, 4, 4), original.size());
  EXPECT_EQ(ReadLe(p, 8, 4), modified.size());
  const std::size_t offsets[] = {kBlock, 3 * kBlock, 4 * kBlock};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t at = 12 + i * (8 + kBlock);
    EXPECT_EQ(ReadLe(p, at, 4), offsets[i]);
    EXPECT_EQ(ReadLe(p, at + 4, 2), Crc16(BlockOf(original, offsets[i])));
    EXPECT_EQ(ReadLe(p, at + 6, 2), Crc16(BlockOf(modified, offsets[i])));
  }
  r = Ips({"--no-backup", P("o.gba"), P("p.aps")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("o.gba"), modified);
  r = Ips({"--create", "--aps-gba", "--rup", P("o.gba"), P("m.gba"), P("q.aps")});
  EXPECT_EQ(r.status, 64);
}

}  // namespace
}  // namespace patcher::test
