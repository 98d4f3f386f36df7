#pragma once

// How the formats' builders read the ROM: in chunks, whole (mapped where the system allows),
// or only for its CRC32, each within what the run may hold in memory.
#include <cstddef>
#include <cstdint>

#include "ips/engine/build.h"

namespace patcher {

// What the ROM is read through.
constexpr std::size_t kChunk = std::size_t{1} << 20;

// Whether the run may hold `n` bytes of ROM and result in memory (beside the patch it holds
// already). Checked before each large allocation, so that a patch that asks for more than this
// machine has is refused with a message, never left to the system's out-of-memory killer.
bool Fits(const MemoryBudget& budget, std::uint64_t n);

// Building the result needs n bytes more than the machine gives.
Problem NotEnoughMemory(const MemoryBudget& budget, std::uint64_t n);

// The ROM could not be read, or became shorter while it was.
Problem CannotReadRom(const fs::Error& e);
Problem RomBecameShorter();

// Reads n bytes of the ROM at its current position into dst, and carries its CRC32 on over
// them: chunk by chunk, while each is still in the processor's cache.
Done ReadRom(fs::InputFile& rom, std::uint8_t* dst, std::uint64_t n, std::uint32_t& crc);

// The whole ROM, in a view of the system's cached pages where it allows, else read.
struct WholeRom {
  fs::FileView view;
  Buffer buffer;
  Bytes bytes;
};

// The result is the ROM as it is (already patched, or already the original): written (with -o)
// by copying it from the ROM.
void KeepRomAsItIs(Findings& found, InMemoryResult& result);

// Maps or reads the whole ROM from its start, and takes its CRC32.
Done ReadWholeRom(const MemoryBudget& budget, fs::InputFile& rom, WholeRom& whole,
                  std::uint32_t& crc);

// The start of a result built whole in memory from the whole ROM: the ROM mapped or read into
// `whole`, its size and CRC32 in the findings, the result in memory and empty.
Result<Built, Problem> StartFromWholeRom(const MemoryBudget& budget, fs::InputFile& rom,
                                         WholeRom& whole);

// The ROM's CRC32 for the report, carried on from byte `from` to the ROM's end, for a builder
// that reads only parts of the ROM.
Done CrcOfRom(fs::InputFile& rom, std::uint64_t from, std::uint32_t& crc);

}  // namespace patcher
