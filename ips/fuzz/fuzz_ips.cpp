// libFuzzer target over the parsers and appliers of every format Ips reads.
// Input: two bytes that choose the ROM's size (times 37, so up to about 2.4 MiB), then the
// patch itself. A BPS or UPS patch gets its own CRC32 set right first, or nearly every input
// would stop at that check.
// Checks: no parser reads out of bounds or accepts what its applier cannot apply; an IPS patch
// applies the same through the reference applier and the in-place one; every output has the
// size the patch announces; a BPS patch applied to a source of its declared size never fails;
// a PPF patch applies the same window by window as whole, and its undo data, where it held,
// gives the image back.
// an N64 APS patch's result reads as already patched; a RUP entry reverted and applied again
// gives the same result; the table CRC-16 agrees with the bit-by-bit one; what --info says of
// a patch is read without fault, and of a patch the format's own check takes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ips/format/aps/aps.h"
#include "ips/format/bdf/bdf.h"
#include "ips/format/bps/bps.h"
#include "ips/format/crc32.h"
#include "ips/format/describe.h"
#include "ips/format/dps/dps.h"
#include "ips/format/ips/ips.h"
#include "ips/format/patch.h"
#include "ips/format/pmsr/pmsr.h"
#include "ips/format/ppf/ppf.h"
#include "ips/format/registry.h"
#include "ips/format/rup/rup.h"
#include "ips/format/ups/ups.h"
#include "ips/format/xdelta/xdelta.h"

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

void CheckError(const patcher::FormatError& error, patcher::Bytes patch) {
  Check(!error.what.empty());
  Check(error.offset <= patch.size());
}

