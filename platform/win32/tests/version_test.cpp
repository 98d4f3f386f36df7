// The version and icon resources read back from the built programs, as Windows reads them.
// ROMWRIGHT_CHECK_DIR names another directory to check (the 32-bit build); by default the
// programs beside the tests.
#include "version/version.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/resource.h"
#include "platform/win32/tests/support.h"
#include "platform/win32/wide.h"

namespace romwright::win32 {
namespace {

std::wstring CheckedDirectory() {
  wchar_t directory[32768] = {};
  if (GetEnvironmentVariableW(L"ROMWRIGHT_CHECK_DIR", directory, 32768) > 0) return directory;
  return test::ProgramDirectory();
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

struct Program {
  const wchar_t* file;
  const wchar_t* original_filename;
};

class VersionResource : public ::testing::TestWithParam<Program> {};

TEST_P(VersionResource, CarriesTheProjectVersion) {
  const std::wstring path = CheckedDirectory() + L"\\" + GetParam().file;
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_NE(size, 0u) << Narrow(path) << ": no version resource, error " << GetLastError();
  std::vector<char> data(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // Major and minor in the high word, build and revision in the low one.
  const DWORD high = MAKELONG(kVersionMinor, kVersionMajor);
  const DWORD low = MAKELONG(kVersionRevision, kVersionBuild);
  EXPECT_EQ(fixed->dwFileVersionMS, high);
  EXPECT_EQ(fixed->dwFileVersionLS, low);
  EXPECT_EQ(fixed->dwProductVersionMS, high);
  EXPECT_EQ(fixed->dwProductVersionLS, low);

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &length));
  ASSERT_GE(length, 4u);
  EXPECT_EQ(translation[0], 0x0409);  // US English
  EXPECT_EQ(translation[1], 0x04B0);  // Unicode

  const std::vector<std::pair<std::wstring, std::wstring>> strings = {
      {L"FileVersion", WideFromAscii(kResourceVersionText)},
      {L"ProductVersion", WideFromAscii(kResourceVersionText)},
      {L"ProductName", L"Romwright"},
      {L"OriginalFilename", GetParam().original_filename},
  };
  for (const auto& [name, expected] : strings) {
    wchar_t* value = nullptr;
    const std::wstring query = L"\\StringFileInfo\\040904B0\\" + name;
    ASSERT_TRUE(
        VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
        << Narrow(name);
    EXPECT_EQ(std::wstring(value), expected) << Narrow(name);
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, VersionResource,
                         ::testing::Values(Program{L"Romwright.exe", L"Romwright.exe"},
                                           Program{L"Ips.exe", L"Ips.exe"}),
                         [](const ::testing::TestParamInfo<Program>& info) {
                           std::string name;
                           for (const wchar_t* c = info.param.file; *c != L'.'; ++c) name += *c;
                           return name;
                         });

#pragma pack(push, 2)
struct IconDirectoryEntry {
  BYTE width;
  BYTE height;
  BYTE colour_count;
  BYTE reserved;
  WORD planes;
  WORD bit_count;
  DWORD bytes;
  WORD id;
};
struct IconDirectory {
  WORD reserved;
  WORD type;
  WORD count;
  IconDirectoryEntry entries[1];
};
#pragma pack(pop)

TEST(IconResource, Has32And16PixelImagesIn16Colours) {
  const std::wstring path = CheckedDirectory() + L"\\Romwright.exe";
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr) << "error " << GetLastError();
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(IDI_ROMWRIGHT), RT_GROUP_ICON);
  ASSERT_NE(found, nullptr);
  const auto* directory =
      static_cast<const IconDirectory*>(LockResource(LoadResource(module, found)));
  ASSERT_NE(directory, nullptr);
  std::vector<int> sizes;
  for (WORD i = 0; i < directory->count; ++i) {
    const IconDirectoryEntry& entry = directory->entries[i];
    sizes.push_back(entry.width);
    EXPECT_EQ(entry.width, entry.height);
    EXPECT_TRUE(entry.colour_count == 16 || entry.bit_count == 4) << "image " << i;
  }
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<int>{16, 32}));
  FreeLibrary(module);
}

}  // namespace
}  // namespace romwright::win32
