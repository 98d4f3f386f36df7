// libFuzzer target over the parsers and appliers of every format Ips reads.
// Input: two bytes that choose the ROM's size (times 37, so up to about 2.4 MiB), then the
// patch itself. A BPS or UPS patch gets its own CRC32 set right first, or nearly every input
// would stop at that check.
// Checks: no parser reads out of bounds or accepts what its applier cannot apply; an IPS patch
// applies the same through the reference applier and the in-place one; every output has the
// size the patch announces; a BPS patch applied to a source of its declared size never fails.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "ips/bps.h"
#include "ips/crc32.h"
#include "ips/format.h"
#include "ips/ups.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr std::uint64_t kMaxOutput = std::uint64_t{3} << 20;  // keeps each run fast

std::vector<std::uint8_t> Rom(std::uint64_t size) {
  std::vector<std::uint8_t> rom(size);
  for (std::size_t i = 0; i < size; ++i) rom[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return rom;
}

void CheckError(const ips::FormatError& error, ips::Bytes patch) {
  Check(!error.what.empty());
  Check(error.offset <= patch.size());
}

void FuzzIps(ips::Bytes patch_bytes, std::size_t rom_size) {
  ips::Patch patch;
  if (auto error = ips::Parse(patch_bytes, patch)) return CheckError(*error, patch_bytes);
  const std::uint64_t out_size = ips::OutputSize(patch, rom_size);
  if (out_size > kMaxOutput || patch.max_end > kMaxOutput) return;
  Check(ips::BytesCutFromRecords(patch) <= patch.max_end);
  const std::vector<std::uint8_t> rom = Rom(rom_size);
  const std::vector<std::uint8_t> reference = ips::Apply(patch, rom);
  Check(reference.size() == out_size);
  std::vector<std::uint8_t> in_place = rom;
  if (in_place.size() < patch.max_end) in_place.resize(patch.max_end, 0);
  ips::ApplyRecords(patch, 0, in_place);
  in_place.resize(out_size, 0);
  Check(in_place == reference);
}

void FuzzBps(ips::Bytes patch_bytes, std::size_t rom_size) {
  ips::bps::Patch patch;
  const std::optional<ips::FormatError> error = ips::bps::Parse(patch_bytes, patch);
  // The header alone, then the actions checked while the target is built: the same verdict.
  ips::bps::Patch fused;
  if (!ips::bps::ParseHeader(patch_bytes, fused) && fused.target_size <= kMaxOutput &&
      fused.source_size <= kMaxOutput) {
    std::vector<std::uint8_t> built(fused.target_size);
    const auto fused_error = ips::bps::CheckAndApply(fused, Rom(fused.source_size), built);
    Check(fused_error.has_value() == error.has_value());
    if (error) Check(fused_error->kind == error->kind && fused_error->offset == error->offset);
  }
  if (error) return CheckError(*error, patch_bytes);
  if (patch.target_size > kMaxOutput || patch.source_size > kMaxOutput) return;
  std::vector<std::uint8_t> target;
  Check(!ips::bps::Apply(patch, Rom(patch.source_size), target).has_value());
  Check(target.size() == patch.target_size);
  // Another ROM, as with --force: it may only fail for reading past that ROM.
  if (auto error = ips::bps::Apply(patch, Rom(rom_size), target)) {
    Check(error->kind == ips::ErrorKind::kReadsPastRom);
  }
}

void FuzzUps(ips::Bytes patch_bytes, std::size_t rom_size) {
  ips::ups::Patch patch;
  if (auto error = ips::ups::Parse(patch_bytes, patch)) return CheckError(*error, patch_bytes);
  if (patch.input_size > kMaxOutput || patch.output_size > kMaxOutput) return;
  const std::vector<std::uint8_t> rom = Rom(rom_size);
  Check(ips::ups::Apply(patch, rom, false).size() == patch.output_size);
  Check(ips::ups::Apply(patch, rom, true).size() == patch.input_size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t rom_size = (std::size_t{data[0]} << 8 | data[1]) * 37;
  std::vector<std::uint8_t> patch(data + 2, data + size);
  (void)ips::DetectOtherFormat(patch);
  const std::optional<ips::Format> format = ips::DetectFormat(patch);
  if ((format == ips::Format::kBps || format == ips::Format::kUps) && patch.size() >= 16) {
    const std::uint32_t crc = ips::Crc32(0, ips::Bytes(patch).first(patch.size() - 4));
    for (int i = 0; i < 4; ++i)
      patch[patch.size() - 4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  }
  switch (format.value_or(ips::Format::kIps)) {
    case ips::Format::kIps:
    case ips::Format::kIps32:
      FuzzIps(patch, rom_size);
      break;
    case ips::Format::kBps:
      FuzzBps(patch, rom_size);
      break;
    case ips::Format::kUps:
      FuzzUps(patch, rom_size);
      break;
  }
  return 0;
}
