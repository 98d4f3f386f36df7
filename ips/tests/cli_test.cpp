// The command line of the real, built Ips program on real files: exit statuses, messages,
// backups, options, and paths as they stand.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ips/format/crc32.h"
#include "ips/tests/patch_builder.h"
#include "ips/tests/tool_fixtures.h"
#include "version/version.h"

namespace patcher::test {
namespace {

std::size_t Lines(const std::string& s) { return std::count(s.begin(), s.end(), '\n'); }

std::string LastLine(const std::string& s) {
  std::string t = s;
  if (!t.empty() && t.back() == '\n') t.pop_back();
  std::size_t nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

Buf Patched(Buf rom, std::size_t at, const Buf& bytes) {
  if (rom.size() < at + bytes.size()) rom.resize(at + bytes.size(), 0);
  std::copy(bytes.begin(), bytes.end(), rom.begin() + at);
  return rom;
}

class Cli : public IpsTest {
 protected:
  void SetUp() override {
    IpsTest::SetUp();
    rom_ = RandomBytes(4096, 1);
    patch_ = PatchBuilder().Record(16, {1, 2, 3}).Run(100, 50, 0xEE).Eof();
    expected_ = Patched(Patched(rom_, 16, {1, 2, 3}), 100, Buf(50, 0xEE));
  }
  // Writes ROM and patch under these names.
  void Files(const std::string& rom, const std::string& patch) {
    WriteFile(FromUtf8(P(rom)), rom_);
    WriteFile(FromUtf8(P(patch)), patch_.Bytes());
  }

  Buf rom_;
  PatchBuilder patch_;
  Buf expected_;
};

TEST_F(Cli, HelpDocumentsExitStatuses) {
  ProcessResult r = Ips({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("usage: Ips"), std::string::npos);
  for (const char* s : {"0 ", "1 ", "2 ", "3 ", "64 ", "-o FILE", "--no-backup", "--check",
                        "--force", "--revert", "BPS", "UPS", "--"}) {
    EXPECT_NE(r.out.find(s), std::string::npos) << s;
  }
  EXPECT_EQ(r.err, "");
}

// Both helps fit a terminal or console of 80 columns. A line of 80 characters would already
// fill the width: a Windows console then moves to the next line by itself, and the line
// ending adds an empty one.
TEST_F(Cli, HelpLinesFitEightyColumns) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"--create", "--help"}}) {
    ProcessResult r = Ips(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) EXPECT_LT(line.size(), 80u) << line;
  }
}

