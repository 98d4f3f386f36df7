// The file-system interface on POSIX systems.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // sync_file_range and copy_file_range on Linux
#endif
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ips/fs/fs.h"
#include "left_behind.h"

namespace patcher::fs {
namespace {

Error FromErrno(int e) {
  Error error;
  switch (e) {
    case ENOENT:
      error.code = ErrorCode::kNotFound;
      break;
    case EISDIR:
      error.code = ErrorCode::kIsDirectory;
      break;
    case EROFS:
      error.code = ErrorCode::kReadOnly;
      break;
    default:
      error.code = ErrorCode::kOther;
      break;
  }
  error.text = strerror(e);
  return error;
}

Failure<Error> FailErrno(int e) { return Fail(FromErrno(e)); }

FileId IdOf(const struct stat& st) {
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// What is not a regular file, in the words the messages use.
Failure<Error> NotRegular(const struct stat& st) {
  return S_ISDIR(st.st_mode) ? Fail(Error{ErrorCode::kIsDirectory, "is a directory"})
                             : Fail(Error{ErrorCode::kNotRegular, "not a regular file"});
}

// The temporary files RemoveTemporaryFiles removes: fixed buffers, read in a signal handler.
// Three in use at most: the patched file, the result before it in a run of several steps, and,
// at times, a copied backup; one more to spare.
constexpr int kTempSlots = 4;
char g_temp_path[kTempSlots][PATH_MAX + 64];
volatile sig_atomic_t g_temp_set[kTempSlots] = {0, 0, 0, 0};

int RememberTemp(const std::string& path) {
  for (int i = 0; i < kTempSlots; ++i) {
    if (!g_temp_set[i] && path.size() < sizeof g_temp_path[i]) {
      memcpy(g_temp_path[i], path.c_str(), path.size() + 1);
      g_temp_set[i] = 1;
      return i;
    }
  }
  return -1;
}

void ForgetTemp(int slot) {
  if (slot >= 0) g_temp_set[slot] = 0;
}

// Holds back, for as long as it lives, every signal that comes from outside the process
// (not the faults an access raises): a handler that calls RemoveTemporaryFiles meanwhile
// would find a file without its name remembered, or a name whose file is already renamed.
// Whichever signals the process set up handlers for, none runs in between.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigfillset(&set);
    for (int fault : {SIGBUS, SIGSEGV, SIGFPE, SIGILL, SIGTRAP}) sigdelset(&set, fault);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Removes a temporary file of ours; one that stays is noted for the run to name.
void RemoveTemp(const std::string& path) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) NoteLeftBehind(path, FromErrno(errno));
}

// A new file with a random name beside `target`, created with O_EXCL: its descriptor, its
// name and its slot for RemoveTemporaryFiles.
struct Temp {
  int fd = -1;
  std::string path;
  int slot = -1;
};

Result<Temp, Error> CreateTemp(const std::string& target) {
  std::random_device rd;
  std::mt19937_64 rng((std::uint64_t{rd()} << 32) ^ rd() ^ static_cast<std::uint64_t>(getpid()));
  std::string dir = DirectoryOf(target);
  std::string base = BaseOf(target);
  if (base.size() > 200) base.resize(200);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    snprintf(suffix, sizeof suffix, ".ips-%012llx.tmp",
             static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFull));
    Temp temp;
    temp.path = (dir == "/" ? "/" : dir + "/") + "." + base + suffix;
    // A signal that comes while the file is being created is held back until its name is
    // remembered: the handler then removes it.
    SignalsHeld held;
    temp.fd = open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    int e = errno;
    if (temp.fd >= 0) {
      temp.slot = RememberTemp(temp.path);
      return temp;
    }
    if (e != EEXIST) return FailErrno(e);
  }
  return FailErrno(EEXIST);
}

