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

template <typename P>
struct HomeDefaults {
  using Patch = P;
  // Most formats cannot turn a patched ROM back.
  static constexpr Reverting kReverts = Reverting::kNever;
  static bool Reverts(const P&) { return false; }
  // Most formats check the ROM themselves, so what they write tells nothing more.
  static std::unique_ptr<rom::PatchWrites> Writes(const P&) { return nullptr; }
  // Most formats name neither file.
  static std::vector<Passage> Passages(const P&, bool /*revert*/) { return {}; }
};

}  // namespace patcher