TEST_F(Cli, VersionComesFromTheProject) {
  ProcessResult r = Ips({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("Ips ") + romwright::kVersionText + " (Romwright)\n");
}

TEST_F(Cli, UsageErrorsExit64WithOneLine) {
  Files("rom.bin", "fix.ips");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {P("rom.bin")},
      {"--bogus", P("rom.bin"), P("fix.ips")},
      {"-o"},
      {"-o", P("a"), "-o", P("b"), P("rom.bin"), P("fix.ips")},
      {P("rom.bin"), "--check", P("fix.ips")},  // options come first
      {"", P("fix.ips")},
  };
  for (const auto& args : cases) {
    ProcessResult r = Ips(args);
    EXPECT_EQ(r.status, 64) << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("Ips: ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(Read("rom.bin"), rom_);
  EXPECT_EQ(Names(), (std::set<std::string>{"rom.bin", "fix.ips"}));
}

TEST_F(Cli, PatchesKeepsBackupAndReportsCrcs) {
  Files("game.smc", "fix.ips");
  ProcessResult r = Ips({P("game.smc"), P("fix.ips")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("game.smc"), expected_);
  EXPECT_EQ(Read("game.smc.bak"), rom_);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Lines(r.out), 1u);
  EXPECT_NE(r.out.find("2 records applied"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("size 4096 -> 4096 bytes"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("CRC32 " + CrcText(rom_) + " -> " + CrcText(expected_)), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("game.smc.bak"), std::string::npos) << r.out;
  EXPECT_EQ(Names(), (std::set<std::string>{"game.smc", "game.smc.bak", "fix.ips"}));
}

TEST_F(Cli, AnExistingBackupIsNeverOverwritten) {
  Files("game.smc", "fix.ips");
  WriteFile(FromUtf8(P("game.smc.bak")), {'o', 'l', 'd'});
  ProcessResult r = Ips({P("game.smc"), P("fix.ips")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("game.smc"), expected_);
  EXPECT_EQ(Read("game.smc.bak"), (Buf{'o', 'l', 'd'}));
  // Patching again: the first original stays in the backup.
  patch_ = PatchBuilder().Record(0, {0x42}).Eof();
  WriteFile(FromUtf8(P("fix2.ips")), patch_.Bytes());
  r = Ips({P("game.smc"), P("fix2.ips")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("game.smc"), Patched(expected_, 0, {0x42}));
  EXPECT_EQ(Read("game.smc.bak"), (Buf{'o', 'l', 'd'}));
}

TEST_F(Cli, InvalidPatchExits1AndTouchesNothing) {
  struct {
    PatchBuilder patch;
    std::string message;
  } cases[] = {
      {PatchBuilder().Record(1, {1}).Be24(0x1234).Be16(200).Raw(std::string(17, 'x')),
       "fix.ips: byte 11: record for offset 0x001234 cut short: needs 200 data bytes, 17 left"},
      {PatchBuilder().Run(5, 0, 1).Eof(), "fix.ips: byte 5: run of length 0"},
      {PatchBuilder().Record(1, {1}), "fix.ips: byte 11: end marker \"EOF\" missing"},
      {PatchBuilder().Eof().Be16(0), "fix.ips: byte 8: 2 bytes after \"EOF\""},
      {PatchBuilder::Headerless().Raw("BPS1abc"), "fix.ips: byte 7: BPS patch cut short"},
      {PatchBuilder::Headerless().Raw("UPS1abc"), "fix.ips: byte 7: UPS patch cut short"},
      {PatchBuilder::Headerless().Raw("PPF30abc"),
       "fix.ips: byte 5: encoding method 97 does not belong to PPF 3.0"},
      {PatchBuilder::Headerless().Byte(0xD6).Byte(0xC3).Byte(0xC4).Byte(0),
       "fix.ips: byte 4: xdelta header cut short"},
      {PatchBuilder::Headerless().Raw("<!DOCTYPE html>\n<html>"), "this is a saved web page"},
      {PatchBuilder::Headerless(), "fix.ips: byte 0: the file is empty"},
  };
  for (auto& c : cases) {
    Files("game.smc", "fix.ips");
    WriteFile(FromUtf8(P("fix.ips")), c.patch.Bytes());
    ProcessResult r = Ips({P("game.smc"), P("fix.ips")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Read("game.smc"), rom_);
    EXPECT_EQ(Names(), (std::set<std::string>{"game.smc", "fix.ips"}));
  }
}

TEST_F(Cli, MissingFilesAndDirectoriesExit2) {
  Files("game.smc", "fix.ips");
  stdfs::create_directory(FromUtf8(P("folder")));
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{P("nothing.smc"), P("fix.ips")}, "nothing.smc: cannot open the ROM"},
      {{P("game.smc"), P("nothing.ips")}, "nothing.ips: cannot open the patch"},
      {{P("folder"), P("fix.ips")}, "folder: cannot open the ROM"},
      {{P("game.smc"), P("folder")}, "folder: cannot open the patch"},
  };
  for (const auto& [args, message] : cases) {
    ProcessResult r = Ips(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
  EXPECT_EQ(Read("game.smc"), rom_);
  EXPECT_EQ(Names(), (std::set<std::string>{"game.smc", "fix.ips", "folder"}));
}

TEST_F(Cli, RomAndPatchBeingTheSameFileIsAnError) {
  Files("game.smc", "fix.ips");
  WriteFile(FromUtf8(P("both.ips")), patch_.Bytes());
  const Buf both = Read("both.ips");
  ProcessResult r = Ips({P("both.ips"), P("both.ips")});
  EXPECT_EQ(r.status, 64);
  EXPECT_NE(r.err.find("same file"), std::string::npos) << r.err;
  EXPECT_EQ(Read("both.ips"), both);
  // Also when the names differ.
  std::string dotted = Utf8(dir_ / "." / "both.ips");
  r = Ips({dotted, P("both.ips")});
  EXPECT_EQ(r.status, 64);
  EXPECT_EQ(Read("both.ips"), both);
  EXPECT_EQ(Names(), (std::set<std::string>{"game.smc", "fix.ips", "both.ips"}));
}

TEST_F(Cli, OutputOptionLeavesRomUntouched) {
  Files("game.smc", "fix.ips");
  ProcessResult r = Ips({"-o", P("out.smc"), P("game.smc"), P("fix.ips")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("out.smc"), expected_);
  EXPECT_EQ(Read("game.smc"), rom_);
  EXPECT_EQ(Names(), (std::set<std::string>{"game.smc", "fix.ips", "out.smc"}));
  // An existing output file is replaced.
  r = Ips({"-o", P("out.smc"), P("game.smc"), P("fix.ips")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("out.smc"), expected_);
  // The ROM or the patch as the output: a usage error.
  r = Ips({"-o", P("game.smc"), P("game.smc"), P("fix.ips")});
  EXPECT_EQ(r.status, 64) << r.err;
  r = Ips({"-o", P("fix.ips"), P("game.smc"), P("fix.ips")});
  EXPECT_EQ(r.status, 64) << r.err;
  EXPECT_EQ(Read("game.smc"), rom_);
  EXPECT_EQ(Read("fix.ips"), patch_.Bytes());
  // Into a folder that does not exist: a file error, nothing left behind.
  r = Ips({"-o", P("none/out.smc"), P("game.smc"), P("fix.ips")});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(Names(), (std::set<std::string>{"game.smc", "fix.ips", "out.smc"}));
}

TEST_F(Cli, NoBackupOption) {
  Files("game.smc", "fix.ips");
  ProcessResult r = Ips({"--no-backup", P("game.smc"), P("fix.ips")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("game.smc"), expected_);
  EXPECT_EQ(Names(), (std::set<std::string>{"game.smc", "fix.ips"}));
}

TEST_F(Cli, CheckWritesNothing) {
  Files("game.smc", "fix.ips");
  ProcessResult r = Ips({"--check", P("game.smc"), P("fix.ips")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("CRC32 " + CrcText(rom_) + " -> " + CrcText(expected_)), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("nothing written"), std::string::npos) << r.out;
  EXPECT_EQ(Read("game.smc"), rom_);
  EXPECT_EQ(Names(), (std::set<std::string>{"game.smc", "fix.ips"}));
  WriteFile(FromUtf8(P("fix.ips")), {'P', 'A', 'T', 'C', 'H'});
  r = Ips({"--check", P("game.smc"), P("fix.ips")});
  EXPECT_EQ(r.status, 1) << r.err;
}

// What counts is the result against the ROM: records that write the bytes already there, or
// that change bytes and then change them back, change nothing.
TEST_F(Cli, WarnsWhenThePatchChangesNothing) {
  const std::vector<std::pair<const char*, PatchBuilder>> cases = {
      {"same bytes", PatchBuilder().Record(16, {rom_[16], rom_[17]}).Eof()},
      {"changed back", PatchBuilder()
                           .Record(16, {1, 2, 3})
                           .Run(15, 4, 9)
                           .Record(15, {rom_[15], rom_[16]})
                           .Record(17, {rom_[17], rom_[18]})
                           .Eof()},
      {"cut back to its size", PatchBuilder().Record(4096, {5, 6}).Eof().FinalSize(4096)},
  };
  for (const auto& [name, patch] : cases) {
    SCOPED_TRACE(name);
    patch_ = patch;
    Files("game.smc", "fix.ips");
    ProcessResult r = Ips({P("game.smc"), P("fix.ips")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("changes nothing"), std::string::npos) << r.err;
    EXPECT_EQ(Lines(r.out), 1u);
    EXPECT_EQ(Read("game.smc"), rom_);
    EXPECT_EQ(Names(), (std::set<std::string>{"game.smc", "fix.ips"}));
    r = Ips({"--check", P("game.smc"), P("fix.ips")});
    EXPECT_NE(r.err.find("would change nothing"), std::string::npos) << r.err;
    // -o always leaves the result at FILE.
    r = Ips({"-o", P("out.smc"), P("game.smc"), P("fix.ips")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("out.smc"), rom_);
    stdfs::remove(FromUtf8(P("out.smc")));
  }
}

TEST_F(Cli, FinalSizeCutAndGrowth) {
  patch_ = PatchBuilder().Record(4000, Buf(200, 7)).Eof().FinalSize(4100);
  Files("game.smc", "fix.ips");
  ProcessResult r = Ips({P("game.smc"), P("fix.ips")});
  ASSERT_EQ(r.status, 0) << r.err;
  Buf want = Patched(rom_, 4000, Buf(100, 7));
  EXPECT_EQ(Read("game.smc"), want);
  EXPECT_NE(r.err.find("warning"), std::string::npos);
  EXPECT_NE(r.err.find("cuts off 100 bytes"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("size 4096 -> 4100 bytes"), std::string::npos) << r.out;

  patch_ = PatchBuilder().Eof().FinalSize(10);
  Files("game.smc", "fix.ips");
  r = Ips({P("game.smc"), P("fix.ips")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("game.smc"), Buf(rom_.begin(), rom_.begin() + 10));
  EXPECT_EQ(r.err, "");
}

TEST_F(Cli, GrowsAnEmptyFileAndCrossesSixteenMiB) {
  rom_.clear();
  patch_ = PatchBuilder().Record(0xFFFFFF, {1, 2, 3}).Eof();
  Files("empty.bin", "fix.ips");
  ProcessResult r = Ips({P("empty.bin"), P("fix.ips")});
  ASSERT_EQ(r.status, 0) << r.err;
  Buf got = Read("empty.bin");
  ASSERT_EQ(got.size(), 0x1000002u);
  EXPECT_TRUE(std::all_of(got.begin(), got.begin() + 0xFFFFFF, [](auto b) { return b == 0; }));
  EXPECT_EQ(got[0xFFFFFF], 1);
  EXPECT_EQ(got[0x1000001], 3);
  EXPECT_NE(r.out.find("size 0 -> 16777218 bytes, CRC32 00000000 -> " + CrcText(got)),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Read("empty.bin.bak"), Buf{});
}

TEST_F(Cli, PathsAreUsedAsTheyStand) {
  for (const std::string& name :
       {std::string("my game (v1.1) [!].smc"), std::string("it's \"quoted\".smc"),
        std::string("Pok\xC3\xA9mon \xE3\x83\x9D\xE3\x82\xB1.smc"), std::string("-dash.smc"),
        std::string("  lead and trail  "), std::string("back\\slash\\\\ \".smc")}) {
#ifdef _WIN32
    // Not Windows file names: quotes, backslashes, trailing blanks.
    if (name.find_first_of("\"\\") != std::string::npos || name.back() == ' ') continue;
#endif
    SCOPED_TRACE(name);
    stdfs::remove_all(dir_);
    stdfs::create_directories(dir_);
    Files(name, "-" + name + ".ips");
    // Relative paths from the directory, so that the dash leads the argument.
    ProcessResult r = Ips({"--", P(name), P("-" + name + ".ips")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read(name), expected_);
    EXPECT_EQ(Read(name + ".bak"), rom_);
  }
}

TEST_F(Cli, ErrorLineNamesTheFileAsGiven) {
  Files("game.smc", "fix me.ips");
  WriteFile(FromUtf8(P("fix me.ips")), PatchBuilder().Be24(7).Be16(9).Raw("abc").Bytes());
  ProcessResult r = Ips({P("game.smc"), P("fix me.ips")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(LastLine(r.err),
            "Ips: " + P("fix me.ips") +
                ": byte 5: record for offset 0x000007 cut short: needs 9 data bytes, 3 left");
}

// An iNES header is named; a file of 512 bytes more than whole kilobytes is no SNES image with
// a copier header unless an SNES header says so (SNES images are tested in rom_run_test).
TEST_F(Cli, MentionsNesHeadersAndNoCopierHeaderOnSizeAlone) {
  rom_ = RandomBytes(512 + 8 * 1024, 5);
  expected_ = Patched(Patched(rom_, 16, {1, 2, 3}), 100, Buf(50, 0xEE));
  Files("snes.smc", "fix.ips");
  ProcessResult r = Ips({P("snes.smc"), P("fix.ips")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("copier header"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Read("snes.smc"), expected_);

  rom_ = RandomBytes(16 + 8 * 1024, 6);
  rom_[0] = 'N', rom_[1] = 'E', rom_[2] = 'S', rom_[3] = 0x1A;
  expected_ = Patched(Patched(rom_, 16, {1, 2, 3}), 100, Buf(50, 0xEE));
  Files("game.nes", "fix.ips");
  r = Ips({P("game.nes"), P("fix.ips")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("NES image with its 16-byte header"), std::string::npos) << r.out;
  EXPECT_EQ(Read("game.nes"), expected_);
}

// The result is made of the patched part in memory, the ROM's own tail past the records and
// zeros up to a final size; the CRC32 in the success line is that of the file written.
TEST_F(Cli, ReportedCrcIsThatOfTheFileWritten) {
  rom_ = RandomBytes(300000, 9);
  const std::vector<PatchBuilder> patches = {
      PatchBuilder().Record(10, {'A'}).Eof().FinalSize(400000),  // tail, then zeros
      PatchBuilder().Record(10, {'A'}).Eof().FinalSize(200000),  // tail cut
      PatchBuilder().Eof().FinalSize(12345),                     // no records at all
      PatchBuilder().Record(299990, Buf(32, 'B')).Eof(),         // records past the end
  };
  for (const PatchBuilder& patch : patches) {
    patch_ = patch;
    Files("game.smc", "fix.ips");
    ProcessResult r = Ips({"-o", P("out.smc"), P("game.smc"), P("fix.ips")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("CRC32 " + CrcText(rom_) + " -> " + CrcText(Read("out.smc"))),
              std::string::npos)
        << r.out;
    ProcessResult check = Ips({"--check", P("game.smc"), P("fix.ips")});
    EXPECT_NE(check.out.find(" -> " + CrcText(Read("out.smc"))), std::string::npos) << check.out;
  }
}

TEST_F(Cli, EmptyPathsAndLateOptionsAreNamed) {
  Files("game.smc", "fix.ips");
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"", P("fix.ips")}, "Ips: no ROM file chosen\n"},
      {{P("game.smc"), ""}, "Ips: no patch file chosen\n"},
      {{"", ""}, "Ips: no ROM file chosen\n"},
      {{P("game.smc"), P("fix.ips"), "--check"}, "option \"--check\" comes after the paths"},
      {{P("game.smc"), "--no-backup", P("fix.ips")}, "option \"--no-backup\" comes after"},
  };
  for (const auto& [args, message] : cases) {
    ProcessResult r = Ips(args);
    EXPECT_EQ(r.status, 64) << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
  EXPECT_EQ(Read("game.smc"), rom_);
}

// A .bak that is not a file, or that is the ROM itself under another name, keeps nothing:
// the run stops before it writes anything, instead of claiming an earlier backup.
TEST_F(Cli, BackupNameThatIsNotAFileIsRefused) {
  const stdfs::path rom = dir_ / "game.smc";
  std::vector<std::pair<std::string, std::function<void(const stdfs::path&)>>> kinds = {
      {"is a directory", [](const stdfs::path& p) { stdfs::create_directory(p); }},
      {"is the ROM itself", [&](const stdfs::path& p) { stdfs::create_hard_link(rom, p); }},
  };
#ifndef _WIN32
  kinds.push_back(
      {"leads nowhere", [&](const stdfs::path& p) { stdfs::create_symlink(dir_ / "gone", p); }});
  kinds.push_back({"pipe", [](const stdfs::path& p) { mkfifo(Utf8(p).c_str(), 0600); }});
  kinds.push_back(
      {"is the ROM itself", [&](const stdfs::path& p) { stdfs::create_symlink("game.smc", p); }});
#endif
  for (const auto& [what, make] : kinds) {
    SCOPED_TRACE(what);
    stdfs::remove_all(dir_);
    stdfs::create_directories(dir_);
    Files("game.smc", "fix.ips");
    make(FromUtf8(P("game.smc.bak")));
    ProcessResult r = Ips({P("game.smc"), P("fix.ips")});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("game.smc.bak: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(what), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("move or delete it"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Read("game.smc"), rom_);
    EXPECT_EQ(Names(), (std::set<std::string>{"game.smc", "game.smc.bak", "fix.ips"}));
    // Without a backup it goes ahead.
    r = Ips({"--no-backup", P("game.smc"), P("fix.ips")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("game.smc"), expected_);
  }
}

// A large file given as the patch is refused from its first bytes, without reading it.
TEST_F(Cli, HugeFilesAsThePatchAreRefusedAtOnce) {
  Files("game.smc", "fix.ips");
  for (const auto& [start, message] :
       {std::pair{std::string("PATCH"), std::string("far too large for a patch")},
        std::pair{std::string("\x80\x01SEGA"), std::string("not a patch Ips reads")}}) {
    {
      std::ofstream f(FromUtf8(P("big.ips")), std::ios::binary | std::ios::trunc);
      f << start;
    }
    stdfs::resize_file(FromUtf8(P("big.ips")), std::uintmax_t{3} << 30);  // sparse: no disk used
    ProcessResult r = Ips({P("game.smc"), P("big.ips")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    stdfs::remove(FromUtf8(P("big.ips")));
  }
  EXPECT_EQ(Read("game.smc"), rom_);
}

// One IPS32 record near 4 GiB: the gigabytes of zeros before it are counted, not held.
TEST_F(Cli, Ips32RecordFarPastTheRom) {
  Files("game.smc", "fix.ips");
  WriteFile(FromUtf8(P("far.ips")), PatchBuilder::Headerless()
                                        .Raw("IPS32")
                                        .Be16(0xFFFF)
                                        .Be16(0)
                                        .Be16(1)
                                        .Byte(7)
                                        .Raw("EEOF")
                                        .Bytes());
  ProcessResult r = Ips({"--check", P("game.smc"), P("far.ips")});
  ASSERT_EQ(r.status, 0) << r.err;
  // The CRC32 of the ROM, zeros up to 0xFFFF0000, then the byte 7.
  std::uint32_t crc = Crc32(0, rom_);
  const Buf zeros(1 << 24, 0);
  for (std::uint64_t n = 0xFFFF0000u - rom_.size(); n > 0;) {
    const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(n, zeros.size()));
    crc = Crc32(crc, Bytes(zeros).first(part));
    n -= part;
  }
  crc = Crc32(crc, Buf{7});
  EXPECT_NE(r.out.find("-> 4294901761 bytes, CRC32 " + CrcText(rom_) + " -> " + CrcText(crc)),
            std::string::npos)
      << r.out;
}

// The final size of a patch that Ips --create makes for these sizes reads "{ }": it is still
// the final size, so the ROM is cut.
TEST_F(Cli, CreatedFinalSizeThatReadsAsTextCutsTheRom) {
  const Buf original = RandomBytes(8126464, 5);
  const Buf modified(original.begin(), original.begin() + 8069245);
  WriteFile(FromUtf8(P("a.smc")), original);
  WriteFile(FromUtf8(P("b.smc")), modified);
  ProcessResult r = Ips({"--create", P("a.smc"), P("b.smc"), P("cut.ips")});
  ASSERT_EQ(r.status, 0) << r.err;
  const Buf patch = Read("cut.ips");
  ASSERT_GE(patch.size(), 3u);
  EXPECT_EQ(std::string(patch.end() - 6, patch.end()), "EOF{ }");
  r = Ips({"-o", P("c.smc"), P("a.smc"), P("cut.ips")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("metadata"), std::string::npos) << r.out;
  EXPECT_TRUE(Read("c.smc") == modified);
}

// A final size that empties the file or adds zeros past everything is applied, but said.
TEST_F(Cli, FinalSizeHarmIsWarnedAbout) {
  const std::vector<std::tuple<PatchBuilder, std::size_t, std::string>> cases = {
      {PatchBuilder().Eof().FinalSize(0), 0,
       "the patch leaves the ROM an empty file (0 bytes where it had 4096)"},
      // Three stray bytes after "EOF" read as a final size of about 2.3 MB.
      {PatchBuilder().Record(10, {1}).Eof().Raw("\x23\x45\x67"), 0x234567,
       "adds 2307431 zero bytes past the ROM's end and past every record"},
  };
  for (const auto& [patch, size, message] : cases) {
    for (bool check : {true, false}) {
      patch_ = patch;
      Files("game.smc", "fix.ips");
      std::vector<std::string> args = {P("game.smc"), P("fix.ips")};
      if (check) args.insert(args.begin(), "--check");
      ProcessResult r = Ips(args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(Lines(r.err), 1u) << r.err;
      EXPECT_EQ(r.err.rfind("Ips: warning: ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("applied anyway"), std::string::npos) << r.err;
      EXPECT_EQ(Read("game.smc").size(), check ? rom_.size() : size);
    }
  }
}

TEST_F(Cli, ControlCharactersInNamesAreEscaped) {
  ProcessResult r;
#ifndef _WIN32
  r = Ips({P("new\nline.smc"), P("fix.ips")});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
  EXPECT_NE(r.err.find("new\\x0Aline.smc"), std::string::npos) << r.err;
#endif
  r = Ips({"--bogus\x1B[2J", P("a"), P("b")});
  EXPECT_EQ(r.status, 64);
  EXPECT_NE(r.err.find("--bogus\\x1B[2J"), std::string::npos) << r.err;
  // C1 controls (U+0085 is a line break to some readers) and the characters that reverse the
  // text after them ("evil<RLO>cms.exe" shows as "evilexe.smc"): escaped as code points.
  r = Ips({P("next\xC2\x85line\xE2\x80\xAE"
             "cms.exe\xE2\x81\xA6.smc"),
           P("fix.ips")});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
  EXPECT_NE(r.err.find("next\\u0085line\\u202Ecms.exe\\u2066.smc"), std::string::npos) << r.err;
  // Letters beyond ASCII stay as they are.
  r = Ips({P("J\xC3\xA9r\xC3\xB4me \xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.smc"), P("fix.ips")});
  EXPECT_NE(r.err.find("J\xC3\xA9r\xC3\xB4me \xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.smc"),
            std::string::npos)
      << r.err;
#ifndef _WIN32
  // Bytes that are not UTF-8 at all.
  r = Ips({P("latin\xE9\x85.smc"), P("fix.ips")});
  EXPECT_NE(r.err.find("latin\\xE9\\x85.smc"), std::string::npos) << r.err;
#endif
}

// A patch and a ROM given the wrong way round: the message says so first, before what the
// ROM taken for the patch holds, and which is which.
TEST_F(Cli, ArgumentsTheWrongWayRoundAreNamed) {
  Files("game.smc", "fix.ips");
  ProcessResult r = Ips({P("fix.ips"), P("game.smc")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
  EXPECT_EQ(
      r.err.rfind(
          "Ips: ROM and PATCH seem to be the wrong way round: " + P("fix.ips") + " is a patch", 0),
      0u)
      << r.err;
  EXPECT_NE(
      r.err.find(
          "not a patch Ips reads (IPS, IPS32, BPS, UPS, xdelta, APS, RUP, BDF, PMSR, PPF, DPS)"),
      std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("wrong way round"), std::string::npos) << r.err;
  EXPECT_EQ(Read("game.smc"), rom_);
  EXPECT_EQ(Read("fix.ips"), patch_.Bytes());
  // Two files that are not patches: nothing said of the order.
  WriteFile(FromUtf8(P("other.smc")), rom_);
  r = Ips({P("game.smc"), P("other.smc")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("wrong way round"), std::string::npos) << r.err;
}

// Two runs on one ROM at once, with different patches: the second waits for the first and
// patches its result, so both patches end up applied. The same patch twice: the second finds
// nothing to change.
TEST_F(Cli, TwoRunsOnOneRomTakeTurns) {
  rom_ = RandomBytes(8 << 20, 3);
  Buf a(4096, 0xA1), b(4096, 0xB2);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    WriteFile(FromUtf8(P("game.smc")), rom_);
    stdfs::remove(FromUtf8(P("game.smc.bak")));
    WriteFile(FromUtf8(P("a.ips")), PatchBuilder().Record(100, a).Eof().Bytes());
    WriteFile(FromUtf8(P("b.ips")), PatchBuilder().Record(200000, b).Eof().Bytes());
    ProcessResult ra, rb;
    std::thread other([&] { rb = Ips({P("game.smc"), P("b.ips")}); });
    ra = Ips({P("game.smc"), P("a.ips")});
    other.join();
    EXPECT_EQ(ra.status, 0) << ra.err;
    EXPECT_EQ(rb.status, 0) << rb.err;
    EXPECT_EQ(Read("game.smc"), Patched(Patched(rom_, 100, a), 200000, b));
    EXPECT_EQ(Read("game.smc.bak"), rom_);
  }
  WriteFile(FromUtf8(P("game.smc")), rom_);
  ProcessResult r1, r2;
  std::thread other([&] { r2 = Ips({P("game.smc"), P("a.ips")}); });
  r1 = Ips({P("game.smc"), P("a.ips")});
  other.join();
  EXPECT_EQ(r1.status, 0);
  EXPECT_EQ(r2.status, 0);
  EXPECT_NE((r1.err + r2.err).find("changes nothing"), std::string::npos);
  EXPECT_EQ(Read("game.smc"), Patched(rom_, 100, a));
}

#ifdef _WIN32
// Windows: a ROM with the read-only attribute is refused and left as it is.
TEST_F(Cli, ReadOnlyRomIsRefused) {
  Files("game.smc", "fix.ips");
  stdfs::permissions(
      FromUtf8(P("game.smc")),
      stdfs::perms::owner_write | stdfs::perms::group_write | stdfs::perms::others_write,
      stdfs::perm_options::remove);
  ProcessResult r = Ips({P("game.smc"), P("fix.ips")});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("read-only"), std::string::npos) << r.err;
  stdfs::permissions(FromUtf8(P("game.smc")), stdfs::perms::owner_write, stdfs::perm_options::add);
  EXPECT_EQ(Read("game.smc"), rom_);
  EXPECT_EQ(Names(), (std::set<std::string>{"game.smc", "fix.ips"}));
}

// Windows: a ROM another program holds open cannot be replaced. The run ends with the ROM as
// it was, neither a backup nor a temporary file left, and says why: for sure when that
// program keeps others from deleting the file (an emulator that has it loaded, a scanner),
// as a likely cause when it only has a view of it mapped, which the system does not tell.
TEST_F(Cli, RomHeldOpenByAnotherProgramIsLeftAsItWas) {
  struct Case {
    DWORD sharing;
    bool mapped;
    const char* said;
  };
  for (const Case& c :
       {Case{FILE_SHARE_READ | FILE_SHARE_WRITE, false, ": another program has the file open\n"},
        Case{FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true,
             "; the file may be open in another program\n"}}) {
    SCOPED_TRACE(c.said);
    Files("game.smc", "fix.ips");
    HANDLE held = CreateFileW(FromUtf8(P("game.smc")).c_str(), GENERIC_READ, c.sharing, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
    HANDLE mapping = nullptr;
    const void* view = nullptr;
    if (c.mapped) {
      mapping = CreateFileMappingW(held, nullptr, PAGE_READONLY, 0, 0, nullptr);
      ASSERT_NE(mapping, nullptr) << GetLastError();
      view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
      ASSERT_NE(view, nullptr) << GetLastError();
    }
    ProcessResult r = Ips({P("game.smc"), P("fix.ips")});
    if (view != nullptr) UnmapViewOfFile(view);
    if (mapping != nullptr) CloseHandle(mapping);
    CloseHandle(held);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("game.smc: cannot put the patched file in place; the ROM is as it was"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(r.err.ends_with(c.said)) << r.err;
    EXPECT_EQ(Read("game.smc"), rom_);
    EXPECT_EQ(Names(), (std::set<std::string>{"game.smc", "fix.ips"}));
  }
}
#endif

}  // namespace
}  // namespace patcher::test
