#pragma once

// `Ips --create`: makes a patch from an original file and its modified copy, over the
// file-system interface of fs.h.
#include <string>
#include <vector>

namespace patcher {

// Runs `Ips --create` with the arguments that follow "--create" (UTF-8). Returns the exit
// status, as cli.h lists them.
int RunCreate(const std::vector<std::string>& args);

}  // namespace patcher
