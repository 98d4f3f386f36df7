// Windows: a ROM that another program has mapped into its memory and holds no handle of (as
// an emulator or a viewer may keep a ROM it has loaded). Such a mapping is invisible to the
// check for a held file, so the backup is made as a hard link; the rename over the ROM then
// fails, and the run must leave no ROM.bak that is the ROM itself under another name.
#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>

#include "ips/tests/patch_builder.h"
#include "ips/tests/run_process.h"
#include "ips/tests/test_files.h"

namespace patcher::test {
namespace {

// A read-only view of a file, kept after both of its handles are closed.
class MappedView {
 public:
  explicit MappedView(const stdfs::path& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping != nullptr) {
      view_ = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
      CloseHandle(mapping);
    }
    CloseHandle(file);
  }
  ~MappedView() { Unmap(); }
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;

  bool mapped() const { return view_ != nullptr; }
  void Unmap() {
    if (view_ != nullptr) UnmapViewOfFile(view_);
    view_ = nullptr;
  }

 private:
  const void* view_ = nullptr;
};

// The file's identity and its number of names, as the system tells them.
BY_HANDLE_FILE_INFORMATION InfoOf(const stdfs::path& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE) << Utf8(path) << ": " << GetLastError();
  if (h == INVALID_HANDLE_VALUE) return info;
  EXPECT_TRUE(GetFileInformationByHandle(h, &info)) << GetLastError();
  CloseHandle(h);
  return info;
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

using MappedRom = TempDirTest;

TEST_F(MappedRom, AFailedRunLeavesNoBackupThatIsTheRomItself) {
  const Buf rom = RandomBytes(64 << 10, 11);
  WriteFile(dir_ / "game.smc", rom);
  WriteFile(dir_ / "fix.ips", PatchBuilder().Record(16, {1, 2, 3}).Eof().Bytes());
  MappedView view(dir_ / "game.smc");
  ASSERT_TRUE(view.mapped()) << GetLastError();

  ProcessResult r = RunProgram(IpsProgram(), {P("game.smc"), P("fix.ips")});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("the ROM is as it was"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("cannot remove"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(dir_ / "game.smc"), rom);
  // No backup, or one of its own: a copy of the original, not another name of the ROM.
  const bool kept = stdfs::exists(dir_ / "game.smc.bak");
  if (kept) {
    const BY_HANDLE_FILE_INFORMATION backup = InfoOf(dir_ / "game.smc.bak");
    EXPECT_FALSE(SameFile(backup, InfoOf(dir_ / "game.smc")));
    EXPECT_EQ(backup.nNumberOfLinks, 1u);
    EXPECT_EQ(ReadFile(dir_ / "game.smc.bak"), rom);
  }

  // Once the other program lets go of the ROM, nothing else of this run is left, and the
  // ROM can be patched.
  view.Unmap();
  std::set<std::string> expected{"game.smc", "fix.ips"};
  if (kept) expected.insert("game.smc.bak");
  EXPECT_EQ(Names(), expected);
  EXPECT_EQ(InfoOf(dir_ / "game.smc").nNumberOfLinks, 1u);
  r = RunProgram(IpsProgram(), {P("game.smc"), P("fix.ips")});
  ASSERT_EQ(r.status, 0) << r.err;
  Buf patched = rom;
  patched[16] = 1, patched[17] = 2, patched[18] = 3;
  EXPECT_EQ(ReadFile(dir_ / "game.smc"), patched);
  EXPECT_EQ(ReadFile(dir_ / "game.smc.bak"), rom);
}

}  // namespace
}  // namespace patcher::test
