#pragma once

// The UPS format ("UPS1"): XOR hunks between two files, with the sizes and CRC32s of both
// (input and output) and of the patch itself. The XOR works both ways, so a patch also
// turns the output back into the input. Portable, over byte spans.
#include <cstdint>
#include <optional>
#include <vector>

#include "ips/format/home.h"
#include "ips/format/patch.h"

namespace patcher::ups {

struct Patch {
  Bytes bytes;  // the whole patch, which the hunks are read from
  std::uint64_t input_size = 0;
  std::uint64_t output_size = 0;
  std::uint64_t hunks_begin = 0;  // [hunks_begin, hunks_end) of bytes holds the hunks
  std::uint64_t hunks_end = 0;
  std::uint64_t hunk_count = 0;
  std::uint32_t input_crc = 0;
  std::uint32_t output_crc = 0;
  std::uint32_t patch_crc = 0;
};

// Reads and checks the whole patch: its own CRC32, every number, and every changed byte
// inside the larger of the two files.
Parsed<Patch> Parse(Bytes patch);

// The output for `input` (read as zeros past its end), cut or zero-extended to the output
// size; with `reverse`, the input for an output, cut or extended to the input size.
std::vector<std::uint8_t> Apply(const Patch& patch, Bytes input, bool reverse);

// The same into `out`, which has the output size (or, to reverse, the input size: the XOR
// is the same both ways); its bytes need not be cleared first.
void Apply(const Patch& patch, Bytes input, std::span<std::uint8_t> out);

// The format's verbs, for the table of formats (registry.h). UPS hunks are XOR differences,
// so a patch turns its result back as well.
struct Home : HomeDefaults<Patch> {
  static constexpr bool kForces = true;
  static constexpr Reverting kReverts = Reverting::kAlways;
  static Parsed<Patch> Read(Bytes patch) { return Parse(patch); }
  static Status<FormatError> Check(Bytes patch) { return Walked(Parse(patch)); }
  static ApplyVerb Apply;
  static DescribeVerb Describe;
  static std::uint64_t Tables(const Patch&) { return 0; }
  static bool Reverts(const Patch&) { return true; }
  static std::vector<Passage> Passages(const Patch& patch, bool revert) {
    const FileFacts in{patch.input_size, patch.input_crc, {}};
    const FileFacts out{patch.output_size, patch.output_crc, {}};
    return {revert ? Passage{out, in, true} : Passage{in, out, true}};
  }
};

}  // namespace patcher::ups
