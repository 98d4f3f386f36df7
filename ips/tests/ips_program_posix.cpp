#include "ips/tests/run_process.h"

namespace patcher::test {

std::string BuiltProgram(const std::string& path) { return path; }

std::string IpsProgram() { return BuiltProgram(IPS_PROGRAM); }

}  // namespace patcher::test
