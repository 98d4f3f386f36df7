#pragma once

// Making UPS patches: the two files' sizes, the XOR of every changed stretch, and the CRC32s
// of both files and of the patch. The XOR makes the patch work both ways. Portable.
#include <cstdint>
#include <span>
#include <vector>

#include "ips/engine/make.h"
#include "ips/format/ups/ups.h"

namespace patcher {

struct UpsCreated {
  std::vector<std::uint8_t> patch;
  std::uint64_t hunks = 0;
};

// Makes the UPS patch from `original` to `modified`; the shorter reads as zeros past its end.
UpsCreated CreateUps(std::span<const std::uint8_t> original,
                     std::span<const std::uint8_t> modified);

}  // namespace patcher

namespace patcher::ups {

// The maker of this home, for the table of makers (registry.h).
struct Maker {
  using Home = ups::Home;
  static Result<Made, Problem> Make(const MakeRequest& request, const MakeInputs& in);
};

}  // namespace patcher::ups
