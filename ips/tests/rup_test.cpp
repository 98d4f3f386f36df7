// RUP patches written out byte by byte here (numbers in the test's own encoding) and applied
// by the real Ips on real files: forwards and reverted, both overflow modes, the entry a
// multi-file patch applies, the MD5s checked both ways, copier headers, damaged patches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ips/digest/digest.h"
#include "ips/tests/tool_fixtures.h"

namespace patcher::test {
namespace {

Buf Cat(Buf a, const Buf& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Buf Md5(const Buf& b) { return *digest::Of(digest::Algorithm::kMd5, b); }
std::string Md5Hex(const Buf& b) { return digest::Hex(Md5(b)); }

// A number: its length in a byte, then the bytes, little-endian, no more than needed.
void Num(Buf& p, std::uint64_t v) {
  Buf bytes;
  for (; v != 0; v >>= 8) bytes.push_back(static_cast<std::uint8_t>(v));
  p.push_back(static_cast<std::uint8_t>(bytes.size()));
  p.insert(p.end(), bytes.begin(), bytes.end());
}

// The 2048-byte header: UTF-8, with a title (at 102) and an author (at 7).
Buf Header(const std::string& title = "Hack", const std::string& author = "me") {
  Buf p(2048, 0);
  const std::string magic = "NINJA2";
  std::copy(magic.begin(), magic.end(), p.begin());
  p[6] = 1;
  std::copy(title.begin(), title.end(), p.begin() + 102);
  std::copy(author.begin(), author.end(), p.begin() + 7);
  return p;
}

// A file entry from `source` to `target`: XOR records over each changed stretch of the part
// both share, the rest as the overflow (stored inverted).
void Entry(Buf& p, const std::string& name, std::uint8_t type, const Buf& source,
           const Buf& target) {
  p.push_back(1);
  Num(p, name.size());
  p.insert(p.end(), name.begin(), name.end());
  p.push_back(type);
  Num(p, source.size());
  Num(p, target.size());
  for (const Buf& md5 : {Md5(source), Md5(target)}) p.insert(p.end(), md5.begin(), md5.end());
  if (source.size() != target.size()) {
    const bool shrinks = source.size() > target.size();
    const Buf& longer = shrinks ? source : target;
    const std::size_t shared = std::min(source.size(), target.size());
    p.push_back(shrinks ? 'M' : 'A');
    Num(p, longer.size() - shared);
    for (std::size_t i = shared; i < longer.size(); ++i) p.push_back(longer[i] ^ 0xFF);
  }
  const std::size_t shared = std::min(source.size(), target.size());
  for (std::size_t i = 0; i < shared;) {
    if (source[i] == target[i]) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < shared && source[j] != target[j]) ++j;
    p.push_back(2);
    Num(p, i);
    Num(p, j - i);
    for (std::size_t k = i; k < j; ++k) p.push_back(source[k] ^ target[k]);
    i = j;
  }
}

Buf Rup(const Buf& source, const Buf& target, std::uint8_t type = 0) {
  Buf p = Header();
  Entry(p, "", type, source, target);
  p.push_back(0);
  return p;
}

class RupTest : public IpsTest {
 protected:
  ProcessResult Apply(const Buf& rom, const Buf& patch,
                      const std::vector<std::string>& options = {}) {
    Write("rom.bin", rom);
    Write("p.rup", patch);
    stdfs::remove(FromUtf8(P("rom.bin.bak")));
    std::vector<std::string> args = options;
    args.push_back(P("rom.bin"));
    args.push_back(P("p.rup"));
    return Ips(args);
  }
};

// Forwards, then again (already patched), then back with --revert, then back again (already
// the original): for a target longer, shorter, and of the same size.
TEST_F(RupTest, AppliesAndRevertsWithBothOverflowModes) {
  const Buf source = RandomBytes(5000, 1);
  Buf longer = source;
  longer[0] ^= 1;
  longer[4999] ^= 0x80;
  longer.resize(7000, 0);  // zeros in the overflow are stored as 0xFF
  Buf shorter(source.begin(), source.begin() + 3000);
  shorter[100] ^= 0x10;
  Buf same = source;
  same[2000] = static_cast<std::uint8_t>(same[2000] + 1);
  for (const Buf* target : {&longer, &shorter, &same}) {
    SCOPED_TRACE(target->size());
    const Buf patch = Rup(source, *target);
    ProcessResult r = Apply(source, patch);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("rom.bin"), *target);
    EXPECT_TRUE(Has(r.out, "RUP patch \"Hack\", ")) << r.out;
    r = Apply(*target, patch);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "already patched")) << r.err;
    EXPECT_EQ(Read("rom.bin"), *target);
    r = Apply(*target, patch, {"--revert"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("rom.bin"), source);
    EXPECT_TRUE(Has(r.out, "RUP patch \"Hack\" reverted")) << r.out;
    r = Apply(source, patch, {"--revert"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "already the original")) << r.err;
  }
}

