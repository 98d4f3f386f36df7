#include "platform/win32/wide.h"

#include "win32_error/win32_error.h"

namespace romwright::win32 {

std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

std::u16string Utf16(std::wstring_view text) { return std::u16string(text.begin(), text.end()); }

std::wstring WideFromAscii(std::string_view text) { return std::wstring(text.begin(), text.end()); }

std::wstring SystemErrorText(DWORD code) {
  const std::wstring text = SystemMessage(code);
  if (text.empty()) return L"error " + std::to_wstring(code);
  return text + L" (error " + std::to_wstring(code) + L")";
}

std::wstring LastErrorText(std::wstring_view what) {
  const DWORD code = GetLastError();
  return std::wstring(what) + L": " + SystemErrorText(code);
}

std::u16string DecodeProcessOutput(std::string_view bytes) {
  if (bytes.empty()) return {};
  const int size = static_cast<int>(bytes.size());
  for (UINT code_page : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_ACP)}) {
    // Only UTF-8 can be invalid; the ANSI code page maps every byte to something.
    const DWORD flags = code_page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
    const int units = MultiByteToWideChar(code_page, flags, bytes.data(), size, nullptr, 0);
    if (units <= 0) continue;
    std::wstring text(static_cast<std::size_t>(units), L'\0');
    if (MultiByteToWideChar(code_page, flags, bytes.data(), size, text.data(), units) == units) {
      return Utf16(text);
    }
  }
  // Not even the ANSI code page took it: keep the ASCII bytes, which carry the message.
  std::u16string text;
  for (char c : bytes) text.push_back(static_cast<unsigned char>(c) < 0x80 ? c : u'?');
  return text;
}

std::wstring ModuleDirectory() {
  // MAX_PATH is not the limit: grow the buffer until the whole path fits.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t separator = path.find_last_of(L'\\');
  if (separator == std::wstring::npos) return {};
  path.resize(separator);
  return path;
}

}  // namespace romwright::win32
