// Preloaded into Ips by the safety tests (LD_PRELOAD) to make the system calls of its commit
// path fail, one at a time, as a full or failing disk, a file system without hard links or a
// file another program holds would make them fail on a real system: what such a run leaves
// behind is then tested on real files. The rules come from IPS_FAULTS (fault_rules.h); a call
// no rule names goes through to the C library.
//
// Calls on an open file (write, fsync, ...) are matched by the file's path, read back from
// /proc/self/fd; rename and link by the name they make, unlink by the name they remove.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // RTLD_NEXT, copy_file_range
#endif
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ips/tests/fault_rules.h"

namespace {

using patcher::test::FaultRule;

std::vector<FaultRule>& Rules() {
  static std::vector<FaultRule> rules = patcher::test::ParseFaultRules(getenv("IPS_FAULTS"));
  return rules;
}

int ErrnoOf(const std::string& name) {
  static const struct {
    const char* name;
    int value;
  } kErrors[] = {{"EIO", EIO},     {"ENOSPC", ENOSPC}, {"EPERM", EPERM}, {"EBUSY", EBUSY},
                 {"EXDEV", EXDEV}, {"EACCES", EACCES}, {"EROFS", EROFS}, {"EMLINK", EMLINK}};
  for (const auto& e : kErrors) {
    if (name == e.name) return e.value;
  }
  return EIO;
}

std::string PathOf(int fd) {
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// 1: the call is to fail (errno set); 0: it is to say it worked without doing it; -1: it goes
// through.
int Injected(const char* call, const char* path) {
  const FaultRule* rule = patcher::test::FaultFor(Rules(), call, path);
  if (rule == nullptr) return -1;
  if (rule->error == "pretend") return 0;
  errno = ErrnoOf(rule->error);
  return 1;
}

int InjectedOnFd(const char* call, int fd) {
  if (Rules().empty()) return -1;
  return Injected(call, PathOf(fd).c_str());
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t n) {
  static const auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
  switch (InjectedOnFd("write", fd)) {
    case 1:
      return -1;
    case 0:
      return static_cast<ssize_t>(n);
  }
  return next(fd, data, n);
}

int fsync(int fd) {
  static const auto next = Next<int (*)(int)>("fsync");
  const int injected = InjectedOnFd("fsync", fd);
  return injected >= 0 ? -injected : next(fd);
}

int fdatasync(int fd) {
  static const auto next = Next<int (*)(int)>("fdatasync");
  const int injected = InjectedOnFd("fdatasync", fd);
  return injected >= 0 ? -injected : next(fd);
}

ssize_t copy_file_range(int in, off_t* in_at, int out, off_t* out_at, size_t n, unsigned flags) {
  static const auto next =
      Next<ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned)>("copy_file_range");
  const int injected = InjectedOnFd("copy_file_range", out);
  if (injected >= 0) return injected ? -1 : 0;
  return next(in, in_at, out, out_at, n, flags);
}

int link(const char* from, const char* to) {
  static const auto next = Next<int (*)(const char*, const char*)>("link");
  const int injected = Injected("link", to);
  return injected >= 0 ? -injected : next(from, to);
}

int rename(const char* from, const char* to) {
  static const auto next = Next<int (*)(const char*, const char*)>("rename");
  const int injected = Injected("rename", to);
  return injected >= 0 ? -injected : next(from, to);
}

int unlink(const char* path) {
  static const auto next = Next<int (*)(const char*)>("unlink");
  const int injected = Injected("unlink", path);
  return injected >= 0 ? -injected : next(path);
}

}  // extern "C"
