#include "ips/tests/run_process.h"

namespace ips::test {

std::string IpsProgram() { return IPS_PROGRAM; }

}  // namespace ips::test
