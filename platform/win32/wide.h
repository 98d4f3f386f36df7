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

// The system's own text for an error code, without its trailing line break, followed by
// the code itself; "error N" when the system has no text for it.
std::wstring SystemErrorText(DWORD code);

// "what failed: reason" for the calling thread's last error.
std::wstring LastErrorText(std::wstring_view what);

// Bytes a child process wrote to a pipe: UTF-8 when they are valid UTF-8, otherwise the
// ANSI code page, which is what a narrow C runtime on Windows writes.
std::u16string DecodeProcessOutput(std::string_view bytes);

// The directory that holds this process's executable, without a trailing "\"; empty
// when the system cannot say. Paths longer than MAX_PATH are read whole.
std::wstring ModuleDirectory();

}  // namespace romwright::win32
