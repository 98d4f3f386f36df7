// The Ips program on POSIX systems: arguments are taken as they stand.
#include <string>
#include <vector>

#include "ips/command/command.h"
#include "ips/fs/fs.h"

int main(int argc, char** argv) {
  patcher::fs::InitProcess();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return patcher::Main(args);
}
