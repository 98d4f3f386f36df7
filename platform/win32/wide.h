#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace romwright::win32 {

// The core speaks UTF-16 as char16_t, Win32 as wchar_t; on Windows both are 16-bit units,
// so converting is a unit-by-unit copy.
std::wstring Wide(std::u16string_view text);
std::u16string Utf16(std::wstring_view text);

// Names in the layout table are plain ASCII.
std::wstring WideFromAscii(std::string_view text);

// The directory that holds this process's executable, without a trailing "\"; empty
// when the system cannot say. Paths longer than MAX_PATH are read whole.
std::wstring ModuleDirectory();

}  // namespace romwright::win32
