#include "ips/engine/rom_reading.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "ips/base/text.h"
#include "ips/format/crc32.h"

namespace patcher {

bool Fits(const MemoryBudget& budget, std::uint64_t n) {
  return SaturatingAdd(n, budget.patch) <= budget.limit &&
         n <= std::numeric_limits<std::size_t>::max();
}

Problem NotEnoughMemory(const MemoryBudget& budget, std::uint64_t n) {
  const std::uint64_t needed = SaturatingAdd(n, budget.patch);
  return {Trouble::kFile,
          {Role::kRom,
           "not enough memory to build the patched ROM: it needs " +
               (needed == ~std::uint64_t{0} ? std::string("more than 16 EiB") : MiB(needed)) +
               ", this machine can give " + MiB(budget.limit) + "; nothing was written"}};
}

Problem CannotReadRom(const fs::Error& e) {
  return {Trouble::kFile, {Role::kRom, "cannot read the ROM: " + e.text}};
}

Problem RomBecameShorter() {
  return {Trouble::kFile,
          {Role::kRom, "the ROM became shorter while it was read; nothing was written"}};
}

Done ReadRom(fs::InputFile& rom, std::uint8_t* dst, std::uint64_t n, std::uint32_t& crc) {
  for (std::uint64_t done = 0; done < n;) {
    const std::size_t want = std::min<std::uint64_t>(kChunk, n - done);
    const auto read = rom.Read(dst + done, want);
    if (!read) return Fail(CannotReadRom(read.error()));
    const std::size_t got = *read;
    if (got != want) return Fail(RomBecameShorter());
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

Done ReadWholeRom(const MemoryBudget& budget, fs::InputFile& rom, WholeRom& whole,
                  std::uint32_t& crc) {
  const std::uint64_t size = rom.Size();
  if (size > 0 && whole.view.Map(rom, size)) {
    whole.bytes = Bytes(whole.view.data(), whole.view.size());
    crc = Crc32(0, whole.bytes);
    return {};
  }
  if (!Fits(budget, size)) return Fail(NotEnoughMemory(budget, size));
  whole.buffer = Buffer(static_cast<std::size_t>(size));
  if (auto s = ReadRom(rom, whole.buffer.data(), size, crc); !s) return s;
  whole.bytes = Bytes(whole.buffer.data(), whole.buffer.size());
  return {};
}

Result<Built, Problem> StartFromWholeRom(const MemoryBudget& budget, fs::InputFile& rom,
                                         WholeRom& whole) {
  Built built;
  built.found.rom_size = rom.Size();
  if (auto s = ReadWholeRom(budget, rom, whole, built.found.crc_before); !s) return s.failure();
  return built;
}

Done CrcOfRom(fs::InputFile& rom, std::uint64_t from, std::uint32_t& crc) {
  std::vector<std::uint8_t> chunk(kChunk);
  for (std::uint64_t pos = from; pos < rom.Size();) {
    const std::size_t want = std::min<std::uint64_t>(chunk.size(), rom.Size() - pos);
    const auto got = rom.ReadAt(pos, chunk.data(), want);
    if (!got) return Fail(CannotReadRom(got.error()));
    if (*got != want) return Fail(RomBecameShorter());
    crc = Crc32(crc, Bytes(chunk.data(), want));
    pos += want;
  }
  return {};
}

}  // namespace patcher
