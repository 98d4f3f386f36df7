#include "ips/base/text.h"
#include "ips/engine/whole_target.h"
#include "ips/format/ups/ups.h"

namespace patcher::ups {

// The target built whole from the ROM, either way: the size of what it is applied to says
// which.
Result<Built, Problem> Home::Apply(const ApplyRequest& request, const MemoryBudget& budget,
                                   const Patch& patch, const PatchSource&, fs::InputFile& rom) {
  WholeTarget how;
  how.ends =
      request.revert
          ? TargetEnds{patch.output_size, patch.input_size, patch.output_crc, patch.input_crc}
          : TargetEnds{patch.input_size, patch.output_size, patch.input_crc, patch.output_crc};
  how.summary = std::string(request.revert ? "UPS patch reverted, " : "UPS patch, ") +
                Plural(patch.hunk_count, "hunk", "hunks");
  how.build = [&](Bytes body, std::span<std::uint8_t> target) -> Status<FormatError> {
    ups::Apply(patch, body, target);
    return {};
  };
  return BuildWholeTarget(request, budget, how, rom);
}

}  // namespace patcher::ups
