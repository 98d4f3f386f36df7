#include <memory>
#include <optional>
#include <string>

#include "build_parts.h"
#include "ips/base/text.h"
#include "ips/command/report.h"
#include "ips/format/bdf.h"

namespace patcher {

// The whole ROM is mapped (or read), since the triples may read it anywhere, and the new file
// is handed to the Sink as it is decompressed: only the ROM, the patch and the decompressors
// are held, never the result.
Result<Built, ExitStatus> BuildBdf(const ApplyOptions& o, const MemoryBudget& budget,
                                   const bdf::Patch& patch, fs::InputFile& rom) {
  Built built;
  Findings& found = built.found;
  found.rom_size = rom.Size();
  found.changed = true;  // told once the result is written
  found.summary = "BDF patch";
  found.notes = "; the patch carries no checksums, so it checked nothing about the ROM";
  auto whole = std::make_shared<WholeRom>();
  if (auto s = ReadWholeRom(o, budget, rom, *whole, found.crc_before); !s) return s.failure();
  const std::uint32_t crc_before = found.crc_before;
  built.result = StreamedResult{[&o, &patch, whole, crc_before](
                                    Sink& sink, std::string&) -> Result<std::uint32_t, ExitStatus> {
    std::optional<ExitStatus> sink_failed;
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
    if (!applied) return InvalidPatch(o, applied.error());
    if (applied->outside_old > 0) {
      Warn(Shown(o.patch) + ": the patch adds " + Plural(applied->outside_old, "byte", "bytes") +
           " from outside the ROM, read as zeros: it may have been made from another ROM");
    }
    return crc_before;
  }};
  return built;
}

}  // namespace patcher
