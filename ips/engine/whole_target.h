#pragma once

// Building a result whole in memory from the ROM, for the formats that name the file they
// are for and the file they make by size and CRC32 (BPS, UPS): the ROM recognised as the
// source (behind a copier header, if it has one), as the target already, or refused; the
// target built, then checked against the CRC32 the patch promises.
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "ips/engine/build.h"

namespace patcher {

// What the patch expects and makes, the way this run applies it.
struct TargetEnds {
  std::uint64_t source_size = 0, target_size = 0;
  std::uint32_t source_crc = 0, target_crc = 0;
};

struct WholeTarget {
  TargetEnds ends;
  std::string summary;  // for the success line
  // Builds the target from the ROM's bytes (without a copier header). A patch that reads past
  // the end of the ROM was made for another.
  std::function<Status<FormatError>(Bytes body, std::span<std::uint8_t> target)> build;
  // What building would have checked, when the target is not built; or null.
  std::function<Status<FormatError>()> check_unbuilt;
};

Result<Built, Problem> BuildWholeTarget(const ApplyRequest& request, const MemoryBudget& budget,
                                        const WholeTarget& how, fs::InputFile& rom);

}  // namespace patcher
