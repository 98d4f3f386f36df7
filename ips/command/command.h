#pragma once

// The portable command line of Ips: options, messages and exit statuses, over the
// file-system interface of fs.h.
#include <cstdint>
#include <string>
#include <vector>

#include "ips/engine/problem.h"

namespace patcher {

enum ExitStatus {
  kExitPatched = 0,       // patched (warnings allowed), or --check found the patch applies
  kExitInvalidPatch = 1,  // the patch is damaged or not one Ips reads; nothing was written
  kExitFileError = 2,     // a file could not be read or written; the ROM is as it was
  kExitWrongRom = 3,      // the patch names another ROM (size or CRC32); nothing was written
  kExitUsage = 64,        // the command line is wrong (EX_USAGE)
};

// What the program's entry knows about how it was started, and limits a test may set lower.
struct Setting {
  // Bytes of memory a run may hold for a result built in memory; 0: what the machine can
  // give. A patch that needs more is refused before anything is allocated.
  std::uint64_t memory_budget = 0;
  // Windows: two files were dropped onto the program in Explorer, which passes them in no
  // particular order. Only then may ROM and PATCH be swapped when they are plainly the
  // wrong way round.
  bool dropped = false;
};

// Applies a patch: runs Ips with the arguments after the program name (UTF-8). Returns the
// exit status.
int Run(const std::vector<std::string>& args, const Setting& setting = {});

// The program's own entry, shared by both platforms' `main`: `--create` first makes a patch
// (create.h), `--info` among the options describes one (info.h), anything else applies one.
int Main(const std::vector<std::string>& args, const Setting& setting = {});

}  // namespace patcher
