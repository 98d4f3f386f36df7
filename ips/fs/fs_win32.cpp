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
#include "ips/fs/win_calls.h"
#include "ips/fs/win_path.h"
#include "left_behind.h"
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

SystemCalls& Calls() {
  static SystemCalls calls;
  return calls;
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

Failure<Error> FailCode(DWORD code) { return Fail(FromCode(code)); }
Failure<Error> FailLast() { return Fail(LastError()); }

// Removes a temporary file of ours; one that is still there after is noted for the run to
// name. (A file marked to be deleted when its handle closes is gone already.)
void RemoveTemp(const std::string& path) {
  const std::wstring w = WinPath(path);
  if (Calls().delete_file(w.c_str())) return;
  const Error error = LastError();
  if (GetFileAttributesW(w.c_str()) != INVALID_FILE_ATTRIBUTES) NoteLeftBehind(path, error);
}

FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileId{info.dwVolumeSerialNumber,
                (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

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

// A new file with a random name beside `target`: its handle and its name.
struct Temp {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::string path;
};

// Random hidden names beside a file: ".NAME.ips-<random>.tmp".
class TempNames {
 public:
  explicit TempNames(const std::string& beside)
      : rng_(Seed()), prefix_(DirectoryPrefix(beside) + "." + BaseOf(beside).substr(0, 120)) {}

  std::string Next() {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".ips-%012llx.tmp",
                  static_cast<unsigned long long>(rng_() & 0xFFFFFFFFFFFFull));
    return prefix_ + suffix;
  }

 private:
  static std::uint64_t Seed() {
    std::random_device rd;
    return (std::uint64_t{rd()} << 32) ^ rd() ^ GetCurrentProcessId();
  }
  std::mt19937_64 rng_;
  std::string prefix_;
};

Result<Temp, Error> CreateTemp(const std::string& target, DWORD attributes) {
  TempNames names(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    Temp temp;
    temp.path = names.Next();
    temp.handle = CreateFileW(WinPath(temp.path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                              FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              attributes ? attributes : FILE_ATTRIBUTE_NORMAL, nullptr);
    if (temp.handle != INVALID_HANDLE_VALUE) return temp;
    DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return FailCode(code);
  }
  return FailCode(ERROR_FILE_EXISTS);
}

}  // namespace

void RemoveTemporaryFiles() {
  // Each temporary file is marked to be deleted when its handle closes (OutputFile::Create),
  // and the system closes every handle when the process ends.
}

Result<std::string, Error> ResolveLink(const std::string& path) {
  const std::wstring w = WinPath(path);
  DWORD attributes = GetFileAttributesW(w.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FailLast();
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT) || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return path;
  }
  HANDLE h = CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    Error error = LastError();
    if (error.code == ErrorCode::kNotFound) error.text = "symbolic link leads nowhere";
    return Fail(std::move(error));
  }
  std::vector<wchar_t> buffer(32768);
  DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  const DWORD code = GetLastError();
  CloseHandle(h);
  if (n == 0 || n >= buffer.size()) return FailCode(code);
  std::wstring final_path(buffer.data(), n);
  // "\\?\C:\dir\file" -> "C:\dir\file"; "\\?\UNC\server\share" -> "\\server\share".
  if (final_path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    final_path = L"\\\\" + final_path.substr(8);
  } else if (final_path.rfind(L"\\\\?\\", 0) == 0 && final_path.size() > 6 &&
             final_path[5] == L':') {
    final_path = final_path.substr(4);
  }
  return romwright::EncodeUtf8(final_path);
}

Result<std::optional<FileId>, Error> Lookup(const std::string& path) {
  HANDLE h =
      CreateFileW(WinPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return std::optional<FileId>();
    return FailCode(code);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  const Error error = ok ? Error{} : LastError();
  CloseHandle(h);
  if (!ok) return Fail(error);
  return std::optional<FileId>(IdOf(info));
}

Result<FileKind, Error> Inspect(const std::string& path) {
  const std::wstring w = WinPath(path);
  const DWORD attributes = GetFileAttributesW(w.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) return FailCode(code);
    return FileKind::kNone;
  }
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? FileKind::kDirectory : FileKind::kRegular;
  }
  // A link: what it leads to, if anything.
  HANDLE h = CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FileKind::kBrokenLink;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  const Error error = ok ? Error{} : LastError();
  CloseHandle(h);
  if (!ok) return Fail(error);
  return info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? FileKind::kDirectory
                                                          : FileKind::kRegular;
}

