#pragma once

// The command line of an apply run: its options and its two paths.
#include <optional>
#include <string>
#include <vector>

#include "ips/base/result.h"
#include "ips/command/command.h"

namespace patcher {

struct ApplyOptions {
  std::optional<std::string> output;  // -o FILE
  bool backup = true;
  bool check = false;
  bool force = false;
  bool revert = false;
  std::string rom;
  std::string patch;
};

// The options and paths, or the exit status to end with: a usage error (written to standard
// error), or 0 after --help or --version (written to standard output).
Result<ApplyOptions, ExitStatus> ParseApplyOptions(const std::vector<std::string>& args);

}  // namespace patcher
