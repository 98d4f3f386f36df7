// The file-system interface on POSIX systems.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // sync_file_range and copy_file_range on Linux
#endif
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
#include <sys/resource.h>
#include <sys/stat.h>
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

// The temporary files to remove when a signal ends the process: fixed buffers, read in the
// signal handler. Two slots: the patched file and, at times, a copied backup.
constexpr int kTempSlots = 2;
char g_temp_path[kTempSlots][PATH_MAX + 64];
volatile sig_atomic_t g_temp_set[kTempSlots] = {0, 0};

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

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGQUIT};

// Holds back the signals that remove the temporary files, for as long as it lives.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kCleanupSignals) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

void OnSignal(int sig) {
  for (int i = 0; i < kTempSlots; ++i) {
    if (g_temp_set[i]) unlink(g_temp_path[i]);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

// A file viewed through FileView was cut short by another program (or its disk failed): the
// bytes are gone, and returning would fault again. Nothing has been written yet, as a view
// is given up before the result is written; a temporary file is removed all the same.
void OnBusError(int) {
  for (int i = 0; i < kTempSlots; ++i) {
    if (g_temp_set[i]) unlink(g_temp_path[i]);
  }
  static const char kLine[] =
      "Ips: the ROM could not be read any more (another program cut it short, or a read "
      "error); nothing was written\n";
  if (write(2, kLine, sizeof kLine - 1) < 0) {
    // Nowhere to say it: the exit status still tells.
  }
  _exit(2);
}

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed pipe or a full disk: the line is lost, the work goes on
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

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

// Creates a new file with a random name beside `target`, with O_EXCL.
int CreateTemp(const std::string& target, std::string& temp, int& slot, Error& error) {
  std::random_device rd;
  std::mt19937_64 rng((std::uint64_t{rd()} << 32) ^ rd() ^ static_cast<std::uint64_t>(getpid()));
  std::string dir = DirectoryOf(target);
  std::string base = BaseOf(target);
  if (base.size() > 200) base.resize(200);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    snprintf(suffix, sizeof suffix, ".ips-%012llx.tmp",
             static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFull));
    temp = (dir == "/" ? "/" : dir + "/") + "." + base + suffix;
    // A signal that comes while the file is being created is held back until its name is
    // remembered: the handler then removes it.
    SignalsHeld held;
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    int e = errno;
    if (fd >= 0) {
      slot = RememberTemp(temp);
      return fd;
    }
    if (e != EEXIST) {
      error = FromErrno(e);
      return -1;
    }
  }
  error = FromErrno(EEXIST);
  return -1;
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

void InitProcess() {
  // A closed pipe (the window that reads the output is gone) or a closed terminal must not
  // stop a patch half-way: writes to them fail quietly and the work goes on.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : kCleanupSignals) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler != SIG_IGN) sigaction(sig, &sa, nullptr);
  }
  struct sigaction bus {};
  bus.sa_handler = OnBusError;
  sigemptyset(&bus.sa_mask);
  sigaction(SIGBUS, &bus, nullptr);
}

// Transparent huge pages are 2 MiB and only back regions aligned to that.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Whole huge pages: the kernel backs only those with one.
std::size_t HugeRound(std::size_t n) { return (n + kHugePage - 1) & ~(kHugePage - 1); }

void* AllocateLarge(std::size_t n) {
  // Rounding a size near the top of the address space up would wrap to a small one.
  if (n > ~std::size_t{0} - 2 * kHugePage) return nullptr;
  n = HugeRound(n);
  const std::size_t span = n + kHugePage;
  void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // Trim to an aligned start; the rest goes back.
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) munmap(p, aligned - start);
  const std::uintptr_t end = aligned + n;
  if (start + span > end) munmap(reinterpret_cast<void*>(end), start + span - end);
#ifdef MADV_HUGEPAGE
  madvise(reinterpret_cast<void*>(aligned), n, MADV_HUGEPAGE);  // a hint: fails harmlessly
#endif
  return reinterpret_cast<void*>(aligned);
}

