// The Ips program on POSIX systems: arguments are taken as they stand.
#include <string>
#include <vector>

#include "ips/command/command.h"
#include "ips/fs/fs.h"
#include "ips/host/host.h"

int main(int argc, char** argv) {
  patcher::host::InitProcess(patcher::fs::RemoveTemporaryFiles);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return patcher::Main(args);
}
