/*
 * Turns a Windows error code into readable text through FormatMessageW, with the code appended and
 * a fallback when the system has no message.
 */
#include "win32_error/win32_error.h"

#include <windows.h>

namespace romwright {

std::wstring SystemMessage(unsigned long code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and writes its address through the buffer
  // argument, which is why it must be freed with LocalFree.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (length != 0 && buffer != nullptr) text.assign(buffer, length);
  if (buffer != nullptr) LocalFree(buffer);
  // The text ends in ".\r\n", which would sit badly inside a longer message.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  return text;
}

std::wstring SystemErrorText(unsigned long code) {
  const std::wstring text = SystemMessage(code);
  if (text.empty()) return L"error " + std::to_wstring(code);
  return text + L" (error " + std::to_wstring(code) + L")";
}

std::wstring LastErrorText(std::wstring_view what) {
  // Read first, before building strings can change it.
  const DWORD code = GetLastError();
  return std::wstring(what) + L": " + SystemErrorText(code);
}

}  // namespace romwright
