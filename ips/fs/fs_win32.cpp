// The file-system interface on Windows: wide-character API calls on UTF-8 paths.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <random>
#include <string>
#include <vector>

#include "ips/fs/fs.h"
#include "ips/fs/win_path.h"
#include "text/utf.h"
#include "win32_error/win32_error.h"

namespace patcher::fs {

std::wstring WinPath(const std::string& path) {
  std::wstring w = romwright::DecodeUtf8Lossy<wchar_t>(path);
  if (w.empty() || w.rfind(L"\\\\?\\", 0) == 0) return w;
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return w;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return w;
  full.resize(n);
  // A device ("\\.\COM1", "NUL") is no file name to lengthen.
  if (full.size() < MAX_PATH || full.rfind(L"\\\\.\\", 0) == 0) return w;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

namespace {

Error FromCode(DWORD code) {
  Error error;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      error.code = ErrorCode::kNotFound;
      break;
    case ERROR_WRITE_PROTECT:
      error.code = ErrorCode::kReadOnly;
      break;
    default:
      error.code = ErrorCode::kOther;
      break;
  }
  const std::wstring text = romwright::SystemMessage(code);
  if (!text.empty()) {
    error.text = romwright::EncodeUtf8(text);
  } else {
    error.text = "system error " + std::to_string(code);
  }
  return error;
}

Error LastError() { return FromCode(GetLastError()); }

enum class Holder { kNone, kAnotherProgram, kDenied, kUnknown };

// Whether another program holds the file open in the way that keeps it from being replaced
// or removed: without FILE_SHARE_DELETE, as an emulator with the ROM loaded or a scanner may.
// Asking for the delete access a rename needs then fails with a sharing violation, through
// every name of the file. kNone: nobody does now (a program may still have it open in a way
// this cannot see, a view of it mapped); kDenied: this user may not delete the file.
Holder HeldOpen(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return Holder::kNone;
  }
  switch (GetLastError()) {
    case ERROR_SHARING_VIOLATION:
      return Holder::kAnotherProgram;
    case ERROR_ACCESS_DENIED:
      return Holder::kDenied;
    default:
      return Holder::kUnknown;
  }
}

// Writes `line` and a line ending. Every line ends in CRLF, also each line of a text of
// several (the help): the line ending of Windows, and one kind throughout for whatever
// reads the output (a file, a pipe, a program that splits on CRLF).
void WriteLine(DWORD which, std::string_view line) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;  // started without one: nothing to do
  std::string s;
  for (char c : line) {
    if (c == '\n') s += '\r';
    s += c;
  }
  s += "\r\n";
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) {
    const std::wstring w = romwright::DecodeUtf8Lossy<wchar_t>(s);
    DWORD done = 0;
    WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &done, nullptr);
    return;
  }
  // A pipe or a file: UTF-8. A failed write (the reader is gone) is ignored.
  const char* p = s.data();
  DWORD left = static_cast<DWORD>(s.size());
  while (left > 0) {
    DWORD done = 0;
    if (!WriteFile(h, p, left, &done, nullptr) || done == 0) return;
    p += done;
    left -= done;
  }
}

std::size_t LastSeparator(const std::string& path) { return path.find_last_of("\\/"); }

std::string DirectoryPrefix(const std::string& path) {
  std::size_t sep = LastSeparator(path);
  if (sep != std::string::npos) return path.substr(0, sep + 1);
  if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);  // "C:game.smc"
  return "";
}

std::string BaseOf(const std::string& path) {
  std::size_t sep = LastSeparator(path);
  std::string base = sep == std::string::npos ? path : path.substr(sep + 1);
  if (sep == std::string::npos && base.size() >= 2 && base[1] == ':') base = base.substr(2);
  return base;
}

// Marks an open file to be deleted when its handle closes, also when the process is killed;
// or takes that mark away again.
bool DeleteOnClose(HANDLE h, bool on) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = on ? TRUE : FALSE;
  return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Creates a new file with a random name beside `target`.
HANDLE CreateTemp(const std::string& target, DWORD attributes, std::string& temp, Error& error) {
  std::random_device rd;
  std::mt19937_64 rng((std::uint64_t{rd()} << 32) ^ rd() ^ GetCurrentProcessId());
  std::string base = BaseOf(target);
  if (base.size() > 120) base.resize(120);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".ips-%012llx.tmp",
                  static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFull));
    temp = DirectoryPrefix(target) + "." + base + suffix;
    HANDLE h =
        CreateFileW(WinPath(temp).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                    CREATE_NEW, attributes ? attributes : FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
      error = FromCode(code);
      return INVALID_HANDLE_VALUE;
    }
  }
  error = FromCode(ERROR_FILE_EXISTS);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