void SyncDirectory(const std::string& path) {
  int fd = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

// Starts writing [offset, offset + n) of the file to the disk without waiting, so that the
// fsync at the end has little left to wait for (Linux only; elsewhere fsync does all of it).
void StartWriteback(int fd, off_t offset, std::size_t n) {
#ifdef __linux__
  sync_file_range(fd, offset, static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
  (void)offset;
  (void)n;
#endif
}

}  // namespace

void RemoveTemporaryFiles() {
  for (int i = 0; i < kTempSlots; ++i) {
    if (g_temp_set[i]) unlink(g_temp_path[i]);
  }
}

Result<std::string, Error> ResolveLink(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return FailErrno(errno);
  if (!S_ISLNK(st.st_mode)) return path;
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) {
    Error error = FromErrno(errno);
    if (error.code == ErrorCode::kNotFound) error.text = "symbolic link leads nowhere";
    return Fail(std::move(error));
  }
  std::string target = real;
  free(real);
  return target;
}

Result<std::optional<FileId>, Error> Lookup(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<FileId>();
    return FailErrno(errno);
  }
  return std::optional<FileId>(IdOf(st));
}

Result<FileKind, Error> Inspect(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    const int e = errno;
    if (e != ENOENT) return FailErrno(e);
    return lstat(path.c_str(), &st) == 0 ? FileKind::kBrokenLink : FileKind::kNone;
  }
  return S_ISREG(st.st_mode)   ? FileKind::kRegular
         : S_ISDIR(st.st_mode) ? FileKind::kDirectory
                               : FileKind::kOther;
}

