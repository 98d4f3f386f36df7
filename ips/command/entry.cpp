#include <string>
#include <vector>

#include "ips/command/command.h"
#include "ips/command/create.h"

namespace patcher {

int Main(const std::vector<std::string>& args, const Setting& setting) {
  // Making a patch is a command of its own, with options of its own.
  if (!args.empty() && args[0] == "--create") return RunCreate({args.begin() + 1, args.end()});
  return Run(args, setting);
}

}  // namespace patcher
