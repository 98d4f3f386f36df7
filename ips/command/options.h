#pragma once

// The command line of an apply run: its options, the ROM and the patches.
#include <optional>
#include <string>
#include <vector>

#include "ips/base/result.h"
#include "ips/command/command.h"
#include "ips/rom/layout.h"

namespace patcher {

struct ApplyOptions {
  std::optional<std::string> output;  // -o FILE
  bool backup = true;
  bool check = false;
  bool force = false;
  bool revert = false;
  bool json = false;              // the result as one JSON object on standard output, for scripts
  bool fix_checksum = false;      // the console's header checksums in the result put right
  std::vector<std::string> dats;  // --dat FILE: ROM databases, beside those in the data folder
  // --as LAYOUT: the layout of the ROM a patch without checksums was made for, as the user
  // knows it, in place of what the signs in the patch say.
  std::optional<rom::Layout> as;
  std::string rom;
  // The patch being applied: the only one, or in a stack the one whose messages these are.
  std::string patch;
  // Every patch, in the order given (at least one, at most kMaxPatches).
  std::vector<std::string> patches;
};

// More patches than any hack and its add-ons need: a longer list is more likely a wildcard
// gone wrong.
constexpr std::size_t kMaxPatches = 64;

// The options and paths, or the exit status to end with: a usage error (written to standard
// error), or 0 after --help or --version (written to standard output).
Result<ApplyOptions, ExitStatus> ParseApplyOptions(const std::vector<std::string>& args);

}  // namespace patcher
