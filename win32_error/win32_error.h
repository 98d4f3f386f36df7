#pragma once

#include <string>

namespace romwright {

// The system's own text for a Windows error code (a DWORD), without the line break and
// full stop it ends with; empty when the system has none. Callers add the code itself in
// their own way.
std::wstring SystemMessage(unsigned long code);

}  // namespace romwright