void FreeLarge(void* p, std::size_t n) {
  if (p != nullptr) munmap(p, HugeRound(n));
}

// What the process's control group still allows (its memory limit less what it uses), or
// the largest number where it sets none. In a container the kernel's own figures are the
// host's, while the group's limit is what its out-of-memory killer enforces.
std::uint64_t ControlGroupRoom() {
  const auto read_number = [](const std::string& path, unsigned long long& value) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return false;
    const bool ok = std::fscanf(f, "%llu", &value) == 1;  // "max" reads as no number
    std::fclose(f);
    return ok;
  };
  // Version 2 names the group on a line "0::/path"; version 1 on "N:memory:/path", and a
  // container may see its own group at the hierarchy's root.
  struct Files {
    std::string limit, usage;
  };
  std::vector<Files> candidates;
  if (FILE* f = std::fopen("/proc/self/cgroup", "r")) {
    char line[4096];
    while (std::fgets(line, sizeof line, f)) {
      std::string text = line;
      while (!text.empty() && text.back() == '\n') text.pop_back();
      if (text.rfind("0::", 0) == 0) {
        const std::string dir = "/sys/fs/cgroup" + text.substr(3);
        candidates.push_back({dir + "/memory.max", dir + "/memory.current"});
      } else if (const std::size_t at = text.find(":memory:"); at != std::string::npos) {
        for (const std::string& dir : {"/sys/fs/cgroup/memory" + text.substr(at + 8),
                                       std::string("/sys/fs/cgroup/memory")}) {
          candidates.push_back({dir + "/memory.limit_in_bytes", dir + "/memory.usage_in_bytes"});
        }
      }
    }
    std::fclose(f);
  }
  for (const Files& c : candidates) {
    unsigned long long max = 0, used = 0;
    if (read_number(c.limit, max) && read_number(c.usage, used)) {
      return max > used ? max - used : 0;
    }
  }
  return ~std::uint64_t{0};
}

std::uint64_t MemoryAvailable() {
  // What the kernel would hand out without pushing anything out of memory for good: its own
  // estimate of available memory, plus free swap.
  std::uint64_t available = 0, swap_free = 0;
  bool found = false;
  if (FILE* f = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      unsigned long long kib = 0;
      if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
        available = std::uint64_t{kib} << 10;
        found = true;
      } else if (std::sscanf(line, "SwapFree: %llu kB", &kib) == 1) {
        swap_free = std::uint64_t{kib} << 10;
      }
    }
    std::fclose(f);
  }
  if (!found) {
    const long pages = sysconf(_SC_AVPHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    available = pages > 0 && page > 0 ? std::uint64_t(pages) * std::uint64_t(page) : 0;
  }
  std::uint64_t limit = available + swap_free;
  limit = std::min(limit, ControlGroupRoom());
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit rl {};
    if (getrlimit(resource, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
      limit = std::min<std::uint64_t>(limit, rl.rlim_cur);
    }
  }
  return limit;
}

void WriteStdout(std::string_view line) { WriteAll(1, std::string(line) + "\n"); }
void WriteStderr(std::string_view line) { WriteAll(2, std::string(line) + "\n"); }

void ShowProgress(std::string_view text) {
  static const bool terminal = isatty(2) == 1;
  // Back to the line's start, the text, and the rest of the line erased.
  if (terminal) WriteAll(2, "\r" + std::string(text) + "\x1b[K");
}

bool ResolveLink(const std::string& path, std::string& target, Error& error) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    error = FromErrno(errno);
    return false;
  }
  if (!S_ISLNK(st.st_mode)) {
    target = path;
    return true;
  }
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) {
    error = FromErrno(errno);
    if (error.code == ErrorCode::kNotFound) error.text = "symbolic link leads nowhere";
    return false;
  }
  target = real;
  free(real);
  return true;
}

bool Lookup(const std::string& path, bool& exists, FileId& id, Error& error) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      exists = false;
      return true;
    }
    error = FromErrno(errno);
    return false;
  }
  exists = true;
  id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return true;
}

