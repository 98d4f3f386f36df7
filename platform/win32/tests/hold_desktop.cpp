// Holds Wine's desktop open for a whole Windows test run. Usage: HoldDesktop.exe READY-FILE;
// creates READY-FILE once the desktop answers, then waits until the Wine server ends it.
// Says on standard error why it could not.
//
// Wine closes a desktop a second after the last program on it has gone; the next program
// that creates a window then starts the desktop process (explorer.exe) itself. That
// process inherits the program's standard error, which under ctest is the pipe ctest reads
// the test's output from, and lives until the desktop closes again: ctest counts a test
// as running until explorer has quit as well, and when explorer stays (it only quits when
// Wine tells it to), the test runs into its timeout although it has passed. Started before
// the tests with no pipe of its own, this program starts the desktop process (or finds the
// one already running) and, being on the desktop itself, keeps it from ever closing, so no
// test program starts one.
#include <windows.h>

#include <cstdio>

#include "win32_error/win32_error.h"

namespace {

int Fail(const wchar_t* what) {
  std::fwprintf(stderr, L"HoldDesktop: %ls\n", romwright::LastErrorText(what).c_str());
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: HoldDesktop READY-FILE\n");
    return 2;
  }
  // Starts the desktop process when there is none, and waits until it answers.
  HWND desktop = GetDesktopWindow();
  if (desktop == nullptr) return Fail(L"GetDesktopWindow");
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(desktop, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &answer)) {
    return Fail(L"Asking the desktop window (WM_NULL)");
  }
  HANDLE ready = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return Fail(L"Creating the ready file");
  CloseHandle(ready);
  Sleep(INFINITE);
  return 0;
}
