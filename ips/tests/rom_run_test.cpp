// What a run does about the ROM beyond the patch's own checks, on real files: a Nintendo 64
// ROM in another byte order, a ROM padded past its real size, header checksums put right.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ips/tests/rom_images.h"
#include "ips/tests/tool_fixtures.h"
#include "test_support/patch_builder.h"

namespace patcher::test {
namespace {

class RomRun : public IpsTest {
 protected:
  void Make(const Buf& from, const Buf& to, const std::string& patch) {
    Write("from.tmp", from);
    Write("to.tmp", to);
    const ProcessResult r = Ips({"--create", "--force", P("from.tmp"), P("to.tmp"), P(patch)});
    ASSERT_EQ(r.status, 0) << r.err;
    stdfs::remove(FromUtf8(P("from.tmp")));
    stdfs::remove(FromUtf8(P("to.tmp")));
  }
};

// An N64 ROM in big-endian order, turned here into the others byte by byte.
enum Order { kZ64, kV64, kN64 };
Buf InOrder(const Buf& z64, Order order) {
  Buf b = z64;
  for (std::size_t i = 0; i + 3 < b.size(); i += 4) {
    if (order == kV64) std::swap(b[i], b[i + 1]), std::swap(b[i + 2], b[i + 3]);
    if (order == kN64) std::swap(b[i], b[i + 3]), std::swap(b[i + 1], b[i + 2]);
  }
  return b;
}

TEST_F(RomRun, N64RomsArePatchedInThePatchsOrderAndKeepTheirOwn) {
  Buf z64 = RandomBytes(8192, 3);
  z64[0] = 0x80, z64[1] = 0x37, z64[2] = 0x12, z64[3] = 0x40;
  Buf target = z64;
  for (std::size_t i = 100; i < 300; ++i) target[i] = static_cast<std::uint8_t>(i * 7);
  const char* names[] = {"z64", "v64", "n64"};
  for (Order made : {kZ64, kV64, kN64}) {
    Make(InOrder(z64, made), InOrder(target, made), "fix.bps");
    for (Order have : {kZ64, kV64, kN64}) {
      SCOPED_TRACE(std::string("patch from .") + names[made] + ", ROM ." + names[have]);
      Write("game.rom", InOrder(z64, have));
      const ProcessResult r = Ips({"--no-backup", P("game.rom"), P("fix.bps")});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(Read("game.rom"), InOrder(target, have));
      EXPECT_EQ(Has(r.out, "turned"), made != have) << r.out;
      EXPECT_EQ(Names(), (std::set<std::string>{"game.rom", "fix.bps"}));
    }
  }
}

TEST_F(RomRun, APaddedRomIsNamedAndLeftAsItIs) {
  const Buf rom = RandomBytes(4096, 4);
  Buf target = rom;
  target[10] ^= 0xFF;
  Make(rom, target, "fix.bps");
  const struct {
    Buf tail;
    bool overdump;
  } cases[] = {{Buf(4096, 0xFF), true}, {Buf(100, 0x00), true}, {Buf{0xFF, 0x00}, false}};
  for (const auto& c : cases) {
    Buf padded = rom;
    padded.insert(padded.end(), c.tail.begin(), c.tail.end());
    Write("game.z64", padded);
    const ProcessResult r = Ips({P("game.z64"), P("fix.bps")});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(Has(r.err, "its first 4096 bytes are the ROM the patch is for"), c.overdump) << r.err;
    EXPECT_EQ(Read("game.z64"), padded);
    EXPECT_EQ(Names(), (std::set<std::string>{"game.z64", "fix.bps"}));
  }
}

// A newer version of a hack given the ROM an older one patched: the backup Ips kept is the
// ROM the patch wants (as it is, behind a copier header, or in another N64 byte order), and
// the refusal says so and how to patch a copy; the command it gives then works, and leaves
// the backup as it was. A backup that is another ROM, or none, is not mentioned.
TEST_F(RomRun, ABackupThatIsTheWantedRomIsNamed) {
  Buf clean = RandomBytes(8192, 9);
  clean[0] = 0x80, clean[1] = 0x37, clean[2] = 0x12, clean[3] = 0x40;  // a .z64 image
  Buf old_hack = clean, new_hack = clean;
  old_hack[100] ^= 0xFF;
  for (std::size_t i = 200; i < 300; ++i) new_hack[i] = static_cast<std::uint8_t>(i);
  Make(clean, new_hack, "v2.bps");
  Buf header(512, 0);
  header[0] = 0x10;
  const auto headered = [&](const Buf& b) {
    Buf h = header;
    h.insert(h.end(), b.begin(), b.end());
    return h;
  };
  const struct {
    const char* name;
    std::optional<Buf> backup;
    const char* how;  // nothing: the backup is not named
    Buf result;       // of the command the refusal gives
  } cases[] = {
      {"the clean ROM", clean, "", new_hack},
      {"behind a copier header", headered(clean), " behind its 512-byte header",
       headered(new_hack)},
      {"byte-swapped", InOrder(clean, kV64), " in another byte order (", InOrder(new_hack, kV64)},
      {"another ROM", RandomBytes(8192, 10), nullptr, {}},
      {"none", std::nullopt, nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* n : {"game.rom", "game.rom.bak", "NEW.rom"}) stdfs::remove(FromUtf8(P(n)));
    Write("game.rom", old_hack);
    if (c.backup) Write("game.rom.bak", *c.backup);
    ProcessResult r = Ips({P("game.rom"), P("v2.bps")});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(Read("game.rom"), old_hack);
    const std::string named = "the backup " + P("game.rom.bak") + " is the ROM " + P("v2.bps") +
                              " was made for (8192 bytes with CRC32 " + CrcText(clean) + ")";
    if (!c.how) {
      EXPECT_FALSE(Has(r.err, "the backup")) << r.err;
      continue;
    }
    EXPECT_TRUE(Has(r.err, named + c.how)) << r.err;
    const std::string command =
        "Ips -o " + P("NEW.rom") + " " + P("game.rom.bak") + " " + P("v2.bps");
    EXPECT_TRUE(Has(r.err, "copy it to a new name and patch the copy (on the command line: " +
                               command + "); do not patch " + P("game.rom.bak") + " itself"))
        << r.err;
    // The command, as given, from the test's directory.
    r = Ips({"-o", P("NEW.rom"), P("game.rom.bak"), P("v2.bps")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("NEW.rom"), c.result);
    EXPECT_EQ(Read("game.rom.bak"), *c.backup);
  }
}

// A Game Boy Advance header: its complement at 0xBD is worked out here on its own.
std::uint8_t GbaComplement(const Buf& rom) {
  int sum = 0;
  for (std::size_t i = 0xA0; i <= 0xBC; ++i) sum += rom[i];
  return static_cast<std::uint8_t>(-(sum + 0x19));
}

TEST_F(RomRun, FixChecksumPutsTheHeaderRightOnlyWhenAsked) {
  Buf rom = RandomBytes(64 * 1024, 5);
  rom[3] = 0xEA;  // the entry point's branch
  rom[0xB2] = 0x96;
  rom[0xBD] = GbaComplement(rom);
  Buf target = rom;
  for (std::size_t i = 0xA0; i < 0xAC; ++i) target[i] = 'T';  // a new title: complement stale
  const std::uint8_t stale = target[0xBD];
  Make(rom, target, "title.bps");
  Write("game.gba", rom);
  ProcessResult r = Ips({"--no-backup", P("game.gba"), P("title.bps")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("game.gba"), target);
  EXPECT_EQ(r.err, "");  // no word about checksums without the option

  Write("game.gba", rom);
  r = Ips({"--no-backup", "--fix-checksum", P("game.gba"), P("title.bps")});
  ASSERT_EQ(r.status, 0) << r.err;
  Buf fixed = target;
  fixed[0xBD] = GbaComplement(target);
  ASSERT_NE(fixed[0xBD], stale);
  EXPECT_EQ(Read("game.gba"), fixed);
  EXPECT_TRUE(Has(r.out, "header checksum put right")) << r.out;

  // No console's header: the result stays as built, and the line says so.
  const Buf plain = RandomBytes(4096, 6);
  Buf plain_target = plain;
  plain_target[5] ^= 1;
  Make(plain, plain_target, "plain.bps");
  Write("plain.bin", plain);
  r = Ips({"--no-backup", "--fix-checksum", P("plain.bin"), P("plain.bps")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("plain.bin"), plain_target);
  EXPECT_TRUE(Has(r.out, "header checksum left as built")) << r.out;
}

// ROM databases name the ROM the user has and the one the patch wants, on a mismatch only.
TEST_F(RomRun, DatsNameBothRomsOnAMismatch) {
  const Buf wanted = RandomBytes(4096, 8), other = RandomBytes(4096, 9);
  Buf target = wanted;
  target[0] ^= 1;
  Make(wanted, target, "fix.bps");
  Buf headered(512, 0);  // a copier header: the DATs list the ROM without it
  headered.insert(headered.end(), other.begin(), other.end());
  Write("nointro.xml", [&] {
    const std::string xml =
        "<?xml version=\"1.0\"?>\n<datafile><header><name>Test</name></header>\n"
        "<game name=\"Wanted (USA)\"><rom name=\"wanted.sfc\" size=\"4096\" crc=\"" +
        CrcText(wanted) + "\"/></game>\n</datafile>\n";
    return Buf(xml.begin(), xml.end());
  }());
  Write("old.dat", [&] {
    const std::string text =
        "clrmamepro ( name \"Old\" )\ngame ( name \"Other (Europe)\" rom ( "
        "name other.sfc size 4096 crc " +
        CrcText(other) + " ) )\n";
    return Buf(text.begin(), text.end());
  }());
  const struct {
    Buf rom;
    std::string says;
  } cases[] = {
      {other, "it is \"Other (Europe)\" (other.sfc in " + P("old.dat") +
                  "); the patch wants \"Wanted (USA)\" (wanted.sfc in " + P("nointro.xml") + ")"},
      {headered, "it is \"Other (Europe)\" (other.sfc in " + P("old.dat") +
                     ") without its 512-byte header; the patch wants \"Wanted (USA)\""},
      {RandomBytes(100, 1), "it is not in the DATs; the patch wants \"Wanted (USA)\""},
  };
  for (const auto& c : cases) {
    Write("game.sfc", c.rom);
    const ProcessResult r =
        Ips({"--dat", P("nointro.xml"), "--dat", P("old.dat"), P("game.sfc"), P("fix.bps")});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(Has(r.err, c.says)) << r.err;
    EXPECT_EQ(Read("game.sfc"), c.rom);
  }
  // A DAT given that is not one: said, and the mismatch still reported as such.
  Write("bad.dat", {'g', 'a', 'm', 'e', ' ', '('});
  const ProcessResult r = Ips({"--dat", P("bad.dat"), P("game.sfc"), P("fix.bps")});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(Has(r.err, "bad.dat")) << r.err;
}

// Sets an environment variable for the runs this test starts, and puts it back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  ~ScopedEnv() { Set(old_); }

 private:
  void Set(const std::string& value) {
#ifdef _WIN32
    _putenv_s(name_, value.c_str());
#else
    if (value.empty()) {
      unsetenv(name_);
    } else {
      setenv(name_, value.c_str(), 1);
    }
#endif
  }
  const char* name_;
  std::string old_;
};

// The user's DAT folder names ROMs for runs given no --dat (as the window's are), and is not
// read at all while the patch fits: a broken DAT there goes unnoticed until it is needed.
TEST_F(RomRun, TheDatFolderIsReadOnlyOnAMismatch) {
#ifdef _WIN32
  const ScopedEnv env("LOCALAPPDATA", P("data"));
  const stdfs::path folder = FromUtf8(P("data")) / "Romwright" / "dat";
#else
  const ScopedEnv env("XDG_DATA_HOME", P("data"));
  const stdfs::path folder = FromUtf8(P("data")) / "romwright" / "dat";
#endif
  stdfs::create_directories(folder);
  const Buf wanted = RandomBytes(2048, 10);
  Buf target = wanted;
  target[1] ^= 1;
  Make(wanted, target, "fix.bps");
  const std::string dat =
      "game ( name \"Wanted\" rom ( name w.bin size 2048 crc " + CrcText(wanted) + " ) )\n";
  WriteFile(folder / "good.dat", Buf(dat.begin(), dat.end()));
  WriteFile(folder / "broken.xml", {'<', 'x'});

  Write("game.bin", wanted);
  ProcessResult r = Ips({"--no-backup", P("game.bin"), P("fix.bps")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  Write("game.bin", RandomBytes(2048, 11));
  r = Ips({P("game.bin"), P("fix.bps")});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(Has(r.err, "the patch wants \"Wanted\" (w.bin in ")) << r.err;
  EXPECT_TRUE(Has(r.err, "broken.xml")) << r.err;  // left out, with a warning
}

// --- Patches without checksums and the ROM's layout ----------------------------------

using romwright::testing::PatchBuilder;

// One IPS record's offset and bytes, in the coordinates of the file the patch was made for.
struct Change {
  std::uint32_t offset;
  Buf bytes;
};

// The changes as a simple N64 APS patch (no image named), whose output keeps `size` bytes.
Buf SimpleApsOf(const std::vector<Change>& changes, std::uint32_t size) {
  PatchBuilder p = PatchBuilder::Headerless();
  p.Raw("APS10").Byte(0).Byte(0).Raw(std::string(50, ' '));
  const auto le32 = [&p](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p.Byte(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  le32(size);
  for (const Change& c : changes) {
    le32(c.offset);
    p.Byte(static_cast<std::uint8_t>(c.bytes.size()));
    for (const std::uint8_t b : c.bytes) p.Byte(b);
  }
  return p.Bytes();
}

// The changes as an IPS, IPS32 or EBP patch.
Buf IpsOf(const std::string& format, const std::vector<Change>& changes) {
  PatchBuilder p = format == "IPS32" ? PatchBuilder::Headerless() : PatchBuilder();
  if (format == "IPS32") p.Raw("IPS32");
  for (const Change& c : changes) {
    if (format == "IPS32") p.Byte(static_cast<std::uint8_t>(c.offset >> 24));
    p.Record(c.offset, c.bytes);
  }
  p.Raw(format == "IPS32" ? "EEOF" : "EOF");
  if (format == "EBP") p.Raw(R"({"patcher":"EBPatcher","title":"Hack"})");
  return p.Bytes();
}

Buf Applied(Buf file, const std::vector<Change>& changes) {
  for (const Change& c : changes) {
    if (c.offset + c.bytes.size() > file.size()) file.resize(c.offset + c.bytes.size(), 0);
    std::copy(c.bytes.begin(), c.bytes.end(), file.begin() + c.offset);
  }
  return file;
}

std::vector<Change> Shifted(std::vector<Change> changes, std::uint32_t by) {
  for (Change& c : changes) c.offset += by;
  return changes;
}

TEST_F(RomRun, ChecksumLessPatchesMeetCopierHeaders) {
  const Buf image = SnesImage(16, 0x7FC0, 0x20);
  // A hack made for the ROM without a copier header that puts its checksum right: certain.
  Buf hacked = image;
  hacked[0x1234] ^= 0x5A;
  rom::FixChecksums(hacked);
  const std::vector<Change> certain = {
      {0x1234, {hacked[0x1234]}}, {0x7FDC, Buf(hacked.begin() + 0x7FDC, hacked.begin() + 0x7FE0)}};
  // A hack that enlarges the ROM to whole banks: likely made for the ROM without one.
  const std::vector<Change> grows = {{0x100, {1}}, {16 * kSnesBank + 4 * kSnesBank - 1, {2}}};
  const std::vector<Change> no_sign = {{0x2000, {9, 9}}};
  // A hack for a ROM with a copier header that rewrites its size field as it grows: it must
  // stay where it is.
  const std::vector<Change> size_field = {{0, {0x30, 0x00}}, {512 + 18 * kSnesBank - 1, {1}}};
  struct Case {
    const char* name;
    std::vector<Change> changes;  // in the coordinates the patch was made for
    bool rom_copier, patch_copier;
    std::vector<std::string> options;
    int status;
    bool moved;           // applied to the layout it was made for, the ROM's own kept
    const char* err_has;  // empty: nothing on standard error
  };
  const Case cases[] = {
      {"certain, header set aside", certain, true, false, {}, 0, true, ""},
      {"certain, zeros put in front", Shifted(certain, 512), false, true, {}, 0, true, ""},
      {"certain, same layout", certain, false, false, {}, 0, false, ""},
      {"likely: refused", grows, true, false, {}, 3, false, "--as headerless"},
      {"likely, forced: applied as given",
       grows,
       true,
       false,
       {"--force"},
       0,
       false,
       "because of --force"},
      {"likely, --as headerless", grows, true, false, {"--as", "headerless"}, 0, true, ""},
      {"likely, other way: refused",
       Shifted(grows, 512),
       false,
       true,
       {},
       3,
       false,
       "--as headered"},
      {"no sign on a copier ROM: warned", no_sign, true, true, {}, 0, false, "carries no checksum"},
      {"no sign on a headerless ROM: silent", no_sign, false, false, {}, 0, false, ""},
      {"copier size field rewritten", size_field, true, true, {}, 0, false, ""},
  };
  for (const std::string format : {"IPS", "IPS32", "EBP"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(format + ": " + c.name);
      const Buf rom = c.rom_copier ? WithCopier(image) : image;
      Write("game.smc", rom);
      Write("hack.ips", IpsOf(format, c.changes));
      std::vector<std::string> args = c.options;
      args.insert(args.end(), {"--no-backup", P("game.smc"), P("hack.ips")});
      const ProcessResult r = Ips(args);
      ASSERT_EQ(r.status, c.status) << r.err;
      Buf want = rom;
      if (c.status == 0 && !c.moved) want = Applied(rom, c.changes);
      if (c.status == 0 && c.moved && c.rom_copier) {
        want = WithCopier(Applied(image, c.changes));
      } else if (c.status == 0 && c.moved) {
        Buf with = Applied(WithCopier(image), c.changes);
        want.assign(with.begin() + 512, with.end());
      }
      EXPECT_EQ(Read("game.smc"), want);
      if (*c.err_has == '\0') {
        EXPECT_EQ(r.err, "");
      } else {
        EXPECT_TRUE(Has(r.err, c.err_has)) << r.err;
      }
      EXPECT_EQ(Has(r.out, "copier header"), c.moved) << r.out;
    }
  }
}

// Where the signs leave a doubt, a result the DATs know in one layout only settles it: a patch
// with no sign, and one whose expansion points the other way, on a ROM with a copier header.
TEST_F(RomRun, ADatKnowingTheResultSettlesTheLayout) {
  const Buf image = SnesImage(16, 0x7FC0, 0x20);
  const std::vector<Change> no_sign = {{0x2000, {9, 9}}};
  const std::vector<Change> grows = {{0x100, {1}}, {16 * kSnesBank + 4 * kSnesBank - 1, {2}}};
  const auto dat_of = [&](const Buf& rom) {
    const std::string xml =
        "<?xml version=\"1.0\"?>\n<datafile><header><name>Hacks</name></header>\n"
        "<game name=\"Hack (USA)\"><rom name=\"hack.sfc\" size=\"" +
        std::to_string(rom.size()) + "\" crc=\"" + CrcText(rom) + "\"/></game>\n</datafile>\n";
    return Buf(xml.begin(), xml.end());
  };
  struct Case {
    const char* name;
    std::vector<Change> changes;
    bool dat_knows_headerless;  // else the DAT knows the result with the header kept as given
    bool moved;
  };
  const Case cases[] = {
      {"no sign, the DAT knows it without the header", no_sign, true, true},
      {"no sign, the DAT knows it as given", no_sign, false, false},
      {"likely without the header, the DAT knows it as given", grows, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Buf as_given = Applied(WithCopier(image), c.changes);
    const Buf headerless = Applied(image, c.changes);
    Write(
        "hacks.xml",
        dat_of(c.dat_knows_headerless ? headerless : Buf(as_given.begin() + 512, as_given.end())));
    Write("game.smc", WithCopier(image));
    Write("hack.ips", IpsOf("IPS", c.changes));
    const ProcessResult r =
        Ips({"--no-backup", "--dat", P("hacks.xml"), P("game.smc"), P("hack.ips")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Read("game.smc"), c.moved ? WithCopier(headerless) : as_given);
    EXPECT_EQ(Has(r.out, "\"Hack (USA)\""), c.moved) << r.out;
  }
}

TEST_F(RomRun, ChecksumLessPatchesMeetN64ByteOrders) {
  Buf z64 = RandomBytes(8192, 4);
  const Buf magic = {0x80, 0x37, 0x12, 0x40};
  std::copy(magic.begin(), magic.end(), z64.begin());
  const std::string title = "SUPER ROMWRIGHT 64  ";
  std::copy(title.begin(), title.end(), z64.begin() + 0x20);
  const std::string hack_title = "SUPER ROMWRIGHT HACK";
  Buf hacked = z64;
  std::copy(hack_title.begin(), hack_title.end(), hacked.begin() + 0x20);
  hacked[5] ^= 1;
  hacked[0x1000] ^= 0xFF;
  // Made from the big-endian image: one patch writes its first bytes (certain), one its new
  // title (likely), one neither.
  const std::vector<Change> with_magic = {{0, Buf(hacked.begin(), hacked.begin() + 8)},
                                          {0x1000, {hacked[0x1000]}}};
  const std::vector<Change> with_title = {{0x20, Buf(hacked.begin() + 0x20, hacked.begin() + 0x34)},
                                          {0x1000, {hacked[0x1000]}}};
  const std::vector<Change> no_sign = {{0x1000, {hacked[0x1000]}}};
  // IPS, and the simple APS patch made for N64 images, which names none.
  const auto patch_of = [](const std::string& format, const std::vector<Change>& changes) {
    return format == "APS" ? SimpleApsOf(changes, 8192) : IpsOf(format, changes);
  };
  for (const std::string format : {"IPS", "APS"}) {
    for (Order have : {kZ64, kV64, kN64}) {
      SCOPED_TRACE(format + ", ROM order " + std::to_string(have));
      const Buf rom = InOrder(z64, have);
      Write("game.rom", rom);
      Write("hack.ips", patch_of(format, with_magic));
      ProcessResult r = Ips({"--no-backup", P("game.rom"), P("hack.ips")});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(Read("game.rom"), InOrder(Applied(z64, with_magic), have));
      EXPECT_EQ(r.err, "");

      Write("game.rom", rom);
      Write("hack.ips", patch_of(format, with_title));
      r = Ips({"--no-backup", P("game.rom"), P("hack.ips")});
      EXPECT_EQ(r.status, have == kZ64 ? 0 : 3) << r.err;
      EXPECT_EQ(Read("game.rom"), have == kZ64 ? Applied(z64, with_title) : rom);
      if (have != kZ64) {
        EXPECT_TRUE(Has(r.err, "--as z64")) << r.err;
      }

      Write("game.rom", rom);
      Write("hack.ips", patch_of(format, no_sign));
      r = Ips({"--no-backup", P("game.rom"), P("hack.ips")});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(Read("game.rom"), Applied(rom, no_sign));
      EXPECT_EQ(Has(r.err, "carries no checksum"), have != kZ64) << r.err;
    }
  }
}

TEST_F(RomRun, AsIsOnlyForPatchesWithoutChecksums) {
  const Buf rom = SnesImage(4, 0x7FC0, 0x20);
  Buf target = rom;
  target[10] ^= 1;
  Make(rom, target, "fix.bps");
  Write("game.smc", rom);
  const ProcessResult bps = Ips({"--as", "headerless", P("game.smc"), P("fix.bps")});
  EXPECT_EQ(bps.status, 64) << bps.err;
  Write("hack.ips", IpsOf("IPS", {{10, {1}}}));
  const ProcessResult n64 = Ips({"--as", "v64", P("game.smc"), P("hack.ips")});
  EXPECT_EQ(n64.status, 64) << n64.err;
  EXPECT_EQ(Ips({"--as", "sideways", P("game.smc"), P("hack.ips")}).status, 64);
  EXPECT_EQ(Read("game.smc"), rom);
}

// Checked patches made from two SNES files behind the same copier header name the ROM without
// it, which ROMs with and without the header both take; --keep-header and headers that differ
// keep it in.
TEST_F(RomRun, CheckedPatchesAreMadeWithoutASharedCopierHeader) {
  const Buf image = SnesImage(8, 0x7FC0, 0x20);
  Buf hacked = image;
  hacked[0x3000] ^= 0x77;
  Buf other_header = WithCopier(hacked);
  other_header[1] = 0x99;
  struct Case {
    const char* name;
    std::string format;
    Buf modified;
    std::vector<std::string> options;
    bool headerless_rom_takes_it;
    const char* err_has;
  };
  const Case cases[] = {
      {"BPS, shared header", "bps", WithCopier(hacked), {}, true, ""},
      {"UPS, shared header", "ups", WithCopier(hacked), {}, true, ""},
      {"xdelta, shared header", "xdelta", WithCopier(hacked), {}, true, ""},
      {"xdelta, --keep-header", "xdelta", WithCopier(hacked), {"--keep-header"}, false, ""},
      {"BPS, --keep-header", "bps", WithCopier(hacked), {"--keep-header"}, false, ""},
      {"BPS, headers differ", "bps", other_header, {}, false, "differ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("orig.smc", WithCopier(image));
    Write("mod.smc", c.modified);
    std::vector<std::string> args = {"--create", "--force"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {P("orig.smc"), P("mod.smc"), P("hack." + c.format)});
    const ProcessResult made = Ips(args);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(Has(made.out, "copier header"), *c.err_has == '\0') << made.out;
    if (*c.err_has == '\0') {
      EXPECT_EQ(made.err, "");
    } else {
      EXPECT_TRUE(Has(made.err, c.err_has)) << made.err;
    }
    // The ROM with the header takes the patch in every case, and gives the modified file.
    Write("game.smc", WithCopier(image));
    ProcessResult r = Ips({"--no-backup", P("game.smc"), P("hack." + c.format)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("game.smc"), c.modified);
    Write("game.sfc", image);
    r = Ips({"--no-backup", P("game.sfc"), P("hack." + c.format)});
    EXPECT_EQ(r.status, c.headerless_rom_takes_it ? 0 : 3) << r.err;
    EXPECT_EQ(Read("game.sfc"), c.headerless_rom_takes_it ? hacked : image);
  }
  Write("orig.smc", WithCopier(image));
  EXPECT_EQ(
      Ips({"--create", "--force", "--keep-header", P("orig.smc"), P("mod.smc"), P("hack.ips")})
          .status,
      64);
}

}  // namespace
}  // namespace patcher::test
