#include <memory>
#include <optional>
#include <string>

#include "ips/base/text.h"
#include "ips/engine/rom_reading.h"
#include "ips/format/bdf/bdf.h"

namespace patcher::bdf {

// The whole ROM is mapped (or read), since the triples may read it anywhere, and the new file
// is handed to the Sink as it is decompressed: only the ROM, the patch and the decompressors
// are held, never the result.
Result<Built, Problem> Home::Apply(const ApplyRequest&, const MemoryBudget& budget,
                                   const Patch& patch, const PatchSource&, fs::InputFile& rom) {
  Built built;
  Findings& found = built.found;
  found.rom_size = rom.Size();
  found.changed = true;  // told once the result is written
  found.summary = "BDF patch";
  found.notes = "; the patch carries no checksums, so it checked nothing about the ROM";
  auto whole = std::make_shared<WholeRom>();
  if (auto s = ReadWholeRom(budget, rom, *whole, found.crc_before); !s) return s.failure();
  const std::uint32_t crc_before = found.crc_before;
  built.result = StreamedResult{
      [&patch, whole, crc_before](Sink& sink, Remarks& remarks) -> Result<std::uint32_t, Problem> {
        std::optional<Problem> sink_failed;
        const auto applied = bdf::Apply(patch, whole->bytes, [&](Bytes bytes) {
          if (auto s = sink.Write(bytes); !s) {
            sink_failed = s.error();
            return false;
          }
          return true;
        });
        // Windows cannot replace a file that is mapped: the view ends before the commit.
        whole->view.Unmap();
        if (sink_failed) return Fail(*sink_failed);
        if (!applied) return Fail(DamagedPatch(applied.error()));
        if (applied->outside_old > 0) {
          remarks.warnings.push_back(
              {Role::kPatch, "the patch adds " + Plural(applied->outside_old, "byte", "bytes") +
                                 " from outside the ROM, read as zeros: it may have been made from "
                                 "another ROM"});
        }
        return crc_before;
      }};
  return built;
}

}  // namespace patcher::bdf
