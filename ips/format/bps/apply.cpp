#include "ips/base/text.h"
#include "ips/engine/whole_target.h"
#include "ips/format/bps/bps.h"

namespace patcher::bps {

// The target built whole from the ROM; the actions are checked as they build it.
Result<Built, Problem> Home::Apply(const ApplyRequest& request, const MemoryBudget& budget,
                                   const Patch& patch, const PatchSource&, fs::InputFile& rom) {
  Patch walked = patch;  // counts its actions as they are walked
  WholeTarget how;
  how.ends = {patch.source_size, patch.target_size, patch.source_crc, patch.target_crc};
  how.summary = "BPS patch, ";
  how.build = [&](Bytes body, std::span<std::uint8_t> target) {
    return CheckAndApply(walked, body, target);
  };
  how.check_unbuilt = [&] { return bps::Check(walked); };
  auto built = BuildWholeTarget(request, budget, how, rom);
  if (built) built->found.summary += Plural(walked.action_count, "action", "actions");
  return built;
}

}  // namespace patcher::bps
