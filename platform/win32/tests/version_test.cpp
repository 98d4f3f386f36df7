// The version, manifest and icon resources read back from the built programs, as Windows reads
// them. ROMWRIGHT_CHECK_DIR names another directory to check (the 32-bit build); by default the
// programs beside the tests.
#include "version/version.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/resource.h"
#include "platform/win32/tests/support.h"
#include "platform/win32/wide.h"

namespace romwright::win32 {
namespace {

// A non-empty ROMWRIGHT_CHECK_DIR wins. The 32768-character buffer is as long as an environment
// value can be. When GetEnvironmentVariableW returns 0, the tests read the directory the programs
// were built into.
std::wstring CheckedDirectory() {
  wchar_t directory[32768] = {};
  if (GetEnvironmentVariableW(L"ROMWRIGHT_CHECK_DIR", directory, 32768) > 0) return directory;
  return test::ProgramDirectory();
}

// Keeps only each wide character's low byte. It is used here only to print paths and names into
// failure messages.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// One program under test: the file looked up in the checked directory, and the OriginalFilename
// string its version resource must carry.
struct Program {
  const wchar_t* file;
  const wchar_t* original_filename;
};

class VersionResource : public ::testing::TestWithParam<Program> {};

TEST_P(VersionResource, CarriesTheProjectVersion) {
  const std::wstring path = CheckedDirectory() + L"\\" + GetParam().file;
  DWORD ignored = 0;
  // GetFileVersionInfoSizeW returns 0 both for a file without a version resource and for one that
  // cannot be opened; the printed error code tells the two apart.
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_NE(size, 0u) << Narrow(path) << ": no version resource, error " << GetLastError();
  std::vector<char> data(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The "\\" query yields the VS_FIXEDFILEINFO root block, whose signature field always holds
  // 0xFEEF04BD in a valid resource.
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
  // Translation holds (language, code page) WORD pairs, and length counts bytes, so at least 4
  // means one pair is there to read.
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
      {L"CompanyName", L"The Romwright developers"},
      {L"LegalCopyright", L"Copyright (C) 2026 the Romwright developers"},
  };
  for (const auto& [name, expected] : strings) {
    wchar_t* value = nullptr;
    // The block key spells the language and code page checked above in hex. A resource whose
    // strings sit under another translation fails here.
    const std::wstring query = L"\\StringFileInfo\\040904B0\\" + name;
    ASSERT_TRUE(
        VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
        << Narrow(name);
    // value points into data, so it stays valid only while data lives.
    EXPECT_EQ(std::wstring(value), expected) << Narrow(name);
  }
}

// Names each instantiation by the file name before its first dot, because gtest accepts only
// alphanumerics and underscores. "Romwright.exe" gives
// Programs/VersionResource.CarriesTheProjectVersion/Romwright.
std::string ProgramName(const ::testing::TestParamInfo<Program>& info) {
  std::string name;
  for (const wchar_t* c = info.param.file; *c != L'.'; ++c) name += static_cast<char>(*c);
  return name;
}

INSTANTIATE_TEST_SUITE_P(Programs, VersionResource,
                         ::testing::Values(Program{L"Romwright.exe", L"Romwright.exe"},
                                           Program{L"Ips.exe", L"Ips.exe"}),
                         ProgramName);

// The manifest the loader reads (resource 1 of type RT_MANIFEST), as text.
std::string ManifestOf(const std::wstring& path) {
  // Mapped as a data file and image resource, the executable is neither run nor linked. This lets
  // a 64-bit test read a 32-bit build's resources.
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) return {};
  std::string text;
  // Without resource 1 the text stays empty, which the test reports as "no manifest".
  if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST)) {
    const auto* data = static_cast<const char*>(LockResource(LoadResource(module, found)));
    // The resource carries no guaranteed terminator, so the length comes from SizeofResource.
    if (data != nullptr) text.assign(data, SizeofResource(module, found));
  }
  FreeLibrary(module);
  return text;
}

// The start tags of every element named tag (with or without a namespace prefix).
std::vector<std::string> StartTags(const std::string& xml, const std::string& tag) {
  std::vector<std::string> tags;
  // Finds every "<tag" and checks the character after the name so longer names are skipped.
  // Searching "dpiAware" also hits "<dpiAwareness", where the next character is 'n', so that hit
  // is dropped. Closing tags never match because they begin "</".
  for (std::size_t at = xml.find("<" + tag); at != std::string::npos;
       at = xml.find("<" + tag, at + 1)) {
    const char next = xml[at + 1 + tag.size()];
    if (next != ' ' && next != '>' && next != '/' && next != '\n') continue;
    // The start tag runs from '<' to the first '>' after it.
    tags.push_back(xml.substr(at, xml.find('>', at) - at + 1));
  }
  return tags;
}

