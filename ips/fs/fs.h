#pragma once

// The small file-system interface the patcher needs. Paths are UTF-8 strings, used as they
// stand. Two implementations of the same names: fs_posix.cpp and fs_win32.cpp; CMake picks one.
// Every step that can fail returns its value or an Error.
//
// fs and ips/host (process set-up, console) include nothing of each other: the signal
// handlers host installs remove fs's temporary files through RemoveTemporaryFiles, which the
// program's entry hands to host::InitProcess.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ips/base/result.h"

namespace patcher::fs {

enum class ErrorCode {
  kNotFound,
  kIsDirectory,
  kNotRegular,  // a device, a pipe, a socket
  kReadOnly,
  kTimedOut,  // a wait for another run ran out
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

// When `path` names a symbolic link (or another kind of link), the file it leads to;
// else `path` unchanged. Fails when nothing is found there.
Result<std::string, Error> ResolveLink(const std::string& path);

// The identity of the file at path (following links); nullopt when there is nothing by that
// name.
Result<std::optional<FileId>, Error> Lookup(const std::string& path);

enum class FileKind {
  kNone,        // nothing at all by that name
  kRegular,     // a regular file, or a link to one
  kDirectory,   // a directory, or a link to one
  kBrokenLink,  // a symbolic link that leads nowhere
  kOther,       // a pipe, a device, a socket
};

// What is at path, following links.
Result<FileKind, Error> Inspect(const std::string& path);

// The names (not paths) of the regular files in the directory `dir`, links to one included,
// sorted byte by byte so that whoever reads them all does so in the same order everywhere.
// A missing directory fails with ErrorCode::kNotFound, something else by that name with
// kNotRegular.
Result<std::vector<std::string>, Error> ListFiles(const std::string& dir);

// A regular file opened for reading.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  Status<Error> Open(const std::string& path);
  // Reads up to n bytes, fewer only at the end of the file: 0 there.
  Result<std::size_t, Error> Read(std::uint8_t* buffer, std::size_t n);
  // Reads up to n bytes from byte `offset` on, wherever the sequential reads stand (and
  // leaving them where they may: use one kind of read per file); fewer only at the end.
  Result<std::size_t, Error> ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t n);
  // Sequential reads start again from the first byte (after ReadAt, which on Windows moves
  // them).
  Status<Error> Rewind();
  void Close();

  std::uint64_t Size() const { return size_; }
  FileId Id() const { return id_; }
  // The system's handle of the open file (a descriptor on POSIX, a HANDLE on Windows), for
  // the classes here that read it in their own way; -1 while none is open.
  std::intptr_t NativeHandle() const { return handle_; }

 private:
  friend class OutputFile;  // ReadBack opens what it wrote as an InputFile
  std::intptr_t handle_ = -1;
  std::uint64_t size_ = 0;
  FileId id_{};
};

// A read-only view of a file's first bytes that shares the system's cached pages instead of
// copying them: reading a 16 MiB ROM into fresh memory costs more than checking and patching
// it. Map says no where the system offers no such view, or not for this file; the caller then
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
  // and tells which file it locked: by then the path may name another one. A wait that ran
  // out fails with ErrorCode::kTimedOut.
  Result<FileId, Error> Acquire(const std::string& path, int timeout_ms);
  void Release();

 private:
  std::intptr_t handle_ = -1;
};

