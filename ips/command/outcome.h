#pragma once

// What an apply run did, as facts rather than a sentence: for `--json`, so that a script
// reads the result without parsing English.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ips/command/options.h"
#include "ips/command/report.h"

namespace patcher {

struct Outcome {
  // "patched", "checked", "unchanged", "already_patched"; "failed" until the run says.
  std::string result = "failed";
  struct Applied {
    std::string path;
    std::string format;
    std::string summary;
    std::optional<std::uint32_t> crc32_after;  // none where the patch found its work done
    bool already_applied = false;
  };
  std::vector<Applied> patches;
  std::optional<std::uint64_t> size_before, size_after;
  std::optional<std::uint32_t> crc32_before, crc32_after;
  std::optional<std::string> written;  // the file the result went to
  std::optional<std::string> backup;   // the original's copy this run made or found
};

// The run as one JSON object on one line (keys in the manual, JSON OUTPUT).
std::string OutcomeJson(const ApplyOptions& o, const Outcome& outcome, const SaidLines& said,
                        int exit_status);

}  // namespace patcher
