/*
 * Helpers for the Windows tests: self-removing temporary directories, whole-file byte reads and
 * writes, lookup of a process's visible top-level window, window texts, a started program and a
 * screen capture read pixel by pixel. FindProcessWindow passes a FindContext to EnumWindows, and
 * MatchWindow records the first match in it and stops the walk. TempDirectory nests the requested
 * name one level below a folder unique to the process and moment, and its destructor removes that
 * whole folder. Program keeps the process::Child for killing and its own SYNCHRONIZE handle for
 * asking whether it still runs.
 */
#include "platform/win32/tests/support.h"

#include <vector>

#include "platform/win32/wide.h"

namespace romwright::win32::test {
namespace {

// Depth first: a directory is only removed after its contents. The read-only attribute is cleared
// first because DeleteFileW refuses read-only files.
void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      // The search lists "." and ".." too; recursing into them would walk out of or back into the
      // tree.
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(path.c_str());
}

struct FindContext {
  DWORD process_id;
  const wchar_t* class_name;
  std::wstring_view title;
  HWND found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM parameter) {
  auto* context = reinterpret_cast<FindContext*>(parameter);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  // Returning TRUE keeps EnumWindows going; the FALSE below stops it at the first window that
  // passes every test.
  if (owner != context->process_id || !IsWindowVisible(window)) return TRUE;
  if (ClassOf(window) != context->class_name) return TRUE;
  // An empty title accepts any window text.
  if (!context->title.empty() && WindowText(window) != context->title) return TRUE;
  context->found = window;
  return FALSE;
}

}  // namespace

std::wstring ProgramDirectory() {
  const std::wstring own = win32::ModuleDirectory();
  // Drops the last path component, so "C:\out\tests" becomes "C:\out".
  return own.substr(0, own.find_last_of(L'\\'));
}

TempDirectory::TempDirectory(std::wstring_view name) {
  wchar_t base[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, base);
  // GetTempPathW ends its result with a backslash. Process id and tick count keep runs apart, and
  // the extra level lets the destructor remove the unique folder rather than just name.
  path_ = std::wstring(base) + L"romwright-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(GetTickCount64()) + L"\\" + std::wstring(name);
  MakeDirectories(path_);
}

TempDirectory::~TempDirectory() { RemoveTree(path_.substr(0, path_.find_last_of(L'\\'))); }

bool MakeDirectories(const std::wstring& path) {
  // The search starts at index 3 to skip the root backslash of "C:\". Each prefix is created in
  // turn and failures are ignored; only the final directory's result counts, with "already exists"
  // as success.
  for (std::size_t at = path.find(L'\\', 3); at != std::wstring::npos;
       at = path.find(L'\\', at + 1)) {
    CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
  }
  return CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool WriteBytes(const std::wstring& path, std::string_view bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok =
      ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == bytes.size();
}

std::string ReadBytes(const std::wstring& path) {
  // Sharing write access lets a file be read while another process still holds it open for
  // writing.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string bytes;
  char chunk[4096];
  DWORD read = 0;
  // Stops at a zero-byte read (end of file) or a failure; a missing file also gives an empty
  // string.
  while (::ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read > 0)
    bytes.append(chunk, read);
  CloseHandle(file);
  return bytes;
}

bool CopyTo(const std::wstring& from, const std::wstring& to) {
  return CopyFileW(from.c_str(), to.c_str(), FALSE) != 0;
}

std::wstring WindowText(HWND window) {
  DWORD_PTR length = 0;
  // The timeout keeps a hung window from blocking the test for more than 2 s per message.
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length)) {
    return L"<no answer>";
  }
  // One extra unit for the terminating null that WM_GETTEXT writes; the text is then cut to the
  // count copied.
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                           SMTO_ABORTIFHUNG, 2000, &copied)) {
    return L"<no answer>";
  }
  text.resize(copied);
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return name;
}

HWND FindProcessWindow(DWORD process_id, const wchar_t* class_name, std::wstring_view title) {
  FindContext context{process_id, class_name, title, nullptr};
  EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&context));
  return context.found;
}

std::wstring StaticTexts(HWND dialog) {
  std::wstring texts;
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    // Only Static children count, matched case-insensitively, joined by newlines in z-order.
    if (_wcsicmp(ClassOf(child).c_str(), L"Static") != 0) continue;
    if (!texts.empty()) texts += L"\n";
    texts += WindowText(child);
  }
  return texts;
}

Program::Program(const std::wstring& path) {
  auto started = process::Start({path, {}}, {}, process::Visibility::Shown);
  if (auto* failure = std::get_if<std::wstring>(&started)) {
    error_ = *failure;
    return;
  }
  child_.emplace(std::move(std::get<process::Child>(started)));
  // The Child holds the process's handle, so the id still names this program.
  process_ = OpenProcess(SYNCHRONIZE, FALSE, child_->Id());
  if (process_ == nullptr)
    error_ = L"OpenProcess failed with error " + std::to_wstring(GetLastError());
}

Program::~Program() {
  if (process_ == nullptr) return;
  // Kills only a process still running, then waits up to 5 s so it has ended before the handle is
  // closed.
  if (Running()) {
    child_->Kill();
    WaitForSingleObject(process_, 5000);
  }
  CloseHandle(process_);
}

bool Program::Running() const {
  // A zero timeout reports the state without waiting; WAIT_TIMEOUT means not yet signalled, i.e.
  // still running.
  return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

ScreenCopy::ScreenCopy(int x, int y, int width, int height) : width_(width), height_(height) {
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return;
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  // 32-bit BI_RGB rows have no padding, so pixel (x, y) starts at byte (y * width + x) * 4, stored
  // blue, green, red.
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (memory != nullptr && bitmap != nullptr) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    if (BitBlt(memory, 0, 0, width, height, screen, x, y, SRCCOPY)) {
      // Makes GDI finish writing into the DIB before its bits are copied.
      GdiFlush();
      pixels_.assign(static_cast<const char*>(bits), static_cast<std::size_t>(width) * height * 4);
      ok_ = true;
    }
    SelectObject(memory, old);
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
  if (memory != nullptr) DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

COLORREF ScreenCopy::At(int x, int y) const {
  // A failed capture or an outside point gives CLR_INVALID, which no RGB() colour equals. With
  // width 100, (3, 2) reads bytes 812 to 814.
  if (!ok_ || x < 0 || y < 0 || x >= width_ || y >= height_) return CLR_INVALID;
  const auto* pixel = reinterpret_cast<const unsigned char*>(pixels_.data()) +
                      (static_cast<std::size_t>(y) * width_ + x) * 4;
  return RGB(pixel[2], pixel[1], pixel[0]);
}

}  // namespace romwright::win32::test