// A new file written beside `target` and then put in its place in one atomic rename.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file in target's directory. It takes the permissions (and, where
  // allowed, the owner) of target when target exists, else those of `like`.
  Status<Error> Create(const std::string& target, const std::string& like);
  Status<Error> Write(const std::uint8_t* data, std::size_t n);
  // Appends n bytes of `in` from its byte `offset` on (the kernel copies them where it can).
  Status<Error> CopyFrom(const InputFile& in, std::uint64_t offset, std::uint64_t n);
  // Waits until what was written is on the disk; the file stays open and uncommitted.
  Status<Error> Flush();
  // Flushes the file to disk, closes it and renames it over target in one step.
  Status<Error> Commit();
  // Closes and removes the temporary file.
  void Discard();
  // Opens what was written so far for reading from its start, while the temporary file stays
  // this object's (removed with it unless committed): a result that further patches are
  // applied to. Nothing more may be written once it is read.
  Status<Error> ReadBack(InputFile& in) const;

  // The temporary file's name while it exists (between Create and Commit or Discard), for a
  // caller that gives the finished file a name of its own in another way than Commit's
  // rename (a hard link that never replaces anything); empty otherwise.
  const std::string& TempPath() const { return temp_; }

 private:
  std::intptr_t handle_ = -1;
  std::string temp_;
  std::string target_;
#ifdef _WIN32
  bool delete_on_close_ = false;  // the system removes the file when its handle closes
#else
  int signal_slot_ = -1;  // where RemoveTemporaryFiles finds temp_; -1 where it cannot
#endif
};

// A temporary file this process made beside a ROM or an output file and then could not remove
// (a result discarded, a copy made for a backup), and what the system said.
struct LeftBehind {
  std::string path;
  std::string why;
};

// The temporary files this process could not remove since it was last asked, each handed out
// once: the run names them in a warning, so that none stays behind unsaid. What they hold is
// of no use once the run has ended; the user may delete them.
std::vector<LeftBehind> TakeLeftBehind();

// Removes the temporary file of every OutputFile not yet committed or discarded, with calls
// that are safe in a signal handler, for a process that a signal is about to end. On Windows
// it does nothing: the system removes those files itself when the process ends, however it
// ends, as they are marked to be deleted when their handle closes.
void RemoveTemporaryFiles();

// The bytes this user may still write on the file system that holds the file or directory
// at `path` (or, for a file not made yet, the directory it would be made in).
Result<std::uint64_t, Error> FreeSpace(const std::string& path);

enum class BackupResult { kCreated, kExisted };

// Keeps the file `original` as `backup` (a hard link where the file system allows, else a
// complete copy put in place atomically; on Windows also a copy while another program holds
// the original open, since the link could then not be removed if the run fails). An existing
// `backup` is never touched; one that is not a regular file is an error, as it keeps nothing.
Result<BackupResult, Error> Backup(const std::string& original, const std::string& backup);

// Removes the name `path` (the file itself stays while other names lead to it). Used to take
// back a backup this run made when the run then fails, so that a failed run leaves nothing
// of its own behind. On Windows the name may outlive a removal that succeeded: while another
// program has a view of the file mapped, Wine keeps it until the view goes.
Status<Error> RemoveFile(const std::string& path);

// Gives the file at `path` a new hidden name beside it, never replacing anything there, and
// returns that name. Windows refuses to remove or replace a name of a file that another
// program has mapped, but lets it be renamed: the old name is then free at once.
Result<std::string, Error> MoveAside(const std::string& path);

// Backup found something by the backup's name already: it is kept only when it is a regular
// file other than the original itself. A directory, a broken link or a pipe keeps nothing,
// and neither does another name of the original (a link to the ROM, a hard link left by some
// other tool): the next write into the ROM would change it too. Both are errors, so that no
// backup is ever claimed that is not there. Portable: both implementations of Backup end here.
inline Result<BackupResult, Error> KeepEarlierBackup(const std::string& original,
                                                     const std::string& backup) {
  const auto kind = Inspect(backup);
  if (!kind) return kind.failure();
  if (*kind != FileKind::kRegular) {
    return Fail(Error{ErrorCode::kNotRegular, "there is something other than a file by that name"});
  }
  const auto original_id = Lookup(original);
  if (!original_id) return original_id.failure();
  const auto backup_id = Lookup(backup);
  if (!backup_id) return backup_id.failure();
  if (*backup_id && *backup_id == *original_id) {
    return Fail(Error{ErrorCode::kOther, "it is the ROM itself under another name, not a copy"});
  }
  return BackupResult::kExisted;
}

}  // namespace patcher::fs