Result<std::vector<std::string>, Error> ListFiles(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) {
    const int e = errno;
    if (e == ENOTDIR) return Fail(Error{ErrorCode::kNotRegular, "not a directory"});
    return FailErrno(e);
  }
  const std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = readdir(d)) {
    const std::string name = entry->d_name;
    // Not every file system fills d_type, and a link's type is the link's own: stat tells
    // what the name leads to.
    struct stat st {};
    if (stat((prefix + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
    errno = 0;
  }
  const int e = errno;
  closedir(d);
  if (e != 0) return FailErrno(e);
  std::sort(names.begin(), names.end());
  return names;
}

InputFile::~InputFile() { Close(); }

Status<Error> InputFile::Open(const std::string& path) {
  Close();
  // O_NONBLOCK so that a named pipe cannot block the open; cleared below.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return FailErrno(errno);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int e = errno;
    close(fd);
    return FailErrno(e);
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return NotRegular(st);
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  handle_ = fd;
  size_ = static_cast<std::uint64_t>(st.st_size);
  id_ = IdOf(st);
  return {};
}

Result<std::size_t, Error> InputFile::Read(std::uint8_t* buffer, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = read(static_cast<int>(handle_), buffer + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return FailErrno(errno);
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

Status<Error> InputFile::Rewind() {
  if (lseek(static_cast<int>(handle_), 0, SEEK_SET) != 0) return FailErrno(errno);
  return {};
}

Result<std::size_t, Error> InputFile::ReadAt(std::uint64_t offset, std::uint8_t* buffer,
                                             std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r =
        pread(static_cast<int>(handle_), buffer + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return FailErrno(errno);
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

void InputFile::Close() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
  handle_ = -1;
}

FileView::~FileView() { Unmap(); }

bool FileView::Map(const InputFile& file, std::uint64_t n) {
  Unmap();
  if (file.NativeHandle() < 0 || n == 0 || n > SIZE_MAX) return false;
  const int fd = static_cast<int>(file.NativeHandle());
  // All pages mapped at once: one call instead of a fault every few pages.
  void* p = mmap(nullptr, static_cast<std::size_t>(n), PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (p == MAP_FAILED) return false;
  // Cut short since its size was taken: the view's end would fault. Reading says so plainly.
  struct stat st {};
  if (fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) < n) {
    munmap(p, static_cast<std::size_t>(n));
    return false;
  }
  data_ = static_cast<const std::uint8_t*>(p);
  size_ = static_cast<std::size_t>(n);
  return true;
}

void FileView::Unmap() {
  if (data_ != nullptr) munmap(const_cast<std::uint8_t*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

FileLock::~FileLock() { Release(); }

Result<FileId, Error> FileLock::Acquire(const std::string& path, int timeout_ms) {
  Release();
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    const int e = errno;
    if (fd >= 0) close(fd);
    return FailErrno(e);
  }
  // flock, not fcntl locks: these belong to the process and vanish when any descriptor of the
  // file is closed. Polled, since a blocking flock cannot be given a time limit.
  for (int waited = 0;; waited += 20) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    const int e = errno;
    if (e == EINTR) continue;
    if (e != EWOULDBLOCK || waited >= timeout_ms) {
      close(fd);
      Error error = FromErrno(e);
      if (e == EWOULDBLOCK) error.code = ErrorCode::kTimedOut;
      return Fail(std::move(error));
    }
    struct timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  handle_ = fd;
  return IdOf(st);
}

void FileLock::Release() {
  if (handle_ >= 0) close(static_cast<int>(handle_));  // closing the last descriptor unlocks
  handle_ = -1;
}

OutputFile::~OutputFile() { Discard(); }

Status<Error> OutputFile::Create(const std::string& target, const std::string& like) {
  Discard();
  struct stat st {};
  bool have_mode = stat(target.c_str(), &st) == 0;
  if (have_mode) {
    if (!S_ISREG(st.st_mode)) return NotRegular(st);
    // Patching replaces the file: refuse where the user could not write it in place.
    if (access(target.c_str(), W_OK) != 0 && errno == EACCES) {
      return Fail(Error{ErrorCode::kReadOnly, "no permission to write it"});
    }
  } else {
    have_mode = stat(like.c_str(), &st) == 0;
  }
  auto temp = CreateTemp(target);
  if (!temp) return temp.failure();
  handle_ = temp->fd;
  temp_ = std::move(temp->path);
  signal_slot_ = temp->slot;
  target_ = target;
  if (have_mode) {
    // The owner first (possible for root only; otherwise it stays the user's), then the
    // permissions, which a change of owner may clear.
    if (fchown(temp->fd, st.st_uid, st.st_gid) != 0) {
      // Not permitted: the file stays the user's own.
    }
    if (fchmod(temp->fd, st.st_mode & 07777) != 0) {
      const int e = errno;
      Discard();
      return FailErrno(e);
    }
  }
  return {};
}

Status<Error> OutputFile::Write(const std::uint8_t* data, std::size_t n) {
  const int fd = static_cast<int>(handle_);
  const off_t start = lseek(fd, 0, SEEK_CUR);
  const std::size_t total = n;
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return FailErrno(errno);
    if (w == 0) return FailErrno(ENOSPC);
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  if (start >= 0) StartWriteback(fd, start, total);
  return {};
}

Status<Error> OutputFile::CopyFrom(const InputFile& in, std::uint64_t offset, std::uint64_t n) {
  const int from = static_cast<int>(in.NativeHandle());
#ifdef __linux__
  // The kernel copies without the bytes passing through this process (and shares the blocks
  // where the file system can). Not everywhere: then the plain loop below does it.
  const int to = static_cast<int>(handle_);
  while (n > 0) {
    off_t at = static_cast<off_t>(offset);
    const ssize_t w = copy_file_range(from, &at, to, nullptr, n, 0);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    offset += static_cast<std::uint64_t>(w);
    n -= static_cast<std::uint64_t>(w);
  }
#endif
  std::vector<std::uint8_t> buffer(n == 0 ? 0 : 1 << 20);
  while (n > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, buffer.size()));
    const ssize_t r = pread(from, buffer.data(), want, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return Fail(Error{ErrorCode::kOther, "the ROM became shorter while it was read"});
    if (r < 0) return FailErrno(errno);
    if (auto written = Write(buffer.data(), static_cast<std::size_t>(r)); !written) return written;
    offset += static_cast<std::uint64_t>(r);
    n -= static_cast<std::uint64_t>(r);
  }
  return {};
}

Status<Error> OutputFile::Flush() {
  if (fsync(static_cast<int>(handle_)) != 0) return FailErrno(errno);
  return {};
}

Status<Error> OutputFile::ReadBack(InputFile& in) const {
  if (temp_.empty()) return Fail(Error{ErrorCode::kNotFound, "no file was written"});
  return in.Open(temp_);
}

Result<std::uint64_t, Error> FreeSpace(const std::string& path) {
  struct statvfs st {};
  if (statvfs(path.c_str(), &st) != 0) {
    // A file not made yet: the directory it would be made in.
    const std::size_t slash = path.rfind('/');
    const std::string dir =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    if (errno != ENOENT || statvfs(dir.c_str(), &st) != 0) return FailErrno(errno);
  }
  return std::uint64_t{st.f_bavail} * st.f_frsize;
}

Status<Error> OutputFile::Commit() {
  if (auto flushed = Flush(); !flushed) {
    Discard();
    return flushed;
  }
  const int fd = static_cast<int>(handle_);
  handle_ = -1;
  if (close(fd) != 0) {
    const int e = errno;
    Discard();
    return FailErrno(e);
  }
  {
    SignalsHeld held;  // the temporary name is forgotten as soon as it is gone
    if (rename(temp_.c_str(), target_.c_str()) != 0) {
      const int e = errno;
      Discard();
      return FailErrno(e);
    }
    ForgetTemp(signal_slot_);
    signal_slot_ = -1;
    temp_.clear();
  }
  SyncDirectory(target_);
  return {};
}

void OutputFile::Discard() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
  handle_ = -1;
  if (!temp_.empty()) {
    RemoveTemp(temp_);
    ForgetTemp(signal_slot_);
    signal_slot_ = -1;
    temp_.clear();
  }
}

Status<Error> RemoveFile(const std::string& path) {
  if (unlink(path.c_str()) != 0) return FailErrno(errno);
  SyncDirectory(path);
  return {};
}

Result<std::string, Error> MoveAside(const std::string& path) {
  // The new name is taken first by an empty file of our own, which the rename then replaces:
  // nothing of anyone else's can be in its place.
  auto temp = CreateTemp(path);
  if (!temp) return temp.failure();
  close(temp->fd);
  SignalsHeld held;  // the name is forgotten as soon as it is the moved file's
  if (rename(path.c_str(), temp->path.c_str()) != 0) {
    const int e = errno;
    RemoveTemp(temp->path);
    ForgetTemp(temp->slot);
    return FailErrno(e);
  }
  ForgetTemp(temp->slot);
  SyncDirectory(path);
  return temp->path;
}

Result<BackupResult, Error> Backup(const std::string& original, const std::string& backup) {
  if (link(original.c_str(), backup.c_str()) == 0) {
    SyncDirectory(backup);
    return BackupResult::kCreated;
  }
  int e = errno;
  if (e == EEXIST) return KeepEarlierBackup(original, backup);
  if (e != EPERM && e != EOPNOTSUPP && e != EMLINK && e != ENOSYS && e != EXDEV) {
    return FailErrno(e);
  }
  // No hard links here: copy the original to a temporary file, then give it the backup's
  // name without replacing anything that may have appeared there.
  struct stat st {};
  if (lstat(backup.c_str(), &st) == 0) return KeepEarlierBackup(original, backup);
  InputFile in;
  if (auto opened = in.Open(original); !opened) return opened.failure();
  OutputFile out;
  if (auto created = out.Create(backup, original); !created) return created.failure();
  std::vector<std::uint8_t> buffer(1 << 20);
  for (;;) {
    const auto got = in.Read(buffer.data(), buffer.size());
    if (!got) return got.failure();
    if (*got == 0) break;
    if (auto written = out.Write(buffer.data(), *got); !written) return written.failure();
  }
  if (auto flushed = out.Flush(); !flushed) return flushed.failure();
  if (link(out.TempPath().c_str(), backup.c_str()) == 0) {
    SyncDirectory(backup);
    return BackupResult::kCreated;  // out's destructor removes the temporary name
  }
  e = errno;
  if (e == EEXIST) return KeepEarlierBackup(original, backup);
  // No links at all on this file system: a rename that checks the name is still free.
  if (lstat(backup.c_str(), &st) == 0) return KeepEarlierBackup(original, backup);
  if (auto committed = out.Commit(); !committed) return committed.failure();
  return BackupResult::kCreated;
}

}  // namespace patcher::fs