Result<std::vector<std::string>, Error> ListFiles(const std::string& dir) {
  const bool separated = !dir.empty() && (dir.back() == '\\' || dir.back() == '/');
  const std::wstring pattern = WinPath((separated ? dir : dir + "\\") + "*");
  WIN32_FIND_DATAW found{};
  HANDLE h =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND) {
      if (code == ERROR_DIRECTORY) return Fail(Error{ErrorCode::kNotRegular, "not a directory"});
      return FailCode(code);
    }
    // No entry at all, not even "." (a drive's empty root): empty when it is a directory.
    const auto kind = Inspect(dir);
    if (!kind) return kind.failure();
    if (*kind == FileKind::kDirectory) return std::vector<std::string>{};
    return FailCode(code);
  }
  std::vector<std::string> names;
  DWORD code = ERROR_NO_MORE_FILES;
  for (;;) {
    const std::string name = romwright::EncodeUtf8(std::wstring(found.cFileName));
    bool regular = !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    // A link's own attributes say nothing of what it leads to; Inspect follows it.
    if (regular && (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      const auto kind = Inspect((separated ? dir : dir + "\\") + name);
      regular = kind && *kind == FileKind::kRegular;
    }
    if (regular) names.push_back(name);
    if (!FindNextFileW(h, &found)) {
      code = GetLastError();
      break;
    }
  }
  FindClose(h);
  if (code != ERROR_NO_MORE_FILES) return FailCode(code);
  std::sort(names.begin(), names.end());
  return names;
}

InputFile::~InputFile() { Close(); }

Status<Error> InputFile::Open(const std::string& path) {
  Close();
  const std::wstring w = WinPath(path);
  DWORD attributes = GetFileAttributesW(w.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FailLast();
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    return Fail(Error{ErrorCode::kIsDirectory, "is a directory"});
  }
  HANDLE h = CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FailLast();
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    return Fail(Error{ErrorCode::kNotRegular, "not a regular file"});
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  size_ = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  id_ = IdOf(info);
  return {};
}

Result<std::size_t, Error> InputFile::Read(std::uint8_t* buffer, std::size_t n) {
  std::size_t got = 0;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  while (got < n) {
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - got, 1u << 30));
    DWORD done = 0;
    if (!ReadFile(h, buffer + got, want, &done, nullptr)) return FailLast();
    if (done == 0) break;
    got += done;
  }
  return got;
}

Status<Error> InputFile::Rewind() {
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(reinterpret_cast<HANDLE>(handle_), start, nullptr, FILE_BEGIN)) {
    return FailLast();
  }
  return {};
}

Result<std::size_t, Error> InputFile::ReadAt(std::uint64_t offset, std::uint8_t* buffer,
                                             std::size_t n) {
  std::size_t got = 0;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  while (got < n) {
    // On a handle opened for plain reads, the offset in OVERLAPPED makes ReadFile read there
    // and wait for it: 64-bit offsets on the 32-bit build too.
    OVERLAPPED at{};
    const std::uint64_t position = offset + got;
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - got, 1u << 30));
    DWORD done = 0;
    if (!ReadFile(h, buffer + got, want, &done, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return FailLast();
    }
    if (done == 0) break;
    got += done;
  }
  return got;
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

Result<FileId, Error> FileLock::Acquire(const std::string& path, int timeout_ms) {
  Release();
  const auto found = Lookup(path);
  if (!found) return found.failure();
  if (!*found) return FailCode(ERROR_FILE_NOT_FOUND);
  const FileId locked = **found;
  // A named mutex keyed to the file's identity, not a lock on the file: Windows refuses to
  // rename over a file locked with LockFileEx (or merely open), and the rename is what the
  // lock protects. The system releases it when the process ends, however it ends.
  wchar_t name[96];
  std::swprintf(name, sizeof name / sizeof name[0], L"Local\\Romwright-Ips-%08llx-%016llx",
                static_cast<unsigned long long>(locked.volume),
                static_cast<unsigned long long>(locked.index));
  HANDLE h = CreateMutexW(nullptr, FALSE, name);
  if (h == nullptr) return FailLast();
  const DWORD wait = WaitForSingleObject(h, static_cast<DWORD>(timeout_ms));
  // WAIT_ABANDONED: the run that held it ended without letting go; the ROM is as that run
  // left it (either untouched or fully replaced), so taking it over is safe.
  if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
    Error error = wait == WAIT_TIMEOUT ? FromCode(ERROR_TIMEOUT) : LastError();
    if (wait == WAIT_TIMEOUT) error.code = ErrorCode::kTimedOut;
    CloseHandle(h);
    return Fail(std::move(error));
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return locked;
}

