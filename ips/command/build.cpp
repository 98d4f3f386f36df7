#include "ips/command/build.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "build_parts.h"
#include "ips/command/report.h"
#include "ips/format/crc32.h"

namespace patcher {

bool Fits(const MemoryBudget& budget, std::uint64_t n) {
  return SaturatingAdd(n, budget.patch) <= budget.limit &&
         n <= std::numeric_limits<std::size_t>::max();
}

Failure<ExitStatus> NotEnoughMemory(const ApplyOptions& o, const MemoryBudget& budget,
                                    std::uint64_t n) {
  const std::uint64_t needed = SaturatingAdd(n, budget.patch);
  Err(Shown(o.rom) + ": not enough memory to build the patched ROM: it needs " +
      (needed == ~std::uint64_t{0} ? std::string("more than 16 EiB") : MiB(needed)) +
      ", this machine can give " + MiB(budget.limit) + "; nothing was written");
  return Fail(kExitFileError);
}

Failure<ExitStatus> InvalidPatch(const ApplyOptions& o, const FormatError& error) {
  Err(Shown(o.patch) + ": byte " + std::to_string(error.offset) + ": " + error.what);
  return Fail(kExitInvalidPatch);
}

Step ReadRom(const ApplyOptions& o, fs::InputFile& rom, std::uint8_t* dst, std::uint64_t n,
             std::uint32_t& crc) {
  for (std::uint64_t done = 0; done < n;) {
    const std::size_t want = std::min<std::uint64_t>(kChunk, n - done);
    const auto read = rom.Read(dst + done, want);
    if (!read) return FileError(o.rom, "cannot read the ROM", read.error());
    const std::size_t got = *read;
    if (got != want) {
      Err(Shown(o.rom) + ": the ROM became shorter while it was read; nothing was written");
      return Fail(kExitFileError);
    }
    crc = Crc32(crc, Bytes(dst + done, got));
    done += got;
  }
  return {};
}

void KeepRomAsItIs(Findings& found, InMemoryResult& result) {
  result.head = Buffer();
  result.size = found.rom_size;
  result.rom_tail = found.rom_size;
  result.rom_tail_crc = found.crc_before;
  found.crc_after = found.crc_before;
}

Step ReadWholeRom(const ApplyOptions& o, const MemoryBudget& budget, fs::InputFile& rom,
                  WholeRom& whole, std::uint32_t& crc) {
  const std::uint64_t size = rom.Size();
  if (size > 0 && whole.view.Map(rom, size)) {
    whole.bytes = Bytes(whole.view.data(), whole.view.size());
    crc = Crc32(0, whole.bytes);
    return {};
  }
  if (!Fits(budget, size)) return NotEnoughMemory(o, budget, size);
  whole.buffer = Buffer(static_cast<std::size_t>(size));
  if (auto s = ReadRom(o, rom, whole.buffer.data(), size, crc); !s) return s;
  whole.bytes = Bytes(whole.buffer.data(), whole.buffer.size());
  return {};
}

Step CrcOfRom(const ApplyOptions& o, fs::InputFile& rom, std::uint64_t from, std::uint32_t& crc) {
  std::vector<std::uint8_t> chunk(kChunk);
  for (std::uint64_t pos = from; pos < rom.Size();) {
    const std::size_t want = std::min<std::uint64_t>(chunk.size(), rom.Size() - pos);
    const auto got = rom.ReadAt(pos, chunk.data(), want);
    if (!got) return FileError(o.rom, "cannot read the ROM", got.error());
    if (*got != want) {
      Err(Shown(o.rom) + ": the ROM became shorter while it was read; nothing was written");
      return Fail(kExitFileError);
    }
    crc = Crc32(crc, Bytes(chunk.data(), want));
    pos += want;
  }
  return {};
}

Result<Built, ExitStatus> Build(const ApplyOptions& o, const MemoryBudget& given, PatchFile& patch,
                                fs::InputFile& rom) {
  // The patch's tables of records are held through the run beside its bytes.
  const MemoryBudget budget{given.limit, SaturatingAdd(given.patch, TablesOf(patch.parsed))};
  if (const auto* ips = std::get_if<ips::Patch>(&patch.parsed)) {
    return BuildIps(o, budget, patch.format, *ips, rom);
  }
  if (std::holds_alternative<xdelta::Header>(patch.parsed)) return BuildXdelta(o, patch, rom);
  if (std::holds_alternative<ppf::Patch>(patch.parsed)) return BuildPpf(o, patch, rom);
  if (const auto* dps = std::get_if<dps::Patch>(&patch.parsed)) {
    return BuildDps(o, budget, *dps, rom);
  }
  if (const auto* pmsr = std::get_if<pmsr::Patch>(&patch.parsed)) {
    return BuildPmsr(o, budget, *pmsr, rom);
  }
  if (const auto* bdf = std::get_if<bdf::Patch>(&patch.parsed)) {
    return BuildBdf(o, budget, *bdf, rom);
  }
  if (const auto* aps = std::get_if<aps::Patch>(&patch.parsed)) {
    return BuildAps(o, budget, *aps, rom);
  }
  if (const auto* rup = std::get_if<rup::Patch>(&patch.parsed)) {
    return BuildRup(o, budget, *rup, rom);
  }
  return BuildDelta(o, budget, patch, rom);
}

}  // namespace patcher
