#pragma once

// Helpers the Windows tests share: files in a private temporary directory, waiting with a
// deadline, and another process's window read through messages.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "process/process.h"

namespace romwright::win32::test {

// The directory the programs were built into: the tests lie one level below it.
std::wstring ProgramDirectory();

// A fresh directory under the system's temporary directory, removed with all it holds
// when the object goes. name may hold blanks and non-ASCII letters.
class TempDirectory {
 public:
  explicit TempDirectory(std::wstring_view name);
  ~TempDirectory();
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

// Creates path and its missing parents.
bool MakeDirectories(const std::wstring& path);
bool WriteBytes(const std::wstring& path, std::string_view bytes);
std::string ReadBytes(const std::wstring& path);  // empty when it cannot be read
bool CopyTo(const std::wstring& from, const std::wstring& to);

// Calls condition every 20 ms until it holds or timeout_ms has passed; returns its last result.
template <typename Condition>
bool WaitFor(Condition condition, DWORD timeout_ms = 5000) {
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  for (;;) {
    if (condition()) return true;
    if (GetTickCount64() >= deadline) return condition();
    Sleep(20);
  }
}

// The text of a window of any process, through WM_GETTEXT (which the system carries across
// processes; GetWindowTextW would not ask an edit control of another process).
std::wstring WindowText(HWND window);
std::wstring ClassOf(HWND window);

// The first visible top-level window of the given class and title that belongs to process_id.
HWND FindProcessWindow(DWORD process_id, const wchar_t* class_name, std::wstring_view title);

// The text of every static control of a dialog, joined by line breaks: a message box's
// message.
std::wstring StaticTexts(HWND dialog);

// A program started for a test through the process library, its windows shown, and ended
// with the test if it still runs.
class Program {
 public:
  Program(const std::wstring& path);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  bool started() const { return process_ != nullptr; }
  DWORD id() const { return child_ ? child_->Id() : 0; }
  bool Running() const;
  const std::wstring& error() const { return error_; }

 private:
  std::optional<process::Child> child_;
  // Waited on directly: the library reports the end only once standard error is closed,
  // which a program the window started may hold open longer.
  HANDLE process_ = nullptr;
  std::wstring error_;
};

// A 24-bit copy of part of the screen, read back pixel by pixel.
class ScreenCopy {
 public:
  ScreenCopy(int x, int y, int width, int height);
  bool ok() const { return ok_; }
  COLORREF At(int x, int y) const;  // x, y relative to the copied area

 private:
  int width_ = 0;
  int height_ = 0;
  std::string pixels_;  // 32-bit BGRX rows, top row first
  bool ok_ = false;
};

}  // namespace romwright::win32::test
