#pragma once

// The BPS format ("BPS1"): a target built from the source by four kinds of actions, with the
// sizes and CRC32s of both files and of the patch itself. Portable, over byte spans.
#include <cstdint>
#include <optional>
#include <vector>

#include "ips/format/home.h"
#include "ips/format/patch.h"

namespace patcher::bps {

// What an action does, in the low two bits of its number; the rest is its length - 1.
enum Action : std::uint8_t {
  kSourceRead = 0,  // the source's bytes at the same place
  kTargetRead = 1,  // bytes carried in the patch
  kSourceCopy = 2,  // the source's bytes from elsewhere
  kTargetCopy = 3,  // bytes already written, which may overlap and repeat a pattern
};

struct Patch {
  Bytes bytes;  // the whole patch, which the actions are read from
  std::uint64_t source_size = 0;
  std::uint64_t target_size = 0;
  Bytes metadata;                   // free text of the author's, not interpreted
  std::uint64_t actions_begin = 0;  // [actions_begin, actions_end) of bytes holds the actions
  std::uint64_t actions_end = 0;
  std::uint64_t action_count = 0;
  std::uint32_t source_crc = 0;
  std::uint32_t target_crc = 0;
  std::uint32_t patch_crc = 0;
};

// Reads and checks the whole patch: its own CRC32, every number, every action inside the
// declared source and target and inside what is already written, and that the actions
// produce exactly the target size.
Parsed<Patch> Parse(Bytes patch);

// Parse in two halves, for a caller that builds the target right away and need not walk the
// actions twice. ParseHeader reads the frame: the patch's own CRC32, the sizes, the metadata
// and the three CRC32s. Check then checks the actions as Parse does and counts them.
Parsed<Patch> ParseHeader(Bytes patch);
Status<FormatError> Check(Patch& patch);

// Check and Apply in one walk, for a patch read by ParseHeader: the errors of Check first,
// then those of Apply (kReadsPastRom), and action_count set. On an error the target is partly
// built and must not be used.
Status<FormatError> CheckAndApply(Patch& patch, Bytes source, std::span<std::uint8_t> target);

// Builds the target (target_size bytes) from `source`, which may differ from the patch's own
// source when the user forces it: an action that reads past its end fails with kReadsPastRom.
Parsed<std::vector<std::uint8_t>> Apply(const Patch& patch, Bytes source);

// The same into a buffer of exactly target_size bytes, which the actions fill completely
// (so it need not be cleared first).
Status<FormatError> Apply(const Patch& patch, Bytes source, std::span<std::uint8_t> target);

// The format's verbs, for the table of formats (registry.h). Only the header is read before
// the ROM: the actions are checked while the target is built, as walking them twice costs a
// tenth of a run.
struct Home : HomeDefaults<Patch> {
  static constexpr bool kForces = true;
  static Parsed<Patch> Read(Bytes patch) { return ParseHeader(patch); }
  static Status<FormatError> Check(Bytes patch) { return Walked(Parse(patch)); }
  static ApplyVerb Apply;
  static DescribeVerb Describe;
  static std::uint64_t Tables(const Patch&) { return 0; }
  static std::vector<Passage> Passages(const Patch& patch, bool) {
    return {{{patch.source_size, patch.source_crc, {}},
             FileFacts{patch.target_size, patch.target_crc, {}},
             true}};
  }
};

}  // namespace patcher::bps