void FileLock::Release() {
  if (handle_ != -1) {
    ReleaseMutex(reinterpret_cast<HANDLE>(handle_));
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
  }
  handle_ = -1;
}

OutputFile::~OutputFile() { Discard(); }

Status<Error> OutputFile::Create(const std::string& target, const std::string& like) {
  Discard();
  DWORD attributes = GetFileAttributesW(WinPath(target).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      return Fail(Error{ErrorCode::kIsDirectory, "is a directory"});
    }
    if (attributes & FILE_ATTRIBUTE_READONLY) {
      return Fail(Error{ErrorCode::kReadOnly, "the file is read-only"});
    }
  } else {
    attributes = GetFileAttributesW(WinPath(like).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) attributes = 0;
  }
  auto temp = CreateTemp(target, attributes & kKeptAttributes);
  if (!temp) return temp.failure();
  handle_ = reinterpret_cast<std::intptr_t>(temp->handle);
  temp_ = std::move(temp->path);
  target_ = target;
  // Gone by itself if the process ends before Commit, however it ends (where the file
  // system allows the mark).
  delete_on_close_ = DeleteOnClose(temp->handle, true);
  return {};
}

Status<Error> OutputFile::Write(const std::uint8_t* data, std::size_t n) {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  while (n > 0) {
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    DWORD done = 0;
    if (!WriteFile(h, data, want, &done, nullptr)) return FailLast();
    if (done == 0) return FailCode(ERROR_DISK_FULL);
    data += done;
    n -= done;
  }
  return {};
}

Status<Error> OutputFile::CopyFrom(const InputFile& in, std::uint64_t offset, std::uint64_t n) {
  std::vector<std::uint8_t> buffer(n == 0 ? 0 : 1 << 20);
  while (n > 0) {
    const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(n, buffer.size()));
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(in.NativeHandle()), buffer.data(), want, &got, &at)) {
      return FailLast();
    }
    if (got == 0) return Fail(Error{ErrorCode::kOther, "the ROM became shorter while it was read"});
    if (auto written = Write(buffer.data(), got); !written) return written;
    offset += got;
    n -= got;
  }
  return {};
}

Status<Error> OutputFile::Flush() {
  if (!FlushFileBuffers(reinterpret_cast<HANDLE>(handle_))) return FailLast();
  return {};
}

Status<Error> OutputFile::ReadBack(InputFile& in) const {
  in.Close();
  if (handle_ == -1) return Fail(Error{ErrorCode::kNotFound, "no file was written"});
  // The temporary file is shared with no one and marked to be deleted, so no new handle can
  // open it by name: the reader gets a second handle of the same open file instead, which
  // shares its position, set back to the start (nothing is written any more).
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  HANDLE dup = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &dup, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return FailLast();
  }
  BY_HANDLE_FILE_INFORMATION info{};
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(dup, start, nullptr, FILE_BEGIN) ||
      !GetFileInformationByHandle(dup, &info)) {
    const DWORD code = GetLastError();
    CloseHandle(dup);
    return FailCode(code);
  }
  in.handle_ = reinterpret_cast<std::intptr_t>(dup);
  in.size_ = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  in.id_ = IdOf(info);
  return {};
}

