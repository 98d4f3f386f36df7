#pragma once

// PMSR patches: the mods Star Rod makes for one game, Paper Mario (USA) for the Nintendo 64.
// "PMSR", a 4-byte big-endian count of chunks, then each chunk: a 4-byte big-endian offset
// in the ROM, a 4-byte big-endian length and that many bytes, written over the ROM there (past
// its end, the ROM grows). The patch does not say which ROM it is for: the game's own size
// and CRC32 do. Read into IPS records, so that it is applied by the same code as IPS.
#include <cstdint>

#include "ips/format/home.h"
#include "ips/format/ips/ips.h"
#include "ips/format/patch.h"

namespace patcher::pmsr {

constexpr char kMagic[] = "PMSR";

// The one ROM every PMSR patch is for: Paper Mario (USA), big-endian (.z64).
constexpr std::uint64_t kRomSize = 40 * 1024 * 1024;
constexpr std::uint32_t kRomCrc = 0xA7F5CD7E;

struct Patch {
  ips::Patch records;  // the chunks, cut into records of at most 0xFFFF bytes
  std::uint64_t chunks = 0;
};

// Reads and checks the whole patch: the count, every chunk within the patch and below 4 GiB,
// and nothing after the last chunk.
Parsed<Patch> Parse(Bytes patch);

// The format's verbs, for the table of formats (registry.h): the chunks applied as IPS
// records, to the one ROM they are for.
struct Home : HomeDefaults<Patch> {
  static constexpr bool kForces = true;
  static Parsed<Patch> Read(Bytes patch) { return Parse(patch); }
  static Status<FormatError> Check(Bytes patch) { return Walked(Parse(patch)); }
  static ApplyVerb Apply;
  static DescribeVerb Describe;
  static std::uint64_t Tables(const Patch& patch) { return HeldBy(patch.records.records); }
  // What it makes is the mod's own: nothing names it.
  static std::vector<Passage> Passages(const Patch&, bool) {
    return {{{kRomSize, kRomCrc, {}}, std::nullopt}};
  }
};

}  // namespace patcher::pmsr
