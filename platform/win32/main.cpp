#include <windows.h>

#include <string>

#include "platform/win32/window.h"

// Romwright takes no command-line arguments and keeps no settings: it opens its window
// and runs until the window is closed.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show_command) {
  romwright::win32::Window window;
  if (auto failure = window.Create(instance, show_command)) {
    const std::wstring text = L"Romwright could not open its window.\n" + *failure;
    MessageBoxW(nullptr, text.c_str(), L"Romwright", MB_OK | MB_ICONERROR);
    return 1;
  }
  return window.Run();
}