Result<std::uint64_t, Error> FreeSpace(const std::string& path) {
  ULARGE_INTEGER available{};
  std::string dir = DirectoryPrefix(path);
  DWORD attributes = GetFileAttributesW(WinPath(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) dir = path;
  if (dir.empty()) dir = ".";
  if (!GetDiskFreeSpaceExW(WinPath(dir).c_str(), &available, nullptr, nullptr)) return FailLast();
  return std::uint64_t{available.QuadPart};
}

Status<Error> OutputFile::Commit() {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  if (auto flushed = Flush(); !flushed) {
    Discard();
    return flushed;
  }
  if (delete_on_close_ && !DeleteOnClose(h, false)) {
    // Still marked for deletion: closing would lose it.
    const Error error = LastError();
    Discard();
    return Fail(error);
  }
  delete_on_close_ = false;
  CloseHandle(h);
  handle_ = -1;
  const std::wstring temp = WinPath(temp_);
  if (GetFileAttributesW(temp.c_str()) == INVALID_FILE_ATTRIBUTES) {
    temp_.clear();
    Error error = FromCode(ERROR_FILE_NOT_FOUND);
    error.text = "the temporary file vanished before it could be renamed";
    return Fail(std::move(error));
  }
  // Any handle open on the target (a virus scanner, an indexer, another run that looks the
  // file up) makes the rename fail for a moment: it is tried again for up to 2 seconds.
  for (int waited = 0;; waited += 50) {
    if (Calls().move_file(temp.c_str(), WinPath(target_).c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      break;
    }
    const DWORD code = GetLastError();
    if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || waited >= 2000) {
      Error error = FromCode(code);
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
      return Fail(std::move(error));
    }
    Sleep(50);
  }
  temp_.clear();
  return {};
}

void OutputFile::Discard() {
  if (handle_ != -1) {
    DeleteOnClose(reinterpret_cast<HANDLE>(handle_), true);
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
  }
  handle_ = -1;
  delete_on_close_ = false;
  if (!temp_.empty()) {
    RemoveTemp(temp_);
    temp_.clear();
  }
}

Status<Error> RemoveFile(const std::string& path) {
  if (!Calls().delete_file(WinPath(path).c_str())) return FailLast();
  return {};
}

Result<std::string, Error> MoveAside(const std::string& path) {
  TempNames names(path);
  const std::wstring from = WinPath(path);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string aside = names.Next();
    // Without MOVEFILE_REPLACE_EXISTING the rename fails rather than replace anything.
    if (Calls().move_file(from.c_str(), WinPath(aside).c_str(), MOVEFILE_WRITE_THROUGH)) {
      return aside;
    }
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return FailCode(code);
  }
  return FailCode(ERROR_FILE_EXISTS);
}

Result<BackupResult, Error> Backup(const std::string& original, const std::string& backup) {
  const std::wstring o = WinPath(original), b = WinPath(backup);
  // While another program holds the ROM open without FILE_SHARE_DELETE, the rename that
  // follows will likely fail, and a hard link made now could not be removed again: that
  // program's sharing mode covers every name of the file. A copy can.
  const bool held = HeldOpen(o) == Holder::kAnotherProgram;
  if (!held && Calls().create_hard_link(b.c_str(), o.c_str(), nullptr)) {
    return BackupResult::kCreated;
  }
  DWORD code = held ? ERROR_SHARING_VIOLATION : GetLastError();
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS ||
      GetFileAttributesW(b.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return KeepEarlierBackup(original, backup);
  }
  // No hard links here (FAT, some network shares), or a ROM held open: a complete copy under
  // a temporary name, flushed, then renamed to the backup's name without replacing anything
  // there.
  const std::string temp = TempNames(backup).Next();
  const std::wstring t = WinPath(temp);
  if (!Calls().copy_file(o.c_str(), t.c_str(), TRUE)) {
    const Error error = LastError();
    RemoveTemp(temp);
    return Fail(error);
  }
  SetFileAttributesW(t.c_str(), FILE_ATTRIBUTE_NORMAL);
  HANDLE h = CreateFileW(t.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE || !FlushFileBuffers(h)) {
    const Error error = LastError();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    RemoveTemp(temp);
    return Fail(error);
  }
  CloseHandle(h);
  if (!Calls().move_file(t.c_str(), b.c_str(), MOVEFILE_WRITE_THROUGH)) {
    code = GetLastError();
    RemoveTemp(temp);
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) {
      return KeepEarlierBackup(original, backup);
    }
    return FailCode(code);
  }
  return BackupResult::kCreated;
}

}  // namespace patcher::fs
