#include "ips/tests/run_process.h"

namespace patcher::test {

std::string IpsProgram() { return IPS_PROGRAM; }

}  // namespace patcher::test
