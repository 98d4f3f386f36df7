// DPS patches, told by their name alone, applied by the real Ips: each record kind, the
// header's text on the success line, the ROM's size, and each way a patch can be wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "ips/tests/test_files.h"
#include "ips/tests/tool_fixtures.h"

namespace patcher::test {
namespace {

using Dps = ToolFixtureTest;

// Writes v as four bytes, least significant first: 0x01020304 becomes 04 03 02 01.
void PutLe32(Buf& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Pads the text with zeros to a fixed 64-byte field, so the three header texts take 192 bytes
// whatever their length.
void PutText(Buf& out, const std::string& text) {
  Buf field(64, 0);
  std::copy(text.begin(), text.end(), field.begin());
  out.insert(out.end(), field.begin(), field.end());
}

// A record that copies length bytes of the original ROM, starting at source.
struct FromRom {
  std::uint32_t source, length;
};
// Placed at offset in the result; holds either a copy from the ROM or new bytes to write there.
struct Record {
  std::uint32_t offset;
  std::variant<FromRom, Buf> what;
};

// The header is name, author and version text, then the unstable flag at byte 192, a 1 at byte 193
// and the original size at bytes 194 to 197: 198 bytes in all. A copy record then takes 13 bytes
// (mode 0, offset, source, length); a new-bytes record takes 9 bytes plus its data (mode 1,
// offset, length, data).
Buf MakeDps(std::uint32_t original_size, const std::vector<Record>& records,
            std::uint8_t unstable = 0, const std::string& name = "Fix") {
  Buf p;
  PutText(p, name);
  PutText(p, "Me");
  PutText(p, "1.2");
  p.push_back(unstable);
  p.push_back(1);
  PutLe32(p, original_size);
  for (const Record& r : records) {
    if (const FromRom* c = std::get_if<FromRom>(&r.what)) {
      p.push_back(0);
      PutLe32(p, r.offset);
      PutLe32(p, c->source);
      PutLe32(p, c->length);
    } else {
      const Buf& data = std::get<Buf>(r.what);
      p.push_back(1);
      PutLe32(p, r.offset);
      PutLe32(p, static_cast<std::uint32_t>(data.size()));
      p.insert(p.end(), data.begin(), data.end());
    }
  }
  return p;
}

// Eight bytes long, so every patch here states an original size of 8 unless it tests a mismatch.
const Buf kRom = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};

TEST_F(Dps, RecordsBuildTheResult) {
  const struct {
    const char* name;
    std::vector<Record> records;
    Buf result;
  } cases[] = {
      {"the ROM copied with new bytes between",
       {{0, FromRom{0, 3}}, {3, Buf{'X', 'Y'}}, {5, FromRom{5, 3}}},
       {'a', 'b', 'c', 'X', 'Y', 'f', 'g', 'h'}},
      {"parts moved and the result grown",
       {{0, FromRom{4, 4}}, {4, FromRom{0, 4}}, {8, Buf{'!'}}},
       {'e', 'f', 'g', 'h', 'a', 'b', 'c', 'd', '!'}},
      {"a later record over an earlier one",
       {{0, FromRom{0, 4}}, {1, Buf{'Z'}}},
       {'a', 'Z', 'c', 'd'}},
      {"nothing but new bytes", {{0, Buf{1, 2}}}, {1, 2}},
  };
  // Each case rewrites the ROM, since the case before it changed it in place.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("game.nds", kRom);
    // The upper-case extension is still taken as a DPS patch.
    Write("fix.DPS", MakeDps(8, c.records));
    const ProcessResult r = Ips({"--no-backup", P("game.nds"), P("fix.DPS")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("game.nds"), c.result);
    EXPECT_TRUE(Has(r.out, "DPS patch \"Fix\" (version \"1.2\") by \"Me\", ")) << r.out;
    EXPECT_TRUE(Has(r.out, "only the ROM's size was checked")) << r.out;
  }
  // Text from the patch stays on one line; a patch that calls itself unstable is applied
  // with a warning.
  Write("game.nds", kRom);
  // The newline in the name must come out escaped as \x0A, keeping the success line one line.
  Write("fix.dps", MakeDps(8, {{0, Buf{'q'}}}, 1, "Two\nlines"));
  const ProcessResult r = Ips({"--no-backup", P("game.nds"), P("fix.dps")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "DPS patch \"Two\\x0Alines\"")) << r.out;
  EXPECT_TRUE(Has(r.err, "the patch calls itself unstable")) << r.err;
}

// A patch without records makes an empty file: applied, as the format allows it, but said in
// a warning, which the window shows, and not only in a note on the success line.
TEST_F(Dps, AnEmptyResultIsWarnedOf) {
  // With --check the same warning is given, but the ROM keeps its 8 bytes.
  for (bool check : {false, true}) {
    SCOPED_TRACE(check ? "--check" : "applied");
    Write("game.nds", kRom);
    Write("fix.dps", MakeDps(8, {}));
    std::vector<std::string> args = {"--no-backup", P("game.nds"), P("fix.dps")};
    if (check) args.insert(args.begin(), "--check");
    const ProcessResult r = Ips(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // rfind from position 0 checks that stderr begins with this warning.
    EXPECT_EQ(r.err.rfind("Ips: warning: " + P("fix.dps") +
                              ": the patch leaves the ROM an empty file (0 bytes where it had 8)",
                          0),
              0u)
        << r.err;
    // A single newline: the warning is the only line on stderr.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(Read("game.nds").size(), check ? kRom.size() : 0u);
  }
}

TEST_F(Dps, FaultsChangeNothing) {
  // 222 bytes: the 198-byte header, 13 bytes for the copy record and 11 for the record with two
  // new bytes, whose last byte is 'y'.
  const Buf good = MakeDps(8, {{0, FromRom{0, 8}}, {8, Buf{'x', 'y'}}});
  const struct {
    const char* name;
    Buf rom;
    Buf patch;
    int status;
    const char* said;
  } cases[] = {
      {"a ROM of another size", Buf(kRom.begin(), kRom.end() - 1), good, 3,
       "was made for another version or dump of the game: it expects a ROM of 8 bytes, the ROM has "
       "7"},
      {"header cut short", kRom, Buf(good.begin(), good.begin() + 100), 1,
       "byte 100: DPS patch cut short: its header takes 198 bytes"},
      {"record cut short", kRom, Buf(good.begin(), good.begin() + 205), 1,
       "byte 198: DPS patch cut short: a record's offset in the ROM"},
      {"new bytes cut short", kRom, Buf(good.begin(), good.end() - 1), 1,
       "record 2 has 2 new bytes, the patch only 1"},
      {"unknown mode", kRom,
       [&] {
         Buf b = good;
         // Byte 198 is the mode byte of the first record, right after the header.
         b[198] = 2;
         return b;
       }(),
       1, "byte 198: record 1 has mode 2"},
      {"a copy past the ROM's size", kRom, MakeDps(8, {{0, FromRom{4, 5}}}), 1,
       "record 1 copies bytes 4 to 9 of the ROM, past the original's 8 bytes"},
      {"bytes no record writes", kRom, MakeDps(8, {{0, FromRom{0, 2}}, {4, Buf{'x'}}}), 1,
       "bytes 2 to 4 of the result are written by no record"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("game.nds", c.rom);
    Write("fix.dps", c.patch);
    // Run without --no-backup, so the check of names below also shows that no backup is left
    // behind.
    const ProcessResult r = Ips({P("game.nds"), P("fix.dps")});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(Has(r.err, c.said)) << r.err;
    EXPECT_EQ(Read("game.nds"), c.rom);
    // Only the two files the test wrote may remain in the directory.
    EXPECT_EQ(Names(), (std::set<std::string>{"game.nds", "fix.dps"}));
  }
  // Without its name, a DPS patch is no patch Ips can tell.
  Write("game.nds", kRom);
  // The same bytes as a valid patch; only the name differs.
  Write("fix.bin", good);
  const ProcessResult r = Ips({P("game.nds"), P("fix.bin")});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(Has(r.err, "not a patch Ips reads")) << r.err;
}

}  // namespace
}  // namespace patcher::test