// IPS records (also PMSR's chunks, read as records): the in-place applier agrees with the
// reference one.
void FuzzRecords(const patcher::ips::Patch& patch, std::size_t rom_size) {
  namespace ips = patcher::ips;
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

void FuzzIps(patcher::Bytes patch_bytes, std::size_t rom_size) {
  const auto parsed = patcher::ips::Parse(patch_bytes);
  if (!parsed) return CheckError(parsed.error(), patch_bytes);
  FuzzRecords(*parsed, rom_size);
}

void FuzzPmsr(patcher::Bytes patch_bytes, std::size_t rom_size) {
  const auto parsed = patcher::pmsr::Parse(patch_bytes);
  if (!parsed) return CheckError(parsed.error(), patch_bytes);
  for (const patcher::ips::Record& r : parsed->records.records) {
    Check(r.data_pos + std::uint64_t{r.length} <= patch_bytes.size());
  }
  FuzzRecords(parsed->records, rom_size);
}

void FuzzBps(patcher::Bytes patch_bytes, std::size_t rom_size) {
  namespace bps = patcher::bps;
  const auto parsed = bps::Parse(patch_bytes);
  // The header alone, then the actions checked while the target is built: the same verdict.
  auto fused = bps::ParseHeader(patch_bytes);
  if (fused && fused->target_size <= kMaxOutput && fused->source_size <= kMaxOutput) {
    std::vector<std::uint8_t> built(fused->target_size);
    const auto fused_built = bps::CheckAndApply(*fused, Rom(fused->source_size), built);
    Check(fused_built.ok() == parsed.ok());
    if (!parsed) {
      Check(fused_built.error().kind == parsed.error().kind &&
            fused_built.error().offset == parsed.error().offset);
    }
  }
  if (!parsed) return CheckError(parsed.error(), patch_bytes);
  const bps::Patch& patch = *parsed;
  if (patch.target_size > kMaxOutput || patch.source_size > kMaxOutput) return;
  const auto target = bps::Apply(patch, Rom(patch.source_size));
  Check(target.ok());
  Check(target->size() == patch.target_size);
  // Another ROM, as with --force: it may only fail for reading past that ROM.
  if (auto forced = bps::Apply(patch, Rom(rom_size)); !forced) {
    Check(forced.error().kind == patcher::ErrorKind::kReadsPastRom);
  }
}

void FuzzUps(patcher::Bytes patch_bytes, std::size_t rom_size) {
  const auto parsed = patcher::ups::Parse(patch_bytes);
  if (!parsed) return CheckError(parsed.error(), patch_bytes);
  const patcher::ups::Patch& patch = *parsed;
  if (patch.input_size > kMaxOutput || patch.output_size > kMaxOutput) return;
  const std::vector<std::uint8_t> rom = Rom(rom_size);
  Check(patcher::ups::Apply(patch, rom, false).size() == patch.output_size);
  Check(patcher::ups::Apply(patch, rom, true).size() == patch.input_size);
}

// xdelta: the header, then the windows decoded by xdelta3's library against the ROM, fed in
// small pieces so that every state of its stream sees the end of its input.
void FuzzXdelta(const std::vector<std::uint8_t>& patch, std::size_t rom_size) {
  const auto header = patcher::xdelta::ParseHeader(patch);
  if (!header) return;
  const std::vector<std::uint8_t> rom = Rom(rom_size);
  std::size_t read = 0;
  std::uint64_t written = 0;
  patcher::xdelta::Streams streams;
  streams.read_patch = [&](std::uint8_t* buffer,
                           std::size_t n) -> patcher::Result<std::size_t, std::string> {
    const std::size_t part = std::min<std::size_t>({n, patch.size() - read, 7});
    std::copy_n(patch.data() + read, part, buffer);
    read += part;
    return part;
  };
  streams.source_size = rom.size();
  streams.read_source = [&](std::uint64_t offset, std::uint8_t* buffer,
                            std::size_t n) -> patcher::Status<std::string> {
    Check(offset <= rom.size() && n <= rom.size() - offset);
    std::copy_n(rom.data() + offset, n, buffer);
    return {};
  };
  streams.write_target = [&](patcher::Bytes bytes) -> patcher::Status<std::string> {
    written += bytes.size();
    return {};
  };
  const auto decoded = patcher::xdelta::Decode(streams, {true, std::uint64_t{64} << 20, false});
  if (decoded) Check(decoded->target_size == written);
}

// A DPS patch: every record lies within the patch, the declared ROM and the result, and the
// result is whole (the sanitizers watch the copies).
void FuzzDps(patcher::Bytes patch_bytes) {
  namespace dps = patcher::dps;
  const auto parsed = dps::Parse(patch_bytes);
  if (!parsed) return CheckError(parsed.error(), patch_bytes);
  if (parsed->output_size > kMaxOutput || parsed->original_size > kMaxOutput) return;
  const std::vector<std::uint8_t> rom = Rom(parsed->original_size);
  std::vector<std::uint8_t> out(parsed->output_size);
  dps::Apply(*parsed, rom, out);
}

// A BDF patch: its new file has exactly the size the header gives, and the triples never
// read the old file outside its bounds (the sanitizers watch that).
void FuzzBdf(patcher::Bytes patch_bytes, std::size_t rom_size) {
  namespace bdf = patcher::bdf;
  const auto parsed = bdf::Parse(patch_bytes);
  if (!parsed) return CheckError(parsed.error(), patch_bytes);
  if (parsed->new_size > kMaxOutput) return;
  const std::vector<std::uint8_t> rom = Rom(rom_size);
  std::uint64_t written = 0;
  const auto applied = bdf::Apply(*parsed, rom, [&](patcher::Bytes bytes) {
    written += bytes.size();
    return true;
  });
  if (!applied) return CheckError(applied.error(), patch_bytes);
  Check(written == parsed->new_size);
  Check(bdf::Check(patch_bytes).ok());
}

// PPF: the records applied in windows of a size the input chooses give the whole image's
// result and name the same first mismatch; where the undo data held throughout, reverting
// the result gives the image back.
void FuzzPpf(patcher::Bytes patch_bytes, std::size_t rom_size) {
  namespace ppf = patcher::ppf;
  const auto parsed = ppf::Parse(patch_bytes);
  if (!parsed) return CheckError(parsed.error(), patch_bytes);
  const ppf::Patch& patch = *parsed;
  for (const ppf::Record& r : patch.records) {
    Check(r.length > 0 && r.length <= 255);
    Check(r.data_pos + (r.is_run ? 1u : (patch.undo ? 2u : 1u) * r.length) <= patch_bytes.size());
  }
  if (patch.max_end > kMaxOutput) return;
  const std::vector<std::uint8_t> rom = Rom(std::max<std::uint64_t>(rom_size, patch.max_end));
  std::optional<ppf::Mismatch> whole;
  const std::vector<std::uint8_t> result = ppf::Apply(patch, rom, false, &whole);
  Check(result.size() == rom.size());
  const std::uint64_t window = rom_size % 4099 + 1;
  ppf::Cursor cursor(patch);
  std::vector<std::uint32_t> which;
  std::vector<std::uint8_t> windowed = rom;
  std::optional<ppf::Mismatch> first;
  for (std::uint64_t pos = 0; pos < windowed.size(); pos += window) {
    const std::uint64_t n = std::min<std::uint64_t>(window, windowed.size() - pos);
    cursor.Touching(pos, pos + n, which);
    const auto found = ppf::ApplyWindow(patch, which, false, pos,
                                        std::span<std::uint8_t>(windowed.data() + pos, n));
    if (found && (!first || ppf::Before(*found, *first, false))) first = found;
  }
  Check(windowed == result);
  Check(first.has_value() == whole.has_value());
  if (first) Check(first->record == whole->record && first->offset == whole->offset);
  if (patch.undo && !whole) {
    std::optional<ppf::Mismatch> back;
    Check(ppf::Apply(patch, result, true, &back) == rom);
    Check(!back);
  }
}

// CRC-16 one bit at a time, straight from the polynomial: what the table method must give.
std::uint16_t Crc16Bitwise(patcher::Bytes data) {
  std::uint16_t crc = 0xFFFF;
  for (const std::uint8_t b : data) {
    crc ^= static_cast<std::uint16_t>(b << 8);
    for (int k = 0; k < 8; ++k)
      crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// An APS patch of either kind: every block and record lies within the patch and the files
// it names (the sanitizers watch the copies); the N64 result is one the patch calls applied.
void FuzzAps(patcher::Bytes patch_bytes, std::size_t rom_size) {
  namespace aps = patcher::aps;
  // Odd lengths and starts, so that the table method's tail and head are both reached.
  patcher::Bytes some = patch_bytes.subspan(std::min<std::size_t>(patch_bytes.size(), 3));
  some = some.first(std::min<std::size_t>(some.size(), 4099));
  Check(aps::Crc16(some) == Crc16Bitwise(some));
  const auto parsed = aps::Parse(patch_bytes);
  if (!parsed) return CheckError(parsed.error(), patch_bytes);
  const aps::Patch& patch = *parsed;
  const std::vector<std::uint8_t> rom = Rom(rom_size);
  if (patch.kind == aps::Kind::kGba) {
    Check(patch_bytes.size() == aps::kGbaHeaderSize + patch.blocks.size() * aps::kGbaRecordSize);
    for (const aps::GbaBlock& b : patch.blocks) {
      Check(b.xor_bytes.size() == aps::kGbaBlockSize);
      Check(b.offset < std::max(patch.source_size, patch.target_size));
    }
    if (patch.target_size > kMaxOutput || patch.source_size > kMaxOutput) return;
    std::vector<std::uint8_t> out(patch.target_size);
    aps::ApplyGba(patch, Rom(patch.source_size), out);
    aps::ApplyGba(patch, rom, out);  // another ROM, as with --force
    return;
  }
  for (const aps::N64Record& r : patch.records) {
    Check(r.length > 0 && std::uint64_t{r.offset} + r.length <= patch.output_size);
    Check(r.data.size() == r.length || r.data.size() == 1);
  }
  (void)aps::IdOf(rom, patch.v64);
  (void)aps::DescriptionOf(patch);
  if (patch.output_size > kMaxOutput) return;
  std::vector<std::uint8_t> out(patch.output_size);
  aps::ApplyN64(patch, rom, out);
  Check(aps::N64AlreadyApplied(patch, out));
}

// A RUP patch: each entry applied to a source of its size, and to the fuzzer's ROM, stays
// within both files; reverting its result and applying again gives that result back.
void FuzzRup(patcher::Bytes patch_bytes, std::size_t rom_size) {
  namespace rup = patcher::rup;
  const auto parsed = rup::Parse(patch_bytes);
  if (!parsed) return CheckError(parsed.error(), patch_bytes);
  Check(!parsed->entries.empty());
  for (const patcher::Bytes field : parsed->fields) (void)rup::Text(field);
  const std::vector<std::uint8_t> rom = Rom(rom_size);
  for (const rup::Entry& e : parsed->entries) {
    (void)rup::RomTypeName(e.rom_type);
    const std::uint64_t shared = std::min(e.source_size, e.target_size);
    Check(e.overflow.size() == std::max(e.source_size, e.target_size) - shared);
    for (const rup::Record& r : e.records) Check(r.offset + r.xor_bytes.size() <= shared);
    if (e.source_size > kMaxOutput || e.target_size > kMaxOutput) continue;
    std::vector<std::uint8_t> target(e.target_size), source(e.source_size), again(e.target_size);
    rup::Apply(e, Rom(e.source_size), target, false);
    rup::Apply(e, target, source, true);
    rup::Apply(e, source, again, false);
    Check(again == target);
    rup::Apply(e, rom, target, false);  // another ROM, as with --force
    rup::Apply(e, rom, source, true);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t rom_size = (std::size_t{data[0]} << 8 | data[1]) * 37;
  std::vector<std::uint8_t> patch(data + 2, data + size);
  (void)patcher::DetectOtherFormat(patch);
  const std::optional<patcher::Format> format = patcher::DetectFormat(patch);
  if ((format == patcher::Format::kBps || format == patcher::Format::kUps) && patch.size() >= 16) {
    const std::uint32_t crc = patcher::Crc32(0, patcher::Bytes(patch).first(patch.size() - 4));
    for (int i = 0; i < 4; ++i)
      patch[patch.size() - 4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  }
  if (!format) FuzzDps(patch);
  // --info reads every patch whole with its format's own reading: it must describe what the
  // format's check takes, and refuse the rest with an error rather than a fault. (A streamed
  // format's check reads only its header; the windows are judged as they are decoded.)
  const patcher::Format described = format.value_or(patcher::Format::kDps);
  const patcher::FormatEntry& entry = patcher::EntryOf(described);
  const auto info = patcher::Describe(described, patch);
  if (!entry.streamed && entry.check(patch)) Check(static_cast<bool>(info));
  switch (format.value_or(patcher::Format::kIps)) {
    case patcher::Format::kIps:
    case patcher::Format::kIps32:
      FuzzIps(patch, rom_size);
      break;
    case patcher::Format::kBps:
      FuzzBps(patch, rom_size);
      break;
    case patcher::Format::kUps:
      FuzzUps(patch, rom_size);
      break;
    case patcher::Format::kXdelta:
      FuzzXdelta(patch, rom_size);
      break;
    case patcher::Format::kBdf:
      FuzzBdf(patch, rom_size);
      break;
    case patcher::Format::kPmsr:
      FuzzPmsr(patch, rom_size);
      break;
    case patcher::Format::kAps:
      FuzzAps(patch, rom_size);
      break;
    case patcher::Format::kRup:
      FuzzRup(patch, rom_size);
      break;
    case patcher::Format::kDps:  // told by its name only: tried below on every patch
      break;
    case patcher::Format::kPpf:
      FuzzPpf(patch, rom_size);
      break;
  }
  return 0;
}