std::string Attribute(const std::string& start_tag, const std::string& name) {
  // The leading blank keeps name from matching the tail of a longer attribute name. The value runs
  // to the next double quote. An absent attribute gives "", the same as an empty one.
  const std::string key = " " + name + "=\"";
  const std::size_t at = start_tag.find(key);
  if (at == std::string::npos) return {};
  const std::size_t begin = at + key.size();
  return start_tag.substr(begin, start_tag.find('"', begin) - begin);
}

// The text of the first element named tag.
std::string TextOf(const std::string& xml, const std::string& tag) {
  const std::vector<std::string> tags = StartTags(xml, tag);
  if (tags.empty()) return {};
  // The text starts right after the first matching start tag and ends at the next '<'.
  // "<longPathAware ...>true</longPathAware>" gives "true".
  const std::size_t begin = xml.find(tags.front()) + tags.front().size();
  return xml.substr(begin, xml.find('<', begin) - begin);
}

class Manifest : public ::testing::TestWithParam<Program> {};

TEST_P(Manifest, RunsAsInvokerOnEverySupportedWindowsWithLongPaths) {
  const std::wstring path = CheckedDirectory() + L"\\" + GetParam().file;
  const std::string xml = ManifestOf(path);
  ASSERT_FALSE(xml.empty()) << Narrow(path) << ": no manifest";

  // Exactly one execution level is allowed, so a manifest merged twice fails on the count.
  const auto levels = StartTags(xml, "requestedExecutionLevel");
  ASSERT_EQ(levels.size(), 1u) << xml;
  EXPECT_EQ(Attribute(levels[0], "level"), "asInvoker");
  EXPECT_EQ(Attribute(levels[0], "uiAccess"), "false");

  // Ids are collected in document order, so the comparison also checks their order.
  std::vector<std::string> systems;
  for (const std::string& tag : StartTags(xml, "supportedOS"))
    systems.push_back(Attribute(tag, "Id"));
  EXPECT_EQ(systems,
            (std::vector<std::string>{"{e2011457-1546-43c5-a5fe-008deee3d3f0}",     // Vista
                                      "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",     // 7
                                      "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",     // 8
                                      "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",     // 8.1
                                      "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}));  // 10 and 11
  EXPECT_EQ(TextOf(xml, "longPathAware"), "true");

  // Only Romwright.exe is the window program. For Ips.exe, TextOf returns "" for an absent
  // element, which is exactly what the console program must give.
  const bool window = std::wstring(GetParam().file) == L"Romwright.exe";
  // The window scales itself on every monitor; the console program has nothing to scale.
  EXPECT_EQ(TextOf(xml, "dpiAwareness"), window ? "PerMonitorV2, PerMonitor" : "");
  // dpiAware "true/pm" is the form read by systems that do not know dpiAwareness.
  EXPECT_EQ(TextOf(xml, "dpiAware"), window ? "true/pm" : "");
  std::vector<std::string> dependencies;
  // assemblyIdentity also names the program itself, so only the entry naming Common Controls
  // counts as the dependency.
  for (const std::string& tag : StartTags(xml, "assemblyIdentity")) {
    if (Attribute(tag, "name") == "Microsoft.Windows.Common-Controls") {
      dependencies.push_back(Attribute(tag, "version") + " " + Attribute(tag, "publicKeyToken"));
    }
  }
  EXPECT_EQ(dependencies, window ? std::vector<std::string>{"6.0.0.0 6595b64144ccf1df"}
                                 : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Programs, Manifest,
                         ::testing::Values(Program{L"Romwright.exe", L"Romwright.exe"},
                                           Program{L"Ips.exe", L"Ips.exe"}),
                         ProgramName);

// What the loader reads from the PE headers: subsystem version 6.0 on both architectures
// (below it Windows reports the frame sizes of the systems before Vista, and the window is
// cut from its outer size), the whole address space a 64-bit Windows can give (a 32-bit
// program gets 2 GiB without the flag), and the subsystem itself.
class PeHeader : public ::testing::TestWithParam<Program> {};

// Copies bytes instead of casting, so an unaligned offset is harmless. An offset past the end
// yields a zero-filled value, which then fails the signature checks instead of reading outside the
// image.
template <typename T>
T At(const std::string& image, std::size_t offset) {
  T value{};
  if (offset + sizeof value <= image.size())
    std::memcpy(&value, image.data() + offset, sizeof value);
  return value;
}

// Templated because the 32- and 64-bit optional headers place the subsystem fields at different
// offsets.
template <typename OptionalHeader>
void ExpectSubsystem(const std::string& image, std::size_t offset, WORD subsystem) {
  const auto optional = At<OptionalHeader>(image, offset);
  EXPECT_EQ(optional.MajorSubsystemVersion, 6);
  EXPECT_EQ(optional.MinorSubsystemVersion, 0);
  EXPECT_EQ(optional.Subsystem, subsystem);
}

TEST_P(PeHeader, AsksForVistaAndTheWholeAddressSpace) {
  const std::wstring path = CheckedDirectory() + L"\\" + GetParam().file;
  const std::string image = test::ReadBytes(path);
  ASSERT_GE(image.size(), 1024u) << Narrow(path);
  ASSERT_EQ(At<IMAGE_DOS_HEADER>(image, 0).e_magic, IMAGE_DOS_SIGNATURE);
  // e_lfanew is the file offset of the NT headers, which begin with the "PE\0\0" signature checked
  // next.
  const std::size_t nt = static_cast<std::size_t>(At<IMAGE_DOS_HEADER>(image, 0).e_lfanew);
  ASSERT_EQ(At<DWORD>(image, nt), static_cast<DWORD>(IMAGE_NT_SIGNATURE));
  // The file header follows the four-byte signature, and the optional header follows it. The
  // optional header's first WORD, its magic, tells the 32-bit layout from the 64-bit one.
  const auto file = At<IMAGE_FILE_HEADER>(image, nt + sizeof(DWORD));
  EXPECT_TRUE(file.Characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE);

  const bool window = std::wstring(GetParam().file) == L"Romwright.exe";
  const WORD subsystem = window ? IMAGE_SUBSYSTEM_WINDOWS_GUI : IMAGE_SUBSYSTEM_WINDOWS_CUI;
  const std::size_t optional = nt + sizeof(DWORD) + sizeof(IMAGE_FILE_HEADER);
  switch (At<WORD>(image, optional)) {
    case IMAGE_NT_OPTIONAL_HDR32_MAGIC:
      EXPECT_EQ(file.Machine, IMAGE_FILE_MACHINE_I386);
      ExpectSubsystem<IMAGE_OPTIONAL_HEADER32>(image, optional, subsystem);
      break;
    case IMAGE_NT_OPTIONAL_HDR64_MAGIC:
      EXPECT_EQ(file.Machine, IMAGE_FILE_MACHINE_AMD64);
      ExpectSubsystem<IMAGE_OPTIONAL_HEADER64>(image, optional, subsystem);
      break;
    default:
      ADD_FAILURE() << Narrow(path) << ": no PE optional header";
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, PeHeader,
                         ::testing::Values(Program{L"Romwright.exe", L"Romwright.exe"},
                                           Program{L"Ips.exe", L"Ips.exe"}),
                         ProgramName);

#pragma pack(push, 2)
// Packing 2 keeps this entry at the 14 bytes a group icon resource uses (4 + 2 + 2 + 4 + 2).
// Default packing would pad it to 16 and misplace every entry after the first.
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
  // Declared with one element but read up to count entries, all lying in the locked resource.
  IconDirectoryEntry entries[1];
};
#pragma pack(pop)

TEST(IconResource, Has32And16PixelImagesIn16ColoursAndDeeperLargerOnes) {
  const std::wstring path = CheckedDirectory() + L"\\Romwright.exe";
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr) << "error " << GetLastError();
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(IDI_ROMWRIGHT), RT_GROUP_ICON);
  ASSERT_NE(found, nullptr);
  const auto* directory =
      static_cast<const IconDirectory*>(LockResource(LoadResource(module, found)));
  ASSERT_NE(directory, nullptr);
  // Windows picks the deepest image of a size: a 32-bit image at 32 or 16 pixels would
  // replace the designed 16-colour ones, so those are the only images at their sizes.
  std::vector<std::pair<int, int>> images;  // size, bits per pixel
  for (WORD i = 0; i < directory->count; ++i) {
    const IconDirectoryEntry& entry = directory->entries[i];
    EXPECT_EQ(entry.width, entry.height);
    // A width of 0 stands for 256 pixels.
    const int size = entry.width == 0 ? 256 : entry.width;
    // Images that give no bit count but 16 colours count as 4 bits; any other missing depth
    // becomes 0. An entry of width 32, colour_count 16 and bit_count 0 gives (32, 4).
    const int bits = entry.bit_count != 0 ? entry.bit_count : entry.colour_count == 16 ? 4 : 0;
    images.emplace_back(size, bits);
  }
  // Sorting makes the check independent of the order the entries were written in.
  std::sort(images.begin(), images.end());
  EXPECT_EQ(images, (std::vector<std::pair<int, int>>{{16, 4}, {32, 4}, {48, 32}, {256, 32}}));
  FreeLibrary(module);
}

}  // namespace
}  // namespace romwright::win32
