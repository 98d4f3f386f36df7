// The Ips program on POSIX systems: arguments are taken as they stand.
#include <string>
#include <vector>

#include "ips/cli.h"
#include "ips/fs.h"

int main(int argc, char** argv) {
  ips::fs::InitProcess();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return ips::Run(args);
}
