#pragma once

// The middle of an apply run, as each format's home sees it: the patch as read and the ROM as
// opened go in; the result to deliver and what was found on the way come out, or the problem
// that stopped it. Each format builds its result its own way (its `Apply`, found through the
// table of formats): the IPS records applied over the ROM in place, the BPS and UPS targets
// built whole from the ROM, xdelta and PPF decoded as they are written.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ips/base/result.h"
#include "ips/engine/buffer.h"
#include "ips/engine/problem.h"
#include "ips/engine/result.h"
#include "ips/format/patch.h"
#include "ips/fs/fs.h"

namespace patcher {

// What the user asked of an apply run that a format's building must know.
struct ApplyRequest {
  bool force = false;   // apply even to a ROM the patch's checks turn away, where it can
  bool revert = false;  // turn a patched ROM back (formats whose row says they can)
};

// The patch's file, for a format decoded as it is read: its first bytes, read already, and
// the file open for the rest. Other formats are read whole and need neither.
struct PatchSource {
  Format format = Format::kIps;
  Bytes head;
  fs::InputFile* file = nullptr;
};

// What the run may hold in memory: `limit` bytes in all, of which the patch holds `patch`.
struct MemoryBudget {
  std::uint64_t limit = 0;
  std::uint64_t patch = 0;
};

// What building the result found out, for the decision to write it and for the report.
struct Findings {
  std::uint64_t rom_size = 0;
  std::uint32_t crc_before = 0;
  // The result's CRC32, when known before it is written; else the Sink takes it.
  std::optional<std::uint32_t> crc_after;
  // Whether the result differs from the ROM. A result whose records change bytes and then
  // change them back is found to be the ROM only after it is written.
  bool changed = false;
  // The ROM is already what the patch makes (or, reverting, what it is made from): the size
  // and CRC32 it was recognised by.
  bool already_patched = false;
  std::uint64_t target_size = 0;
  std::uint32_t target_crc = 0;
  // A copier header kept in front of what the patch is for (0, 16 or 512 bytes), and the
  // CRC32s without it.
  std::size_t header = 0;
  std::uint32_t body_crc_before = 0, body_crc_after = 0;
  std::string summary;  // what was applied: "3 records", "BPS patch, 12 actions"
  std::string notes;    // more worth knowing, each after "; "
  std::vector<Line> warnings;
};

// The result, held in memory or made as it is written.
struct Built {
  Findings found;
  std::variant<InMemoryResult, StreamedResult> result;
};

// a + b, or the largest number when that does not fit: sizes come from the patch, and a sum
// that wrapped around would pass every check after it.
inline std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
  return b > ~std::uint64_t{0} - a ? ~std::uint64_t{0} : a + b;
}

}  // namespace patcher
