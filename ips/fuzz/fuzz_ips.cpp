// libFuzzer target over the IPS parser and both appliers.
// Input: two bytes that choose the ROM's size (times 37, so up to about 2.4 MiB, across the
// 1 MiB chunk borders of the streaming applier), then the patch itself.
// Checks: the parser never reads out of bounds; an accepted patch applies the same through
// the reference applier and the streaming one; the output has the announced size; CRC-32
// over chunks combines to the CRC-32 of the whole.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ips/crc32.h"
#include "ips/format.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t rom_size = (std::size_t{data[0]} << 8 | data[1]) * 37;
  const ips::Bytes patch_bytes(data + 2, size - 2);

  ips::Patch patch;
  const auto error = ips::Parse(patch_bytes, patch);
  (void)ips::DetectOtherFormat(patch_bytes);
  if (error) {
    Check(!error->what.empty());
    Check(error->offset <= patch_bytes.size());
    return 0;
  }
  const std::uint64_t out_size = ips::OutputSize(patch, rom_size);
  if (out_size > (std::uint64_t{3} << 20)) return 0;  // keep each run fast
  Check(ips::BytesCutFromRecords(patch) <= patch.max_end);

  std::vector<std::uint8_t> rom(rom_size);
  for (std::size_t i = 0; i < rom_size; ++i) rom[i] = static_cast<std::uint8_t>(i * 131 + 7);

  const std::vector<std::uint8_t> reference = ips::Apply(patch, rom);
  Check(reference.size() == out_size);

  // The streaming applier, chunk by chunk, with the CRC combined over the chunks.
  const ips::ChunkPlan plan(patch);
  std::vector<std::uint8_t> chunk;
  std::uint32_t crc = 0;
  for (std::uint64_t pos = 0; pos < out_size; pos += ips::ChunkPlan::kChunkSize) {
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(ips::ChunkPlan::kChunkSize, out_size - pos));
    chunk.assign(n, 0);
    if (pos < rom_size) {
      std::memcpy(chunk.data(), rom.data() + pos, std::min<std::uint64_t>(n, rom_size - pos));
    }
    if (!plan.Touches(pos)) {
      Check(std::memcmp(chunk.data(), reference.data() + pos, n) == 0);
    }
    plan.ApplyChunk(pos, chunk);
    Check(std::memcmp(chunk.data(), reference.data() + pos, n) == 0);
    const std::uint32_t c = ips::Crc32(0, chunk);
    crc = pos == 0 ? c : ips::Crc32Combine(crc, c, n);
  }
  Check(crc == ips::Crc32(0, reference));
  return 0;
}
