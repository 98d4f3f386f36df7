// The Ips program on Windows: Unicode arguments through wmain (linked with -municode),
// passed on as UTF-8.
#include <string>
#include <vector>

#include "ips/cli.h"
#include "ips/fs.h"

namespace ips::fs {
std::string Utf8FromWide(const wchar_t* w);  // fs_win32.cpp
}

extern "C" int wmain(int argc, wchar_t** argv) {
  ips::fs::InitProcess();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(ips::fs::Utf8FromWide(argv[i]));
  return ips::Run(args);
}
