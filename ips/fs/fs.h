#pragma once

// The small file-system interface the patcher needs. Paths are UTF-8 strings, used as they
// stand. Two implementations of the same names: fs_posix.cpp and fs_win32.cpp; CMake picks one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace patcher::fs {

enum class ErrorCode {
  kNotFound,
  kIsDirectory,
  kNotRegular,  // a device, a pipe, a socket
  kReadOnly,
  kOther,
};

struct Error {
  ErrorCode code = ErrorCode::kOther;
  std::string text;  // what went wrong, in a few words: "No space left on device"
};

// Identifies a file (device and inode, volume and file index): two names of one file match.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileId&) const = default;
};

// Process set-up: a closed standard output or error never stops the patcher, and an
// interrupting signal removes the temporary file before the process ends.
void InitProcess();

// Memory for a large buffer straight from the system, in large pages where it offers them:
// reading a 16 MiB ROM into 4 KiB pages costs thousands of page faults, more than the reading.
// Null when there is no such memory. FreeLarge takes the same size.
void* AllocateLarge(std::size_t n);
void FreeLarge(void* p, std::size_t n);

// How many bytes of memory this process can still be given (free memory the system would
// hand out, and what the process's own limits allow), for a run to refuse a result larger
// than that before it allocates anything instead of meeting the system's out-of-memory killer.
// 0 when the system does not tell.
std::uint64_t MemoryAvailable();

// One line each to standard output or error; a failed write is ignored.
void WriteStdout(std::string_view line);
void WriteStderr(std::string_view line);

// Progress of a long run, when standard error is a terminal (else nothing): `text` replaces
// on one line what the last call showed; an empty text clears that line.
void ShowProgress(std::string_view text);

// When `path` names a symbolic link (or another kind of link), the file it leads to;
// else `path` unchanged. Fails when nothing is found there.
bool ResolveLink(const std::string& path, std::string& target, Error& error);

// Whether a file exists at path (following links) and its identity.
bool Lookup(const std::string& path, bool& exists, FileId& id, Error& error);

enum class FileKind {
  kNone,        // nothing at all by that name
  kRegular,     // a regular file, or a link to one
  kDirectory,   // a directory, or a link to one
  kBrokenLink,  // a symbolic link that leads nowhere
  kOther,       // a pipe, a device, a socket
};

// What is at path, following links.
bool Inspect(const std::string& path, FileKind& kind, Error& error);

// A regular file opened for reading.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool Open(const std::string& path, Error& error);
  // Reads up to n bytes; got = 0 at the end of the file.
  bool Read(std::uint8_t* buffer, std::size_t n, std::size_t& got, Error& error);
  void Close();

  std::uint64_t Size() const { return size_; }
  FileId Id() const { return id_; }

 private:
  std::intptr_t handle_ = -1;
  std::uint64_t size_ = 0;
  FileId id_{};

  friend class OutputFile;
  friend class FileView;
};

// A read-only view of a file's first bytes that shares the system's cached pages instead of
// copying them: reading a 16 MiB ROM into fresh memory costs more than checking and patching
// it. Map fails where the system offers no such view, or not for this file; the caller then
// reads the bytes instead. A file that another program cuts short while it is viewed can no
// longer be read: the process then ends with exit status 2 and a line on standard error,
// having written nothing.
class FileView {
 public:
  FileView() = default;
  ~FileView();
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;

  // Views the first n bytes of the file (n > 0, at most its size).
  bool Map(const InputFile& file, std::uint64_t n);
  void Unmap();

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// An exclusive lock between Ips runs on one file, held while this object lives (also after
// the file is renamed). Advisory: only other Ips runs wait for it. A run that waits keeps no
// handle of the file open, since Windows refuses to rename over a file that is open.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Takes the lock on the file at path, waiting up to timeout_ms while another run holds it,
  // and tells which file it locked: by then the path may name another one. On failure,
  // timed_out tells a wait that ran out from any other error.
  bool Acquire(const std::string& path, int timeout_ms, FileId& locked, bool& timed_out,
               Error& error);
  void Release();

 private:
  std::intptr_t handle_ = -1;
};

enum class BackupResult { kCreated, kExisted };

// A new file written beside `target` and then put in its place in one atomic rename.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file in target's directory. It takes the permissions (and, where
  // allowed, the owner) of target when target exists, else those of `like`.
  bool Create(const std::string& target, const std::string& like, Error& error);
  bool Write(const std::uint8_t* data, std::size_t n, Error& error);
  // Appends n bytes of `in` from its byte `offset` on (the kernel copies them where it can).
  bool CopyFrom(const InputFile& in, std::uint64_t offset, std::uint64_t n, Error& error);
  // Flushes the file to disk, closes it and renames it over target in one step.
  bool Commit(Error& error);
  // Closes and removes the temporary file.
  void Discard();

 private:
  std::intptr_t handle_ = -1;
  std::string temp_;
  std::string target_;
  int cleanup_ = -1;  // POSIX: where the signal handler finds temp_; Windows: delete mark set

  friend bool Backup(const std::string&, const std::string&, BackupResult&, Error&);
};

// Keeps the file `original` as `backup` (a hard link where the file system allows, else a
// complete copy put in place atomically; on Windows also a copy while another program holds
// the original open, since the link could then not be removed if the run fails). An existing
// `backup` is never touched; one that is not a regular file is an error, as it keeps nothing.
bool Backup(const std::string& original, const std::string& backup, BackupResult& result,
            Error& error);

// Removes the name `path` (the file itself stays while other names lead to it). Used to take
// back a backup this run made when the run then fails, so that a failed run leaves nothing
// of its own behind.
bool RemoveFile(const std::string& path, Error& error);

// Backup found something by the backup's name already: it is kept only when it is a regular
// file other than the original itself. A directory, a broken link or a pipe keeps nothing,
// and neither does another name of the original (a link to the ROM, a hard link left by some
// other tool): the next write into the ROM would change it too. Both are errors, so that no
// backup is ever claimed that is not there. Portable: both implementations of Backup end here.
inline bool KeepEarlierBackup(const std::string& original, const std::string& backup,
                              BackupResult& result, Error& error) {
  FileKind kind = FileKind::kNone;
  if (!Inspect(backup, kind, error)) return false;
  if (kind != FileKind::kRegular) {
    error = Error{ErrorCode::kNotRegular, "there is something other than a file by that name"};
    return false;
  }
  bool exists = false;
  FileId original_id, backup_id;
  if (!Lookup(original, exists, original_id, error)) return false;
  if (!Lookup(backup, exists, backup_id, error)) return false;
  if (exists && backup_id == original_id) {
    error = Error{ErrorCode::kOther, "it is the ROM itself under another name, not a copy"};
    return false;
  }
  result = BackupResult::kExisted;
  return true;
}

}  // namespace patcher::fs
