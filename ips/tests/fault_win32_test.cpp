// Windows: each system call of the commit path made to fail (docs/commit.md), on real files,
// by IpsFaults.exe (ips_faults_win32.cpp), the program's own run with the calls IPS_FAULTS
// names failing. The promises are those the POSIX safety tests check: the ROM wholly the
// original or wholly the result, changed only by a run that says 0; no backup of its own
// left by a run that fails, an earlier one as it was; a temporary file that could not be
// removed named in a warning, and nothing else of the run left.
#include <gtest/gtest.h>
#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include "ips/format/ips/ips.h"
#include "ips/tests/parsed.h"
#include "ips/tests/patch_builder.h"
#include "ips/tests/run_process.h"
#include "ips/tests/test_files.h"

namespace patcher::test {
namespace {

struct WinFaultCase {
  const char* name;
  const char* faults;  // IPS_FAULTS
  bool output = false;  // -o out.smc rather than the ROM in place
  int status = 0;
  const char* said = "";
  bool leaves_temporary = false;
  // The calls fail only while a backup is made: a run that finds an earlier one makes none.
  bool making_backup = false;
};

void PrintTo(const WinFaultCase& c, std::ostream* os) { *os << c.name << " (" << c.faults << ")"; }

const WinFaultCase kCases[] = {
    {.name = "TheRenameOverTheRomFails",
     .faults = "MoveFileExW:*game.smc",
     .status = 2,
     .said = "the ROM is as it was"},
    {.name = "NoHardLinksSoTheBackupIsCopied", .faults = "CreateHardLinkW:*:ERROR_NOT_SUPPORTED"},
    {.name = "TheBackupsCopyFails",
     .faults = "CreateHardLinkW:*:ERROR_NOT_SUPPORTED;CopyFileW:*:ERROR_DISK_FULL",
     .status = 2,
     .said = "cannot keep the original ROM here",
     .making_backup = true},
    {.name = "RenamingTheBackupsCopyFails",
     .faults = "CreateHardLinkW:*:ERROR_NOT_SUPPORTED;MoveFileExW:*game.smc.bak",
     .status = 2,
     .said = "cannot keep the original ROM here",
     .making_backup = true},
    {.name = "TheRenameFailsAfterACopiedBackup",
     .faults = "CreateHardLinkW:*:ERROR_NOT_SUPPORTED;MoveFileExW:*game.smc",
     .status = 2,
     .said = "the ROM is as it was"},
    // As while another program maps the ROM: the backup is moved aside and removed there.
    {.name = "TheBackupCannotBeRemovedAndIsMovedAside",
     .faults = "MoveFileExW:*game.smc;DeleteFileW:*game.smc.bak:ERROR_ACCESS_DENIED",
     .status = 2,
     .said = "the ROM is as it was"},
    {.name = "TheCopiedBackupCannotBeRemovedAndIsMovedAside",
     .faults = "CreateHardLinkW:*:ERROR_NOT_SUPPORTED;MoveFileExW:*game.smc;"
               "DeleteFileW:*game.smc.bak:ERROR_ACCESS_DENIED",
     .status = 2,
     .said = "the ROM is as it was"},
    {.name = "TheResultsTemporaryCannotBeRemoved",
     .faults = "MoveFileExW:*game.smc;DeleteFileW:*.game.smc.ips-*.tmp:ERROR_ACCESS_DENIED",
     .status = 2,
     .said = "the ROM is as it was",
     .leaves_temporary = true},
    {.name = "OutputRenameFails",
     .faults = "MoveFileExW:*out.smc",
     .output = true,
     .status = 2,
     .said = "nothing was written"},
};

class WinFault : public TempDirTest, public testing::WithParamInterface<WinFaultCase> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    rom_ = RandomBytes(256 << 10, 5);
    std::mt19937 rng(9);
    PatchBuilder b;
    for (int i = 0; i < 40; ++i) b.Record(rng() % (200 << 10), RandomBytes(1 + rng() % 30, rng()));
    b.Eof();
    ips::Patch parsed;
    ASSERT_FALSE(test::Into(ips::Parse(b.Bytes()), parsed).has_value());
    patched_ = ips::Apply(parsed, rom_);
    WriteFile(dir_ / "fix.ips", b.Bytes());
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"IPS_FAULTS", nullptr);
    TempDirTest::TearDown();
  }

  Buf rom_, patched_;
};

TEST_P(WinFault, RomWhollyOldOrNewAndNothingLeftUnsaid) {
  const WinFaultCase& c = GetParam();
  const std::string program = BuiltProgram(IPS_FAULTS_PROGRAM);
  ASSERT_TRUE(SetEnvironmentVariableA("IPS_FAULTS", c.faults));
  const Buf earlier_backup = RandomBytes(100, 3);
  for (const Buf* earlier : {static_cast<const Buf*>(nullptr), &earlier_backup}) {
    SCOPED_TRACE(earlier ? "with an earlier backup" : "without a backup");
    for (const std::string& name : Names()) {
      if (name != "fix.ips") stdfs::remove(dir_ / name);
    }
    WriteFile(dir_ / "game.smc", rom_);
    if (earlier) WriteFile(dir_ / "game.smc.bak", *earlier);
    std::vector<std::string> args{P("game.smc"), P("fix.ips")};
    if (c.output) args.insert(args.begin(), {"-o", P("out.smc")});
    const ProcessResult run = RunProgram(program, args);
    const bool met = !(earlier && c.making_backup);
    EXPECT_EQ(run.status, met ? c.status : 0) << run.err;
    if (met) {
      EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }

    const Buf rom = ReadFile(dir_ / "game.smc");
    ASSERT_TRUE(rom == rom_ || rom == patched_) << "ROM half-written";
    const bool committed = c.output ? stdfs::exists(dir_ / "out.smc") : rom == patched_;
    EXPECT_EQ(committed, run.status == 0);
    if (c.output) {
      EXPECT_EQ(rom, rom_);
    }
    const bool backs_up = committed && !c.output;
    EXPECT_EQ(stdfs::exists(dir_ / "game.smc.bak"), earlier || backs_up);
    if (earlier) {
      EXPECT_EQ(ReadFile(dir_ / "game.smc.bak"), *earlier);
    } else if (backs_up) {
      EXPECT_EQ(ReadFile(dir_ / "game.smc.bak"), rom_);
    }

    int left = 0;
    for (const std::string& name : Names()) {
      if (name == "game.smc" || name == "game.smc.bak" || name == "fix.ips" || name == "out.smc") {
        continue;
      }
      ++left;
      EXPECT_TRUE(name.front() == '.' && name.ends_with(".tmp")) << name;
      EXPECT_NE(run.err.find("Ips: warning: a temporary file of this run could not be removed; "
                             "delete it: " +
                             P(name) + ": "),
                std::string::npos)
          << name << "\n"
          << run.err;
    }
    EXPECT_EQ(left > 0, met && c.leaves_temporary) << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(CommitSteps, WinFault, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<WinFaultCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace patcher::test
