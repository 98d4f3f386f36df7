// Windows: paths whose full path is longer than MAX_PATH, which the wide calls take only with
// the "\\?\" prefix unless the system's long-path setting is on. Wine holds no path to that
// limit, so the prefix chosen is checked on the file-system code as well as in a real run.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ips/fs/win_path.h"
#include "ips/tests/patch_builder.h"
#include "ips/tests/run_process.h"
#include "ips/tests/test_files.h"

namespace patcher::test {
namespace {

// Removes a directory and all it holds; path has the "\\?\" prefix. (std::filesystem
// neither lists nor removes a directory this deep.)
void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path + L"\\" + name);
      } else {
        DeleteFileW((path + L"\\" + name).c_str());
      }
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  // Under Wine a program that ran here lets go of its handles a moment after its end is
  // reported.
  for (int tries = 0; tries < 100 && !RemoveDirectoryW(path.c_str()); ++tries) Sleep(20);
}

// A current directory so deep that a short relative name below it passes MAX_PATH, while
// its own names still fit.
class LongPath : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    wchar_t current[MAX_PATH] = {};
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, current), 0u);
    previous_ = current;
    deep_ = dir_;
    while (deep_.native().size() < 220) deep_ /= std::wstring(20, L'd');
    stdfs::create_directories(deep_ / std::wstring(60, L's'));
    ASSERT_TRUE(SetCurrentDirectoryW(deep_.c_str())) << GetLastError();
  }
  void TearDown() override {
    SetCurrentDirectoryW(previous_.c_str());
    RemoveTree(L"\\\\?\\" + dir_.native());
    TempDirTest::TearDown();
  }

  std::wstring previous_;
  stdfs::path deep_;
};

TEST_F(LongPath, TheFullPathDecidesThePrefix) {
  const std::string sub(60, 's');
  const std::wstring deep = deep_.native();
  const std::wstring long_name = std::wstring(250, L'n') + L".smc";
  const std::string long_name_utf8(long_name.begin(), long_name.end());
  struct Case {
    std::string given;
    std::wstring expected;
  };
  for (const Case& c : std::vector<Case>{
           {sub + "\\game.smc", L"\\\\?\\" + deep + L"\\" + std::wstring(60, L's') + L"\\game.smc"},
           {sub + "/./game.smc",
            L"\\\\?\\" + deep + L"\\" + std::wstring(60, L's') + L"\\game.smc"},
           {"game.smc", L"game.smc"},  // fits: as given
           {"C:\\roms\\game.smc", L"C:\\roms\\game.smc"},
           {"\\\\server\\share\\" + long_name_utf8, L"\\\\?\\UNC\\server\\share\\" + long_name},
           {"\\\\?\\C:\\" + long_name_utf8, L"\\\\?\\C:\\" + long_name},
       }) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(fs::WinPath(c.given), c.expected);
  }
}

// The real Ips, started in the deep directory with short relative names.
TEST_F(LongPath, PatchesARomNamedRelativeToADeepDirectory) {
  ASSERT_GE(deep_.native().size() + 70, std::size_t{MAX_PATH});
  const stdfs::path sub = deep_ / std::wstring(60, L's');
  const Buf rom = RandomBytes(4096, 7);
  WriteFile(sub / L"game.smc", rom);
  WriteFile(sub / L"fix.ips", PatchBuilder().Record(16, {1, 2, 3}).Eof().Bytes());
  const std::string relative(60, 's');
  ProcessResult r = RunProgram(IpsProgram(), {relative + "\\game.smc", relative + "\\fix.ips"});
  ASSERT_EQ(r.status, 0) << r.err;
  Buf expected = rom;
  expected[16] = 1, expected[17] = 2, expected[18] = 3;
  EXPECT_EQ(ReadFile(sub / L"game.smc"), expected);
  EXPECT_EQ(ReadFile(sub / L"game.smc.bak"), rom);
  // No temporary file left.
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW((L"\\\\?\\" + sub.native() + L"\\*").c_str(), &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE) << GetLastError();
  do {
    if (found.cFileName[0] != L'.') names.push_back(found.cFileName);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"fix.ips", L"game.smc", L"game.smc.bak"}));
}

}  // namespace
}  // namespace patcher::test