TEST_F(RupTest, MultiFilePatchAppliesTheEntryTheRomIs) {
  const Buf a = RandomBytes(1000, 2), b = RandomBytes(1200, 3);
  Buf a2 = a, b2 = b;
  a2[1] ^= 1;
  b2[2] ^= 2;
  Buf patch = Header();
  Entry(patch, "a.sfc", 3, a, a2);
  Entry(patch, "b.sfc", 3, b, b2);
  patch.push_back(0);
  ProcessResult r = Apply(b, patch);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("rom.bin"), b2);
  EXPECT_TRUE(Has(r.out, "file \"b.sfc\" (2 of 2), 1 record")) << r.out;
  EXPECT_TRUE(Has(r.out, "ROM type SNES (the MD5s decide)")) << r.out;
  // Neither: every file it expects is named, and the ROM's MD5; --force cannot pick one.
  const Buf other = RandomBytes(1000, 4);
  for (const auto& options : {std::vector<std::string>{}, std::vector<std::string>{"--force"}}) {
    r = Apply(other, patch, options);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(
        Has(r.err, "none of its 2 files is this ROM, it expects \"a.sfc\": 1000 bytes with MD5 " +
                       Md5Hex(a) + "; \"b.sfc\": 1200 bytes with MD5 " + Md5Hex(b) +
                       "; the ROM has 1000 bytes with MD5 " + Md5Hex(other)))
        << r.err;
    EXPECT_EQ(Read("rom.bin"), other);
  }
  // Two files of the ROM's size, the ROM the second: the first, built while the ROM's MD5 was
  // taken, is dropped.
  const Buf c = RandomBytes(1200, 5);
  Buf c2 = c;
  c2[3] ^= 3;
  Buf same_size = Header();
  Entry(same_size, "c.sfc", 3, c, c2);
  Entry(same_size, "b.sfc", 3, b, b2);
  same_size.push_back(0);
  r = Apply(b, same_size);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("rom.bin"), b2);
  EXPECT_TRUE(Has(r.out, "file \"b.sfc\" (2 of 2)")) << r.out;
}

TEST_F(RupTest, ChecksTheMd5sAndKeepsACopierHeader) {
  const Buf source = RandomBytes(4096, 5);
  Buf target = source;
  target[4000] ^= 0x33;
  const Buf patch = Rup(source, target);
  Buf other = source;
  other[0] ^= 1;
  ProcessResult r = Apply(other, patch);
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(Has(r.err, "it expects 4096 bytes with MD5 " + Md5Hex(source))) << r.err;
  EXPECT_EQ(Read("rom.bin"), other);
  // --force applies the one file there is to it, with a warning.
  r = Apply(other, patch, {"--force"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.err, "applied because of --force")) << r.err;

  // A patch whose result is not what its MD5 promises is broken.
  Buf broken = patch;
  broken.end()[-2] ^= 1;  // the last XOR byte
  r = Apply(source, broken);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(
      Has(r.err, "the patch is broken: it was made for this ROM, but its result has the MD5"))
      << r.err;

  Buf headed(512, 0xCC);
  headed.insert(headed.end(), source.begin(), source.end());
  r = Apply(headed, patch);
  ASSERT_EQ(r.status, 0) << r.err;
  Buf expected(512, 0xCC);
  expected.insert(expected.end(), target.begin(), target.end());
  EXPECT_EQ(Read("rom.bin"), expected);
  EXPECT_TRUE(Has(r.out, "512-byte copier header kept in place")) << r.out;
}

