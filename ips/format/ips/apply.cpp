#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "ips/base/text.h"
#include "ips/engine/rom_reading.h"
#include "ips/format/crc32.h"
#include "ips/format/ips/ebp.h"
#include "ips/format/ips/ips.h"

namespace patcher::ips {
namespace {

// Past the ROM's end, the stretches of the result that records write, cut at the output
// size: only they are held in memory, so one record far out (an IPS32 offset near 4 GiB) does
// not make the run hold gigabytes of zeros. Stretches less than a chunk apart are joined.
std::vector<std::pair<std::uint64_t, std::uint64_t>> GrowthSpans(const Patch& patch,
                                                                 std::uint64_t rom_size,
                                                                 std::uint64_t out_size) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  if (patch.max_end <= rom_size) return spans;
  for (const Record& r : patch.records) {
    const std::uint64_t from = std::max<std::uint64_t>(r.offset, rom_size);
    const std::uint64_t to = std::min(r.end(), out_size);
    if (from < to) spans.emplace_back(from, to);
  }
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> joined;
  for (const auto& [from, to] : spans) {
    if (!joined.empty() && from <= joined.back().second + kChunk) {
      joined.back().second = std::max(joined.back().second, to);
    } else {
      joined.emplace_back(from, to);
    }
  }
  return joined;
}

// The ROM as far as the records reach, into the result's head, and the stretches records
// write past its end into pieces of their own, zeroed. The rest of the ROM is only read for
// its CRC32s here, and copied when the result is written, so memory stays small whatever the
// ROM's size.
Result<InMemoryResult, Problem> ReadRomForIps(const MemoryBudget& budget, const Patch& patch,
                                              fs::InputFile& rom, std::uint32_t& crc_before) {
  const std::uint64_t rom_size = rom.Size();
  InMemoryResult result;
  const std::uint64_t head = std::min(rom_size, patch.max_end);
  result.size = OutputSize(patch, rom_size);
  const auto spans = GrowthSpans(patch, rom_size, result.size);
  std::uint64_t held = head;
  for (const auto& [from, to] : spans) held += to - from;
  if (!Fits(budget, held)) return Fail(NotEnoughMemory(budget, held));
  result.head = Buffer(static_cast<std::size_t>(head));
  if (auto s = ReadRom(rom, result.head.data(), head, crc_before); !s) return s.failure();
  for (const auto& [from, to] : spans) {
    Piece piece{from, Buffer(static_cast<std::size_t>(to - from))};
    std::fill(piece.bytes.begin(), piece.bytes.end(), 0);
    result.growth.push_back(std::move(piece));
  }
  // The tail: what of it the result keeps, and then the rest. Only as large as the tail,
  // which is often a few bytes, and not zeroed: it is read into.
  Buffer buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, rom_size - head)));
  const std::uint64_t kept_end = std::max(head, std::min(rom_size, result.size));
  for (std::uint64_t pos = head; pos < rom_size;) {
    const std::uint64_t stop = pos < kept_end ? kept_end : rom_size;
    const std::size_t n = std::min<std::uint64_t>(kChunk, stop - pos);
    std::uint32_t crc = 0;
    if (auto s = ReadRom(rom, buffer.data(), n, crc); !s) return s.failure();
    crc_before = Crc32Combine(crc_before, crc, n);
    if (pos < kept_end) result.rom_tail_crc = Crc32Combine(result.rom_tail_crc, crc, n);
    pos += n;
  }
  result.rom_tail = kept_end - head;
  return result;
}

// A final size that destroys or invents data passes the format's rules, but the user must
// hear of it, and the window shows only the lines on standard error.
void WarnAboutFinalSize(const Patch& p, std::uint64_t rom_size, std::uint64_t out_size,
                        std::vector<Line>& warnings) {
  if (!p.final_size) return;
  const std::string where =
      "byte " + std::to_string(p.eof_pos + 3) + ": the final size " + std::to_string(*p.final_size);
  if (const std::uint64_t cut = BytesCutFromRecords(p)) {
    warnings.push_back({Role::kPatch, where + " cuts off " + Plural(cut, "byte", "bytes") +
                                          " that the patch's own records wrote"});
  }
  const std::uint64_t reached = std::max(rom_size, p.max_end);
  if (out_size > reached) {
    warnings.push_back({Role::kPatch, where + " adds " +
                                          Plural(out_size - reached, "zero byte", "zero bytes") +
                                          " past the ROM's end and past every record"});
  }
}

// An IPS patch with a JSON object after its end marker is an EBP patch: its title and author
// are shown, escaped, on the success line. An object that does not read is only warned of:
// the records are whole without it.
std::string EbpSummary(const Patch& patch, std::vector<Line>& warnings) {
  const Bytes json = patch.bytes.subspan(static_cast<std::size_t>(*patch.json_pos));
  const auto metadata = ebp::ReadMetadata(json, *patch.json_pos);
  if (!metadata) {
    warnings.push_back({Role::kPatch, "byte " + std::to_string(metadata.error().offset) + ": " +
                                          metadata.error().what + "; ignored"});
    return "EBP patch, ";
  }
  std::string summary = "EBP patch";
  if (!metadata->title.empty()) summary += " \"" + Shown(metadata->title) + "\"";
  if (!metadata->author.empty()) summary += " by \"" + Shown(metadata->author) + "\"";
  return summary + ", ";
}

}  // namespace

// The records, applied in the result's buffers. Its CRC32 is taken as it is written.
Result<Built, Problem> Home::Apply(const ApplyRequest&, const MemoryBudget& budget,
                                   const Patch& patch, const PatchSource& source,
                                   fs::InputFile& rom) {
  Built built;
  Findings& found = built.found;
  found.rom_size = rom.Size();
  auto read = ReadRomForIps(budget, patch, rom, found.crc_before);
  if (!read) return read.failure();
  built.result = std::move(*read);
  InMemoryResult& result = std::get<InMemoryResult>(built.result);
  found.changed = ApplyRecords(patch, 0, result.head);
  for (Piece& piece : result.growth) {
    found.changed = ApplyRecords(patch, piece.at, piece.bytes) || found.changed;
  }
  found.changed = found.changed || result.size != found.rom_size;
  WarnAboutFinalSize(patch, found.rom_size, result.size, found.warnings);

  const std::string records = Plural(patch.records.size(), "record", "records");
  found.summary = source.format == Format::kIps32 ? "IPS32 patch, " + records : records;
  if (patch.json_pos) found.summary = EbpSummary(patch, found.warnings) + records;
  const Buffer& head = result.head;
  if (found.rom_size >= 16 && head.size() >= 4 && std::memcmp(head.data(), "NES\x1A", 4) == 0) {
    found.notes += "; NES image with its 16-byte header (left as is)";
  }
  return built;
}

std::unique_ptr<rom::PatchWrites> Home::Writes(const Patch& patch) {
  return std::make_unique<ips::Writes>(patch);
}

}  // namespace patcher::ips
