// BDF (bsdiff) patches applied by the real Ips: patches made by Debian's bsdiff
// (make_tool_fixtures.sh), and small ones written here, with blocks compressed by libbz2, for
// each way a patch can be wrong.
#include <bzlib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "ips/tests/test_files.h"
#include "ips/tests/tool_fixtures.h"

namespace patcher::test {
namespace {

using Bdf = ToolFixtureTest;

// The fixtures come in pairs: patch.bdf turns original.rom into modified.rom and back.bdf turns it
// back. With -o the ROM stays and no backup is made, as the set of names shows; in place, the old
// bytes go to original.rom.bak, and the last run restores the original under --no-backup.
TEST_F(Bdf, PatchesBsdiffMakesApplyBothWays) {
  Copy("original.rom");
  Copy("patch.bdf");
  Copy("back.bdf");
  ProcessResult r = Ips({"--check", P("original.rom"), P("patch.bdf")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "would apply")) << r.out;
  r = Ips({"-o", P("out.rom"), P("original.rom"), P("patch.bdf")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("out.rom"), Fixture("modified.rom"));
  EXPECT_EQ(Names(), (std::set<std::string>{"original.rom", "patch.bdf", "back.bdf", "out.rom"}));

  r = Ips({P("original.rom"), P("patch.bdf")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("original.rom"), Fixture("modified.rom"));
  EXPECT_EQ(Read("original.rom.bak"), Fixture("original.rom"));
  EXPECT_TRUE(Has(r.out, "BDF patch applied")) << r.out;
  EXPECT_TRUE(Has(r.out, "checked nothing about the ROM")) << r.out;
  EXPECT_TRUE(Has(r.out, " -> " + CrcText(Fixture("modified.rom")))) << r.out;

  r = Ips({"--no-backup", P("original.rom"), P("back.bdf")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("original.rom"), Fixture("original.rom"));
}

// bsdiff's numbers, written independently: the magnitude, its top bit the sign.
void PutNumber(Buf& out, std::int64_t v) {
  // Negating in unsigned arithmetic keeps INT64_MIN from overflowing. For -2 the magnitude is 2,
  // the top bit is set, and the eight bytes written, low first, are 02 00 00 00 00 00 00 80.
  std::uint64_t magnitude =
      v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  if (v < 0) magnitude |= std::uint64_t{1} << 63;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(magnitude >> (8 * i)));
}

Buf Bzip2(const Buf& data) {
  // This leaves room for output larger than the input, which bzip2 gives for tiny or random data;
  // libbz2 then sets size to the bytes it used.
  unsigned size = static_cast<unsigned>(data.size() + data.size() / 100 + 600);
  Buf out(size);
  Buf in = data;
  in.reserve(1);  // libbz2 refuses a null source, even of no bytes
  const int r = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                                         reinterpret_cast<char*>(in.data()),
                                         static_cast<unsigned>(in.size()), 9, 0, 0);
  // This is EXPECT, not ASSERT, because gtest's ASSERT returns from the function, which cannot
  // compile in one that returns a Buf.
  EXPECT_EQ(r, BZ_OK);
  out.resize(size);
  return out;
}

// One control entry. In the first case below, {3, 2, 0} on abcdef adds diff bytes 1 1 1 to a b c,
// giving b c d, copies X Y from the extra block, then moves the ROM position by 0.
struct Triple {
  std::int64_t add, copy, seek;
};

// A whole patch: the header's lengths taken from the compressed blocks unless given.
Buf MakeBdf(const std::vector<Triple>& triples, const Buf& diff, const Buf& extra,
            std::int64_t new_size) {
  Buf control;
  for (const Triple& t : triples) {
    PutNumber(control, t.add);
    PutNumber(control, t.copy);
    PutNumber(control, t.seek);
  }
  const Buf c = Bzip2(control), d = Bzip2(diff), e = Bzip2(extra);
  // The header is 32 bytes: the magic, the control block's length, the difference block's length
  // and the new size. The extra block's length is not stored; it runs to the patch's end.
  Buf patch = {'B', 'S', 'D', 'I', 'F', 'F', '4', '0'};
  PutNumber(patch, static_cast<std::int64_t>(c.size()));
  PutNumber(patch, static_cast<std::int64_t>(d.size()));
  PutNumber(patch, new_size);
  for (const Buf* b : {&c, &d, &e}) patch.insert(patch.end(), b->begin(), b->end());
  return patch;
}

TEST_F(Bdf, TriplesAddCopyAndSeek) {
  const Buf rom = {'a', 'b', 'c', 'd', 'e', 'f'};
  // Seek back, traced: {2, 0, -2} adds 0 0 to a b, leaving the ROM position at 2, then returns it
  // to 0; {2, 1, 0} adds 0 1 to a b, giving a c, then copies !, so the result is abac!. Past the
  // end, ROM bytes read as 0: after seeking to 5, adding 0 7 9 gives f 7 9.
  const struct {
    const char* name;
    std::vector<Triple> triples;
    Buf diff, extra;
    Buf result;
    const char* warning;  // or ""
  } cases[] = {
      {"add then copy", {{3, 2, 0}}, {1, 1, 1}, {'X', 'Y'}, {'b', 'c', 'd', 'X', 'Y'}, ""},
      {"seek back", {{2, 0, -2}, {2, 1, 0}}, {0, 0, 0, 1}, {'!'}, {'a', 'b', 'a', 'c', '!'}, ""},
      {"seek forward past a stretch", {{1, 0, 3}, {2, 0, 0}}, {0, 0, 0}, {}, {'a', 'e', 'f'}, ""},
      {"copy only", {{0, 3, 0}}, {}, {'x', 'y', 'z'}, {'x', 'y', 'z'}, ""},
      {"adds past the ROM's end read zeros",
       {{0, 0, 5}, {3, 0, 0}},
       {0, 7, 9},
       {},
       {'f', 7, 9},
       "adds 2 bytes from outside the ROM"},
      {"an empty result",
       {},
       {},
       {},
       {},
       "the patch leaves the ROM an empty file (0 bytes where it had 6)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("rom", rom);
    Write("p.bdf", MakeBdf(c.triples, c.diff, c.extra, static_cast<std::int64_t>(c.result.size())));
    const ProcessResult r = Ips({"--no-backup", P("rom"), P("p.bdf")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("rom"), c.result);
    // A case with no warning demands an empty stderr, so any stray message fails it.
    if (*c.warning) {
      EXPECT_TRUE(Has(r.err, c.warning)) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

// Every fault leaves the ROM as it was and no file behind, and names the byte and the rule.
TEST_F(Bdf, InvalidPatchesChangeNothing) {
  // The good patch makes five bytes; the damaged ones below cut it, overwrite one byte, or build
  // triples that each break one rule.
  const Buf good = MakeBdf({{3, 2, 0}}, {1, 1, 1}, {'X', 'Y'}, 5);
  auto cut = [&](std::size_t n) { return Buf(good.begin(), good.begin() + n); };
  auto with = [&](std::size_t at, std::uint8_t v) {
    Buf b = good;
    b[at] = v;
    return b;
  };
  // After the one added byte, the ROM position becomes 2^62 + 6, beyond any real file.
  const Buf big_seek = [] {
    Buf p = MakeBdf({{1, 0, (std::int64_t{1} << 62) + 5}}, {0}, {}, 1);
    return p;
  }();
  // cut(20) ends inside the 32-byte header, and cut(40) keeps the header but not the control block
  // it announces. Byte 31 is the new size's top byte and so holds its sign, and byte 44 lies 12
  // bytes into the compressed control block.
  const struct {
    const char* name;
    Buf patch;
    const char* said;
  } cases[] = {
      {"header cut short", cut(20), "the BDF header is cut short"},
      {"control block past the patch's end", cut(40), "does not fit in the patch"},
      {"extra block cut short", cut(good.size() - 3), "cut short"},
      {"negative new size", with(31, 0x80), "the new file's size is negative"},
      {"damaged bzip2 data", with(32 + 12, 0x00), "not valid bzip2 data"},
      {"add past the new size", MakeBdf({{6, 0, 0}}, {0, 0, 0, 0, 0, 0}, {}, 5),
       "triple 1 of the control block (add 6, copy 0) reaches past the new file's 5 bytes"},
      {"negative copy", MakeBdf({{1, -1, 0}}, {0}, {}, 1), "(add 1, copy -1)"},
      {"too few triples", MakeBdf({{3, 0, 0}}, {0, 0, 0}, {}, 5), "control block ends before"},
      {"difference block longer than used", MakeBdf({{3, 0, 0}}, {0, 0, 0, 0}, {}, 3),
       "the difference block holds more than the patch uses"},
      {"extra block shorter than copied", MakeBdf({{0, 3, 0}}, {}, {'x'}, 3),
       "the extra block ends before"},
      {"a seek far past any file", big_seek, "far past any file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Buf rom = {'a', 'b', 'c', 'd', 'e', 'f'};
    Write("rom", rom);
    Write("p.bdf", c.patch);
    // Without --no-backup, any write would leave a .bak; the check of names at the end shows none,
    // and no temporary file either.
    const ProcessResult r = Ips({P("rom"), P("p.bdf")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Has(r.err, c.said)) << r.err;
    EXPECT_TRUE(Has(r.err, "p.bdf: byte ")) << r.err;
    EXPECT_EQ(Read("rom"), rom);
    EXPECT_EQ(Names(), (std::set<std::string>{"rom", "p.bdf"}));
  }
}

}  // namespace
}  // namespace patcher::test