TEST_F(RupTest, DamagedPatchesAreNamedByTheirByte) {
  const Buf source = RandomBytes(100, 6);
  Buf target = source;
  target[10] ^= 1;
  const Buf good = Rup(source, target);
  const auto edited = [&](auto&& edit) {
    Buf p = good;
    edit(p);
    return p;
  };
  const auto entry_then = [&](auto&& add) {
    Buf p = Header();
    Entry(p, "", 0, source, source);
    add(p);
    return p;
  };
  const struct {
    const char* name;
    Buf patch;
    const char* said;
  } cases[] = {
      {"no end", edited([](Buf& p) { p.pop_back(); }),
       "RUP patch cut short: the command that ends the patch (0)"},
      {"after the end", edited([](Buf& p) { p.push_back(7); }),
       "1 byte after the command that ends the patch"},
      {"encoding 2", edited([](Buf& p) { p[6] = 2; }), "byte 6: text encoding 2 is neither 0"},
      {"header cut", Buf(good.begin(), good.begin() + 100), "its text fields need 2048 bytes"},
      {"unknown command", entry_then([](Buf& p) { p.push_back(9); }), "unknown command 0x09"},
      {"record first", Cat(Header(), {2, 1, 0, 1, 1, 5, 0}),
       "byte 2048: XOR record before any file entry"},
      {"record past the end", entry_then([](Buf& p) {
         p.insert(p.end(), {2, 1, 99, 1, 2, 5, 5, 0});
       }),
       "record of 2 bytes at offset 99 reaches past the 100 bytes both files have"},
      {"no entry", Cat(Header(), {0}), "RUP patch without any file entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r = Apply(source, c.patch);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Has(r.err, c.said)) << r.err;
    EXPECT_EQ(Read("rom.bin"), source);
  }
  // The overflow: its mode and its length, against the sizes.
  Buf grown = source;
  grown.push_back(1);
  Buf bad_mode = Rup(source, grown);
  Buf bad_length = bad_mode;
  const std::size_t mode_at = 2048 + 1 + 1 + 1 + 2 + 2 + 32;  // command, name, type, sizes, MD5s
  ASSERT_EQ(bad_mode[mode_at], 'A');
  bad_mode[mode_at] = 'M';
  bad_length[mode_at + 2] = 2;
  for (const auto& [patch, said] :
       {std::pair{bad_mode, "overflow mode is the byte 0x4D, not \"A\""},
        std::pair{bad_length, "overflow of 2 bytes where the sizes differ by 1"}}) {
    const ProcessResult r = Apply(source, patch);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Has(r.err, said)) << r.err;
  }
}

// Text the patch carries is shown on one line, its control characters escaped.
TEST_F(RupTest, ShowsItsTitleEscaped) {
  const Buf source = RandomBytes(64, 7);
  Buf target = source;
  target[0] ^= 1;
  Buf patch = Rup(source, target);
  const std::string title = "Two\nlines\x1b[31m";
  std::copy(title.begin(), title.end(), patch.begin() + 102);
  const ProcessResult r = Apply(source, patch);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "RUP patch \"Two\\x0Alines\\x1B[31m\"")) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace patcher::test

