/*
 * Converts text between the core's char16_t strings, Win32 wchar_t strings and ASCII by copying
 * unit by unit, and finds the running executable's directory.
 */
#include "platform/win32/wide.h"

namespace romwright::win32 {

std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

std::u16string Utf16(std::wstring_view text) { return std::u16string(text.begin(), text.end()); }

std::wstring WideFromAscii(std::string_view text) { return std::wstring(text.begin(), text.end()); }

std::wstring ModuleDirectory() {
  // MAX_PATH is not the limit: grow the buffer until the whole path fits.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A length equal to the buffer size means the path was cut short, so only a shorter result is
    // whole.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t separator = path.find_last_of(L'\\');
  if (separator == std::wstring::npos) return {};
  // Cutting at the last backslash drops the file name, so C:\Tools\app.exe gives C:\Tools.
  path.resize(separator);
  return path;
}

}  // namespace romwright::win32
