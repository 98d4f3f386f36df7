/*
 * Answers the core's file questions on Windows. Two paths name the same file when their volume
 * serial number and file index match. Short names come from GetShortPathNameW, asked first for the
 * size and then to fill. The program's directory is the module's directory as UTF-16.
 */
#include "platform/win32/system.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace romwright::win32 {
namespace {

// A handle opened only to read a file's identity; directories need backup semantics.
HANDLE OpenForIdentity(const std::wstring& path) {
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The handle is closed before the result is checked, so every path out leaves it closed.
std::optional<BY_HANDLE_FILE_INFORMATION> FileIdentity(std::u16string_view path) {
  const HANDLE file = OpenForIdentity(Wide(path));
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL ok = GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  if (!ok) return std::nullopt;
  return info;
}

}  // namespace

// A path that cannot be opened makes the answer false, even for two equal strings.
bool System::SameFile(std::u16string_view a, std::u16string_view b) const {
  const auto first = FileIdentity(a);
  const auto second = FileIdentity(b);
  return first && second && first->dwVolumeSerialNumber == second->dwVolumeSerialNumber &&
         first->nFileIndexHigh == second->nFileIndexHigh &&
         first->nFileIndexLow == second->nFileIndexLow;
}

std::optional<std::u16string> System::SystemShortPath(std::u16string_view path) const {
  const std::wstring long_path = Wide(path);
  // Without a buffer the size needed includes the terminating null. The second call returns the
  // length without it, for example 12 needed and 11 written. A length of needed or more means the
  // buffer was too small.
  const DWORD needed = GetShortPathNameW(long_path.c_str(), nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring short_path(needed, L'\0');
  const DWORD length = GetShortPathNameW(long_path.c_str(), short_path.data(), needed);
  if (length == 0 || length >= needed) return std::nullopt;
  short_path.resize(length);
  return Utf16(short_path);
}

std::u16string System::ProgramDirectory() const { return Utf16(ModuleDirectory()); }

}  // namespace romwright::win32
