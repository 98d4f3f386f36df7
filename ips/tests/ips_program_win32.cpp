#include "ips/tests/run_process.h"

namespace patcher::test {

std::string IpsProgram() {
  std::string p = IPS_PROGRAM;
  // Under Wine, CMake names the program by its Unix path: drive Z: is the Unix root.
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  for (char& c : p) c = c == '/' ? '\\' : c;
  return p;
}

}  // namespace patcher::test