namespace patcher::test {
namespace {

std::uint64_t Number(const Buf& p, std::size_t& at) {
  const std::size_t n = p[at++];
  std::uint64_t v = 0;
  for (std::size_t i = n; i > 0; --i) v = v << 8 | p[at + i - 1];
  at += n;
  return v;
}

TEST_F(RupTest, CreateReadsBackFieldByField) {
  const Buf original = RandomBytes(3000, 11);
  Buf modified = original;
  modified[7] ^= 1;
  modified[9] ^= 2;  // joined with the change at 7
  modified[2500] ^= 4;
  modified.resize(3100, 0x5A);
  Write("o.bin", original);
  Write("m.bin", modified);
  const std::string meta = R"({"title": "Tést", "author": "someone", "date": "20240102"})";
  Write("meta.json", Buf(meta.begin(), meta.end()));
  ProcessResult r =
      Ips({"--create", "--metadata", P("meta.json"), P("o.bin"), P("m.bin"), P("p.rup")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "RUP patch of ")) << r.out;
  const Buf p = Read("p.rup");
  ASSERT_GT(p.size(), 2048u);
  EXPECT_EQ(std::string(p.begin(), p.begin() + 6), "NINJA2");
  EXPECT_EQ(p[6], 1);  // UTF-8
  const auto field = [&](std::size_t at, std::size_t size) {
    std::string s(p.begin() + static_cast<std::ptrdiff_t>(at),
                  p.begin() + static_cast<std::ptrdiff_t>(at + size));
    return s.substr(0, s.find('\0'));
  };
  EXPECT_EQ(field(102, 256), "Tést");
  EXPECT_EQ(field(7, 84), "someone");
  EXPECT_EQ(field(454, 8), "20240102");
  EXPECT_EQ(field(974, 1074), "");
  std::size_t at = 2048;
  EXPECT_EQ(p[at++], 1);
  EXPECT_EQ(Number(p, at), 0u);  // no name
  EXPECT_EQ(p[at++], 0);         // raw file
  EXPECT_EQ(Number(p, at), 3000u);
  EXPECT_EQ(Number(p, at), 3100u);
  EXPECT_EQ(Buf(p.begin() + static_cast<std::ptrdiff_t>(at),
                p.begin() + static_cast<std::ptrdiff_t>(at + 16)),
            Md5(original));
  EXPECT_EQ(Buf(p.begin() + static_cast<std::ptrdiff_t>(at + 16),
                p.begin() + static_cast<std::ptrdiff_t>(at + 32)),
            Md5(modified));
  at += 32;
  EXPECT_EQ(p[at++], 'A');
  EXPECT_EQ(Number(p, at), 100u);
  for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(p[at + i], 0x5A ^ 0xFF);
  at += 100;
  Buf applied(original.begin(), original.end());
  int records = 0;
  while (p[at] == 2) {
    ++at;
    const std::size_t offset = Number(p, at), length = Number(p, at);
    for (std::size_t i = 0; i < length; ++i) applied[offset + i] ^= p[at + i];
    at += length;
    ++records;
  }
  EXPECT_EQ(records, 2);
  EXPECT_EQ(p[at], 0);
  EXPECT_EQ(at + 1, p.size());
  applied.resize(3100, 0x5A);
  EXPECT_EQ(applied, modified);
  r = Ips({"--no-backup", P("o.bin"), P("p.rup")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("o.bin"), modified);
  r = Ips({"--no-backup", "--revert", P("o.bin"), P("p.rup")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("o.bin"), original);

  const struct {
    const char* json;
    const char* said;
  } bad[] = {
      {"[1]", "the metadata is not a JSON object"},
      {"{", "the metadata is not valid JSON"},
      {R"({"titel": "x"})", "the metadata's key \"titel\" is not a RUP field"},
      {R"({"date": 20240102})", "the metadata's \"date\" is not a string"},
      {R"({"date": "2024-01-02"})", "the metadata's \"date\" has 10 bytes, its field holds 8"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.json);
    const std::string json = c.json;
    Write("meta.json", Buf(json.begin(), json.end()));
    r = Ips({"--create", "--metadata", P("meta.json"), P("o.bin"), P("m.bin"), P("q.rup")});
    EXPECT_EQ(r.status, 64);
    EXPECT_TRUE(Has(r.err, c.said)) << r.err;
    EXPECT_FALSE(stdfs::exists(FromUtf8(P("q.rup"))));
  }
}

}  // namespace
}  // namespace patcher::test
