// Loaded into Ips by the safety tests (LD_PRELOAD) so that renaming the finished result over
// the ROM fails, as a held file, a vanished directory or a failing disk can make it fail on a
// real system: what such a run leaves behind is then tested on real files. A rename to one of
// Ips's hidden temporary names still works.
//
// With FAIL_UNLINK_BAK set, a name ending in ".bak" is not removed either, as on Windows while
// another program maps the ROM: "fail" says so, "pretend" says it was removed (as Wine does,
// which removes the name only when the view goes).
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

bool EndsWith(const char* s, const char* end) {
  const size_t n = strlen(s), m = strlen(end);
  return n >= m && strcmp(s + n - m, end) == 0;
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  if (EndsWith(to, ".tmp")) return renameat(AT_FDCWD, from, AT_FDCWD, to);
  errno = EIO;
  return -1;
}

extern "C" int unlink(const char* path) {
  const char* mode = getenv("FAIL_UNLINK_BAK");
  if (mode == nullptr || !EndsWith(path, ".bak")) return unlinkat(AT_FDCWD, path, 0);
  if (strcmp(mode, "pretend") == 0) return 0;
  errno = EBUSY;
  return -1;
}
