#pragma once

// Making RUP patches (NINJA 2.0) of one file. Portable: no file access.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ips/base/result.h"
#include "ips/engine/make.h"
#include "ips/format/rup/rup.h"

namespace patcher {

struct RupCreated {
  std::vector<std::uint8_t> patch;
  std::size_t records = 0;
};

// The patch from `source` to `target`, one file entry without a name (a patch of one file),
// ROM type 0 (a raw file), XOR records over the changed stretches of the part both files
// share and the longer one's rest as the overflow. `metadata`, when not empty, is a JSON
// object whose keys are text fields ("author", "version", "title", "genre", "language",
// "date", "website", "description") and whose values are strings, stored as UTF-8; a key not
// known, a value not a string or one longer than its field is an error, never cut.
Result<RupCreated, std::string> CreateRup(std::span<const std::uint8_t> source,
                                          std::span<const std::uint8_t> target,
                                          std::span<const std::uint8_t> metadata);

}  // namespace patcher

namespace patcher::rup {

// The maker of this home, for the table of makers (registry.h): the metadata file's text
// fields go into the header.
struct Maker {
  using Home = rup::Home;
  static Result<Made, Problem> Make(const MakeRequest& request, const MakeInputs& in);
};

}  // namespace patcher::rup