bool Inspect(const std::string& path, FileKind& kind, Error& error) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    const int e = errno;
    if (e != ENOENT) {
      error = FromErrno(e);
      return false;
    }
    kind = lstat(path.c_str(), &st) == 0 ? FileKind::kBrokenLink : FileKind::kNone;
    return true;
  }
  kind = S_ISREG(st.st_mode)   ? FileKind::kRegular
         : S_ISDIR(st.st_mode) ? FileKind::kDirectory
                               : FileKind::kOther;
  return true;
}

InputFile::~InputFile() { Close(); }

bool InputFile::Open(const std::string& path, Error& error) {
  Close();
  // O_NONBLOCK so that a named pipe cannot block the open; cleared below.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = FromErrno(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    error = FromErrno(errno);
    close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error.code = S_ISDIR(st.st_mode) ? ErrorCode::kIsDirectory : ErrorCode::kNotRegular;
    error.text = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
    close(fd);
    return false;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  handle_ = fd;
  size_ = static_cast<std::uint64_t>(st.st_size);
  id_ = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return true;
}

bool InputFile::Read(std::uint8_t* buffer, std::size_t n, std::size_t& got, Error& error) {
  got = 0;
  while (got < n) {
    ssize_t r = read(static_cast<int>(handle_), buffer + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      error = FromErrno(errno);
      return false;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

void InputFile::Close() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
  handle_ = -1;
}

FileView::~FileView() { Unmap(); }

bool FileView::Map(const InputFile& file, std::uint64_t n) {
  Unmap();
  if (file.handle_ < 0 || n == 0 || n > SIZE_MAX) return false;
  const int fd = static_cast<int>(file.handle_);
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

bool FileLock::Acquire(const std::string& path, int timeout_ms, FileId& locked, bool& timed_out,
                       Error& error) {
  Release();
  timed_out = false;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    error = FromErrno(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  // flock, not fcntl locks: these belong to the process and vanish when any descriptor of the
  // file is closed. Polled, since a blocking flock cannot be given a time limit.
  for (int waited = 0;; waited += 20) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    const int e = errno;
    if (e == EINTR) continue;
    if (e != EWOULDBLOCK || waited >= timeout_ms) {
      timed_out = e == EWOULDBLOCK;
      error = FromErrno(e);
      close(fd);
      return false;
    }
    struct timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  locked = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  handle_ = fd;
  return true;
}

void FileLock::Release() {
  if (handle_ >= 0) close(static_cast<int>(handle_));  // closing the last descriptor unlocks
  handle_ = -1;
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Create(const std::string& target, const std::string& like, Error& error) {
  Discard();
  struct stat st {};
  bool have_mode = stat(target.c_str(), &st) == 0;
  if (have_mode) {
    if (!S_ISREG(st.st_mode)) {
      error.code = S_ISDIR(st.st_mode) ? ErrorCode::kIsDirectory : ErrorCode::kNotRegular;
      error.text = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
      return false;
    }
    // Patching replaces the file: refuse where the user could not write it in place.
    if (access(target.c_str(), W_OK) != 0 && errno == EACCES) {
      error.code = ErrorCode::kReadOnly;
      error.text = "no permission to write it";
      return false;
    }
  } else {
    have_mode = stat(like.c_str(), &st) == 0;
  }
  int fd = CreateTemp(target, temp_, cleanup_, error);
  if (fd < 0) return false;
  handle_ = fd;
  target_ = target;
  if (have_mode) {
    // The owner first (possible for root only; otherwise it stays the user's), then the
    // permissions, which a change of owner may clear.
    if (fchown(fd, st.st_uid, st.st_gid) != 0) {
      // Not permitted: the file stays the user's own.
    }
    if (fchmod(fd, st.st_mode & 07777) != 0) {
      error = FromErrno(errno);
      Discard();
      return false;
    }
  }
  return true;
}

bool OutputFile::Write(const std::uint8_t* data, std::size_t n, Error& error) {
  const int fd = static_cast<int>(handle_);
  const off_t start = lseek(fd, 0, SEEK_CUR);
  const std::size_t total = n;
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      error = FromErrno(errno);
      return false;
    }
    if (w == 0) {
      error = FromErrno(ENOSPC);
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  if (start >= 0) StartWriteback(fd, start, total);
  return true;
}

bool OutputFile::CopyFrom(const InputFile& in, std::uint64_t offset, std::uint64_t n,
                          Error& error) {
  const int from = static_cast<int>(in.handle_), to = static_cast<int>(handle_);
#ifdef __linux__
  // The kernel copies without the bytes passing through this process (and shares the blocks
  // where the file system can). Not everywhere: then the plain loop below does it.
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
    if (r <= 0) {
      error = r == 0 ? Error{ErrorCode::kOther, "the ROM became shorter while it was read"}
                     : FromErrno(errno);
      return false;
    }
    if (!Write(buffer.data(), static_cast<std::size_t>(r), error)) return false;
    offset += static_cast<std::uint64_t>(r);
    n -= static_cast<std::uint64_t>(r);
  }
  return true;
}

bool OutputFile::Commit(Error& error) {
  int fd = static_cast<int>(handle_);
  if (fsync(fd) != 0) {
    error = FromErrno(errno);
    Discard();
    return false;
  }
  handle_ = -1;
  if (close(fd) != 0) {
    error = FromErrno(errno);
    Discard();
    return false;
  }
  {
    SignalsHeld held;  // the temporary name is forgotten as soon as it is gone
    if (rename(temp_.c_str(), target_.c_str()) != 0) {
      error = FromErrno(errno);
      Discard();
      return false;
    }
    ForgetTemp(cleanup_);
    cleanup_ = -1;
    temp_.clear();
  }
  SyncDirectory(target_);
  return true;
}

void OutputFile::Discard() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
  handle_ = -1;
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    ForgetTemp(cleanup_);
    cleanup_ = -1;
    temp_.clear();
  }
}

bool RemoveFile(const std::string& path, Error& error) {
  if (unlink(path.c_str()) != 0) {
    error = FromErrno(errno);
    return false;
  }
  SyncDirectory(path);
  return true;
}

bool Backup(const std::string& original, const std::string& backup, BackupResult& result,
            Error& error) {
  if (link(original.c_str(), backup.c_str()) == 0) {
    SyncDirectory(backup);
    result = BackupResult::kCreated;
    return true;
  }
  int e = errno;
  if (e == EEXIST) return KeepEarlierBackup(original, backup, result, error);
  if (e != EPERM && e != EOPNOTSUPP && e != EMLINK && e != ENOSYS && e != EXDEV) {
    error = FromErrno(e);
    return false;
  }
  // No hard links here: copy the original to a temporary file, then give it the backup's
  // name without replacing anything that may have appeared there.
  struct stat st {};
  if (lstat(backup.c_str(), &st) == 0) return KeepEarlierBackup(original, backup, result, error);
  InputFile in;
  if (!in.Open(original, error)) return false;
  OutputFile out;
  if (!out.Create(backup, original, error)) return false;
  std::vector<std::uint8_t> buffer(1 << 20);
  for (;;) {
    std::size_t got = 0;
    if (!in.Read(buffer.data(), buffer.size(), got, error)) return false;
    if (got == 0) break;
    if (!out.Write(buffer.data(), got, error)) return false;
  }
  if (fsync(static_cast<int>(out.handle_)) != 0) {
    error = FromErrno(errno);
    return false;
  }
  if (link(out.temp_.c_str(), backup.c_str()) == 0) {
    result = BackupResult::kCreated;
    SyncDirectory(backup);
    return true;  // out's destructor removes the temporary name
  }
  e = errno;
  if (e == EEXIST) return KeepEarlierBackup(original, backup, result, error);
  // No links at all on this file system: a rename that checks the name is still free.
  if (lstat(backup.c_str(), &st) == 0) return KeepEarlierBackup(original, backup, result, error);
  return out.Commit(error) ? (result = BackupResult::kCreated, true) : false;
}

}  // namespace patcher::fs
