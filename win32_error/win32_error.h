#pragma once

#include <string>
#include <string_view>

namespace romwright {

// The system's own text for a Windows error code (a DWORD), without the line break and
// full stop it ends with; empty when the system has none.
std::wstring SystemMessage(unsigned long code);

// That text followed by the code itself, "Access is denied (error 5)"; "error N" when the
// system has no text for it.
std::wstring SystemErrorText(unsigned long code);

// "what failed: reason" for the calling thread's last error.
std::wstring LastErrorText(std::wstring_view what);

}  // namespace romwright