void InitProcess() {
  // No "insert a disk" dialog boxes from a hidden process.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

void* AllocateLarge(std::size_t n) {
  return VirtualAlloc(nullptr, n, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void FreeLarge(void* p, std::size_t n) {
  (void)n;  // VirtualFree releases the whole reservation
  if (p != nullptr) VirtualFree(p, 0, MEM_RELEASE);
}

std::uint64_t MemoryAvailable() {
  // What may still be committed (memory and page file together), and what is left of this
  // process's address space: about 2 or 4 GiB for a 32-bit program.
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return 0;
  return std::min<std::uint64_t>(status.ullAvailPageFile, status.ullAvailVirtual);
}

void WriteStdout(std::string_view line) { WriteLine(STD_OUTPUT_HANDLE, line); }
void WriteStderr(std::string_view line) { WriteLine(STD_ERROR_HANDLE, line); }

void ShowProgress(std::string_view text) {
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (h == nullptr || h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return;
  // Back to the line's start; blanks overwrite what a longer text left.
  std::wstring w = romwright::DecodeUtf8Lossy<wchar_t>(text);
  w.resize(std::max<std::size_t>(w.size(), 60), L' ');
  w = L"\r" + w + (text.empty() ? L"\r" : L"");
  DWORD done = 0;
  WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &done, nullptr);
}

bool ResolveLink(const std::string& path, std::string& target, Error& error) {
  const std::wstring w = WinPath(path);
  DWORD attributes = GetFileAttributesW(w.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error = LastError();
    return false;
  }
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT) || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    target = path;
    return true;
  }
  HANDLE h = CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = LastError();
    if (error.code == ErrorCode::kNotFound) error.text = "symbolic link leads nowhere";
    return false;
  }
  std::vector<wchar_t> buffer(32768);
  DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(h);
  if (n == 0 || n >= buffer.size()) {
    error = LastError();
    return false;
  }
  std::wstring final_path(buffer.data(), n);
  // "\\?\C:\dir\file" -> "C:\dir\file"; "\\?\UNC\server\share" -> "\\server\share".
  if (final_path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    final_path = L"\\\\" + final_path.substr(8);
  } else if (final_path.rfind(L"\\\\?\\", 0) == 0 && final_path.size() > 6 &&
             final_path[5] == L':') {
    final_path = final_path.substr(4);
  }
  target = romwright::EncodeUtf8(final_path);
  return true;
}

bool Lookup(const std::string& path, bool& exists, FileId& id, Error& error) {
  HANDLE h =
      CreateFileW(WinPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) {
      exists = false;
      return true;
    }
    error = FromCode(code);
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  bool ok = GetFileInformationByHandle(h, &info) != 0;
  if (!ok) error = LastError();
  CloseHandle(h);
  exists = true;
  id = FileId{info.dwVolumeSerialNumber,
              (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  return ok;
}

bool Inspect(const std::string& path, FileKind& kind, Error& error) {
  const std::wstring w = WinPath(path);
  const DWORD attributes = GetFileAttributesW(w.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
      error = FromCode(code);
      return false;
    }
    kind = FileKind::kNone;
    return true;
  }
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    kind = attributes & FILE_ATTRIBUTE_DIRECTORY ? FileKind::kDirectory : FileKind::kRegular;
    return true;
  }
  // A link: what it leads to, if anything.
  HANDLE h = CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    kind = FileKind::kBrokenLink;
    return true;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  if (!ok) error = LastError();
  CloseHandle(h);
  kind =
      info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? FileKind::kDirectory : FileKind::kRegular;
  return ok;
}

InputFile::~InputFile() { Close(); }

