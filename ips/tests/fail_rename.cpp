// Loaded into Ips by the safety tests (LD_PRELOAD) so that renaming the finished result over
// the ROM fails, as a held file, a vanished directory or a failing disk can make it fail on a
// real system: what such a run leaves behind is then tested on real files.
#include <errno.h>

extern "C" int rename(const char*, const char*) {
  errno = EIO;
  return -1;
}
