#pragma once

// `Ips --info PATCH`: what a patch says of itself (describe.h), as `key: value` lines or, with
// --json, as one JSON object whose keys docs/ips-info.schema.json fixes.
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ips/dat/dat.h"
#include "ips/format/describe.h"

namespace patcher {

// Runs `Ips --info` with the arguments other than "--info" (UTF-8). Returns the exit status.
// With --json a failure is one JSON object too: {"exit", "errors", "warnings"}.
int RunInfo(const std::vector<std::string>& args);

// A file's entries in the DATs: the words of its line, and the names alone (empty when it is
// in none), or nothing when no DAT was read.
struct DatLookup {
  std::string text;
  std::optional<std::string> names;
};

// Looks a file up with `names_in` in the DATs given and those of the DAT folder. A DAT given
// that cannot be read is warned of, and nothing is looked up.
DatLookup LookUpInDats(const std::vector<std::string>& dats,
                       const std::function<std::string(const dat::DatIndex&)>& names_in);

// The patch's facts as the JSON object --info --json writes, its keys in the order the
// text has them; `wants`, for a patch that names its ROM's CRC32, is where the DATs list
// that ROM. Text from the patch is valid UTF-8 in it (a byte that is not becomes U+FFFD), so
// any dump of it succeeds.
nlohmann::ordered_json PatchInfoJson(const PatchInfo& info, const std::optional<DatLookup>& wants);

// The same as lines of `key: value`, text from the patch quoted and escaped.
std::string PatchInfoText(const PatchInfo& info, const std::optional<DatLookup>& wants);

}  // namespace patcher
