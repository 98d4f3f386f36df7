#pragma once

// Making APS patches of either kind. Portable: no file access.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ips/base/result.h"
#include "ips/engine/make.h"
#include "ips/format/aps/aps.h"

namespace patcher {

struct ApsCreated {
  std::vector<std::uint8_t> patch;
  std::size_t records = 0;  // GBA: blocks
  // N64: whether the patch checks the ROM's header (ORIGINAL has one), and the description
  // it carries (the image's own name).
  bool checks_image = false;
  std::string description;
};

// The GBA kind: one block for each 64 KiB (from offset 0 on) where the files differ, the
// shorter file read as zeros past its end. Files of 4 GiB or more do not fit its sizes.
Result<ApsCreated, std::string> CreateApsGba(std::span<const std::uint8_t> source,
                                             std::span<const std::uint8_t> target);

// The N64 kind. When `source` is an N64 image (its first word in Z64 or V64 order), a type-1
// patch with its byte order, cartridge id, country and CRC, and its internal name (20 bytes
// at 0x20) as the description; else a simple patch (type 0), which checks nothing, with no
// description. Records write the target's bytes where they differ from the source's (zeros
// past its end), runs of one byte as run records.
Result<ApsCreated, std::string> CreateApsN64(std::span<const std::uint8_t> source,
                                             std::span<const std::uint8_t> target);

}  // namespace patcher

namespace patcher::aps {

// The makers of this home, for the table of makers (registry.h): the N64 kind, and the GBA
// kind.
struct N64Maker {
  using Home = aps::Home;
  static Result<Made, Problem> Make(const MakeRequest& request, const MakeInputs& in);
};

struct GbaMaker {
  using Home = aps::Home;
  static Result<Made, Problem> Make(const MakeRequest& request, const MakeInputs& in);
};

}  // namespace patcher::aps