bool InputFile::Open(const std::string& path, Error& error) {
  Close();
  const std::wstring w = WinPath(path);
  DWORD attributes = GetFileAttributesW(w.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error = LastError();
    return false;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    error.code = ErrorCode::kIsDirectory;
    error.text = "is a directory";
    return false;
  }
  HANDLE h = CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = LastError();
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error.code = ErrorCode::kNotRegular;
    error.text = "not a regular file";
    CloseHandle(h);
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  size_ = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  id_ = FileId{info.dwVolumeSerialNumber,
               (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  return true;
}

bool InputFile::Read(std::uint8_t* buffer, std::size_t n, std::size_t& got, Error& error) {
  got = 0;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  while (got < n) {
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - got, 1u << 30));
    DWORD done = 0;
    if (!ReadFile(h, buffer + got, want, &done, nullptr)) {
      error = LastError();
      return false;
    }
    if (done == 0) break;
    got += done;
  }
  return true;
}

void InputFile::Close() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

// Windows refuses to rename over a file while a view of it exists, and the ROM is replaced
// right after it is read; the bytes are read instead.
FileView::~FileView() { Unmap(); }
bool FileView::Map(const InputFile&, std::uint64_t) { return false; }
void FileView::Unmap() {}

FileLock::~FileLock() { Release(); }

bool FileLock::Acquire(const std::string& path, int timeout_ms, FileId& locked, bool& timed_out,
                       Error& error) {
  Release();
  timed_out = false;
  bool exists = false;
  if (!Lookup(path, exists, locked, error)) return false;
  if (!exists) {
    error = FromCode(ERROR_FILE_NOT_FOUND);
    return false;
  }
  // A named mutex keyed to the file's identity, not a lock on the file: Windows refuses to
  // rename over a file locked with LockFileEx (or merely open), and the rename is what the
  // lock protects. The system releases it when the process ends, however it ends.
  wchar_t name[96];
  std::swprintf(name, sizeof name / sizeof name[0], L"Local\\Romwright-Ips-%08llx-%016llx",
                static_cast<unsigned long long>(locked.volume),
                static_cast<unsigned long long>(locked.index));
  HANDLE h = CreateMutexW(nullptr, FALSE, name);
  if (h == nullptr) {
    error = LastError();
    return false;
  }
  const DWORD wait = WaitForSingleObject(h, static_cast<DWORD>(timeout_ms));
  // WAIT_ABANDONED: the run that held it ended without letting go; the ROM is as that run
  // left it (either untouched or fully replaced), so taking it over is safe.
  if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
    timed_out = wait == WAIT_TIMEOUT;
    error = timed_out ? FromCode(ERROR_TIMEOUT) : LastError();
    CloseHandle(h);
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return true;
}

void FileLock::Release() {
  if (handle_ != -1) {
    ReleaseMutex(reinterpret_cast<HANDLE>(handle_));
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
  }
  handle_ = -1;
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Create(const std::string& target, const std::string& like, Error& error) {
  Discard();
  DWORD attributes = GetFileAttributesW(WinPath(target).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      error.code = ErrorCode::kIsDirectory;
      error.text = "is a directory";
      return false;
    }
    if (attributes & FILE_ATTRIBUTE_READONLY) {
      error.code = ErrorCode::kReadOnly;
      error.text = "the file is read-only";
      return false;
    }
  } else {
    attributes = GetFileAttributesW(WinPath(like).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) attributes = 0;
  }
  HANDLE h = CreateTemp(target, attributes & kKeptAttributes, temp_, error);
  if (h == INVALID_HANDLE_VALUE) return false;
  handle_ = reinterpret_cast<std::intptr_t>(h);
  target_ = target;
  // Gone by itself if the process ends before Commit, however it ends (where the file
  // system allows the mark).
  cleanup_ = DeleteOnClose(h, true) ? 1 : 0;
  return true;
}

bool OutputFile::Write(const std::uint8_t* data, std::size_t n, Error& error) {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  while (n > 0) {
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    DWORD done = 0;
    if (!WriteFile(h, data, want, &done, nullptr)) {
      error = LastError();
      return false;
    }
    if (done == 0) {
      error = FromCode(ERROR_DISK_FULL);
      return false;
    }
    data += done;
    n -= done;
  }
  return true;
}

bool OutputFile::CopyFrom(const InputFile& in, std::uint64_t offset, std::uint64_t n,
                          Error& error) {
  std::vector<std::uint8_t> buffer(n == 0 ? 0 : 1 << 20);
  while (n > 0) {
    const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(n, buffer.size()));
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(in.handle_), buffer.data(), want, &got, &at)) {
      error = LastError();
      return false;
    }
    if (got == 0) {
      error = Error{ErrorCode::kOther, "the ROM became shorter while it was read"};
      return false;
    }
    if (!Write(buffer.data(), got, error)) return false;
    offset += got;
    n -= got;
  }
  return true;
}

