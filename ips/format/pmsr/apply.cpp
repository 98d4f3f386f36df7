#include "ips/base/text.h"
#include "ips/engine/rom_reading.h"
#include "ips/format/pmsr/pmsr.h"

namespace patcher::pmsr {

// The ROM is read and patched as for IPS, and then, before anything is written, compared with
// the one ROM the patch is for.
Result<Built, Problem> Home::Apply(const ApplyRequest& request, const MemoryBudget& budget,
                                   const Patch& patch, const PatchSource& source,
                                   fs::InputFile& rom) {
  auto built = ips::Home::Apply(request, budget, patch.records, source, rom);
  if (!built) return built;
  Findings& found = built->found;
  found.summary = "PMSR patch (a Star Rod mod), " + Plural(patch.chunks, "chunk", "chunks");
  if (found.rom_size != kRomSize || found.crc_before != kRomCrc) {
    // Another ROM that already holds every byte the mod writes is the game with the mod in it.
    if (!found.changed) {
      found.already_patched = true;
      found.target_size = found.rom_size;
      found.target_crc = found.crc_before;
      KeepRomAsItIs(found, std::get<InMemoryResult>(built->result));
      return built;
    }
    const std::string mismatch = "it expects Paper Mario (USA) as a big-endian .z64 file, " +
                                 SizeAndCrc(kRomSize, kRomCrc) + ", the ROM has " +
                                 SizeAndCrc(found.rom_size, found.crc_before);
    if (!request.force) {
      return Fail(Problem{Trouble::kWrongRom, AnotherRom(mismatch + "; nothing written")});
    }
    found.warnings.push_back(AnotherRom(mismatch + "; applied because of --force"));
  }
  return built;
}

}  // namespace patcher::pmsr
