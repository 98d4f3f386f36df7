#pragma once

#include "app/layout.h"

namespace romwright::win32 {

// The child-window id of each control of the layout table. They start well above IDOK (1)
// and IDCANCEL (2): IsDialogMessageW sends WM_COMMAND with those ids for Enter and Esc,
// and a control carrying one of them would be pressed by the key.
inline constexpr int kFirstControlId = 1000;

constexpr int ControlNumber(ControlId id) { return kFirstControlId + static_cast<int>(id); }

// The main window's class name, for tests that look for the window.
inline constexpr wchar_t kMainWindowClass[] = L"RomwrightMainWindow";

}  // namespace romwright::win32
