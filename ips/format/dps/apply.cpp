#include <algorithm>
#include <string>

#include "ips/base/text.h"
#include "ips/engine/rom_reading.h"
#include "ips/format/crc32.h"
#include "ips/format/dps/dps.h"

namespace patcher::dps {

// The result built whole in memory from the records, which copy from anywhere in the ROM.
// The ROM must have the size the patch names: its records were made for that ROM and copy
// from it by offset.
Result<Built, Problem> Home::Apply(const ApplyRequest&, const MemoryBudget& budget,
                                   const Patch& patch, const PatchSource&, fs::InputFile& rom) {
  WholeRom whole;
  auto built = StartFromWholeRom(budget, rom, whole);
  if (!built) return built;
  Findings& found = built->found;
  InMemoryResult& result = std::get<InMemoryResult>(built->result);
  found.summary = "DPS patch";
  if (!patch.name.empty()) found.summary += " \"" + Shown(patch.name) + "\"";
  if (!patch.version.empty()) found.summary += " (version \"" + Shown(patch.version) + "\")";
  if (!patch.author.empty()) found.summary += " by \"" + Shown(patch.author) + "\"";
  found.summary += ", " + Plural(patch.records.size(), "record", "records");
  found.notes = "; the patch carries no checksums, so only the ROM's size was checked";
  if (found.rom_size != patch.original_size) {
    // Not even with --force: the records copy from the ROM by offset.
    return Fail(Problem{
        Trouble::kWrongRom,
        AnotherRom("it expects a ROM of " + Plural(patch.original_size, "byte", "bytes") +
                   ", the ROM has " + std::to_string(found.rom_size) + "; nothing written")});
  }
  if (patch.unstable) found.warnings.push_back({Role::kPatch, "the patch calls itself unstable"});
  const std::uint64_t held = patch.output_size + whole.buffer.size();
  if (!Fits(budget, held)) return Fail(NotEnoughMemory(budget, held));
  result.size = patch.output_size;
  result.head = Buffer(static_cast<std::size_t>(patch.output_size));
  dps::Apply(patch, whole.bytes, result.head);
  const Bytes out(result.head.data(), result.head.size());
  found.changed =
      out.size() != whole.bytes.size() || !std::equal(out.begin(), out.end(), whole.bytes.begin());
  found.crc_after = Crc32(0, out);
  return built;
}

}  // namespace patcher::dps