bool OutputFile::Commit(Error& error) {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  if (!FlushFileBuffers(h)) {
    error = LastError();
    Discard();
    return false;
  }
  if (cleanup_ == 1 && !DeleteOnClose(h, false)) {
    // Still marked for deletion: closing would lose it.
    error = LastError();
    Discard();
    return false;
  }
  cleanup_ = 0;
  CloseHandle(h);
  handle_ = -1;
  const std::wstring temp = WinPath(temp_);
  if (GetFileAttributesW(temp.c_str()) == INVALID_FILE_ATTRIBUTES) {
    error = FromCode(ERROR_FILE_NOT_FOUND);
    error.text = "the temporary file vanished before it could be renamed";
    temp_.clear();
    return false;
  }
  // Any handle open on the target (a virus scanner, an indexer, another run that looks the
  // file up) makes the rename fail for a moment: it is tried again for up to 2 seconds.
  for (int waited = 0;; waited += 50) {
    if (MoveFileExW(temp.c_str(), WinPath(target_).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      break;
    }
    const DWORD code = GetLastError();
    if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || waited >= 2000) {
      error = FromCode(code);
      // "Access denied" is also what the rename says when the ROM is open elsewhere: tell
      // the two apart where the file lets us.
      if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) {
        switch (HeldOpen(WinPath(target_))) {
          case Holder::kAnotherProgram:
            error.text = "another program has the file open";
            break;
          case Holder::kDenied:
            break;
          case Holder::kNone:
          case Holder::kUnknown:
            error.text += "; the file may be open in another program";
            break;
        }
      }
      Discard();
      return false;
    }
    Sleep(50);
  }
  temp_.clear();
  return true;
}

void OutputFile::Discard() {
  if (handle_ != -1) {
    DeleteOnClose(reinterpret_cast<HANDLE>(handle_), true);
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
  }
  handle_ = -1;
  if (!temp_.empty()) {
    DeleteFileW(WinPath(temp_).c_str());
    temp_.clear();
  }
}

bool RemoveFile(const std::string& path, Error& error) {
  if (!DeleteFileW(WinPath(path).c_str())) {
    error = LastError();
    return false;
  }
  return true;
}

bool Backup(const std::string& original, const std::string& backup, BackupResult& result,
            Error& error) {
  const std::wstring o = WinPath(original), b = WinPath(backup);
  // While another program holds the ROM open without FILE_SHARE_DELETE, the rename that
  // follows will likely fail, and a hard link made now could not be removed again: that
  // program's sharing mode covers every name of the file. A copy can.
  const bool held = HeldOpen(o) == Holder::kAnotherProgram;
  if (!held && CreateHardLinkW(b.c_str(), o.c_str(), nullptr)) {
    result = BackupResult::kCreated;
    return true;
  }
  DWORD code = held ? ERROR_SHARING_VIOLATION : GetLastError();
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS ||
      GetFileAttributesW(b.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return KeepEarlierBackup(original, backup, result, error);
  }
  // No hard links here (FAT, some network shares), or a ROM held open: a complete copy under
  // a temporary name, flushed, then renamed to the backup's name without replacing anything
  // there.
  std::random_device rd;
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".ips-%08x.tmp", rd());
  const std::string temp = DirectoryPrefix(backup) + "." + BaseOf(backup) + suffix;
  const std::wstring t = WinPath(temp);
  if (!CopyFileW(o.c_str(), t.c_str(), TRUE)) {
    error = LastError();
    DeleteFileW(t.c_str());
    return false;
  }
  SetFileAttributesW(t.c_str(), FILE_ATTRIBUTE_NORMAL);
  HANDLE h = CreateFileW(t.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE || !FlushFileBuffers(h)) {
    error = LastError();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    DeleteFileW(t.c_str());
    return false;
  }
  CloseHandle(h);
  if (!MoveFileExW(t.c_str(), b.c_str(), MOVEFILE_WRITE_THROUGH)) {
    code = GetLastError();
    DeleteFileW(t.c_str());
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) {
      return KeepEarlierBackup(original, backup, result, error);
    }
    error = FromCode(code);
    return false;
  }
  result = BackupResult::kCreated;
  return true;
}

}  // namespace patcher::fs
