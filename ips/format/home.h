#pragma once

// What every format's home builds on: the engine's types for applying, the facts a patch
// describes, the ROM layouts a patch's writes tell, and the verbs most formats do the same
// way. A home's `struct Home : HomeDefaults<Patch>` declares the rest (registry.h lists them).
#include <cstdint>
#include <memory>
#include <vector>

#include "ips/base/result.h"
#include "ips/engine/build.h"
#include "ips/format/describe.h"
#include "ips/format/patch.h"
#include "ips/fs/fs.h"
#include "ips/rom/layout.h"

namespace patcher {

// What the reader gave, without the patch: the Check of a format whose reader walks it whole.
template <typename T>
Status<FormatError> Walked(const Parsed<T>& read) {
  if (!read) return read.failure();
  return {};
}

template <typename P>
struct HomeDefaults {
  using Patch = P;
  // The shapes of the verbs every home declares as `static ApplyVerb Apply;` and
  // `static DescribeVerb Describe;` (registry.h says what each does).
  using ApplyVerb = Result<Built, Problem>(const ApplyRequest& request, const MemoryBudget& budget,
                                           const P& patch, const PatchSource& source,
                                           fs::InputFile& rom);
  using DescribeVerb = Status<FormatError>(Bytes patch, PatchInfo& info);
  // Most formats cannot turn a patched ROM back.
  static constexpr Reverting kReverts = Reverting::kNever;
  // Most formats' checks of the ROM cannot be overruled (or they have none).
  static constexpr bool kForces = false;
  static bool Reverts(const P&) { return false; }
  // Most formats check the ROM themselves, so what they write tells nothing more.
  static std::unique_ptr<rom::PatchWrites> Writes(const P&) { return nullptr; }
  // Most formats name neither file.
  static std::vector<Passage> Passages(const P&, bool /*revert*/) { return {}; }
};

}  // namespace patcher
