#include "ips/tests/run_process.h"

namespace patcher::test {

std::string BuiltProgram(const std::string& path) {
  std::string p = path;
  // Under Wine, CMake names the program by its Unix path: drive Z: is the Unix root.
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  for (char& c : p) c = c == '/' ? '\\' : c;
  return p;
}

std::string IpsProgram() { return BuiltProgram(IPS_PROGRAM); }

}  // namespace patcher::test
