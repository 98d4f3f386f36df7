#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ips/base/text.h"
#include "ips/engine/rom_reading.h"
#include "ips/format/aps/aps.h"
#include "ips/format/crc32.h"
#include "ips/rom/rom.h"

namespace patcher::aps {
namespace {

std::string Hex8(std::uint64_t v) { return "0x" + Hex(v, 8); }
std::string Crc16Text(std::uint16_t v) { return "0x" + Hex(v, 4); }

// How the patch reads in the report: `APS patch (GBA), 3 blocks`, `APS patch (N64 "My hack"),
// 12 records`.
std::string SummaryOf(const Patch& patch) {
  if (patch.kind == Kind::kGba) {
    return "APS patch (GBA), " + Plural(patch.blocks.size(), "block", "blocks");
  }
  const std::string description = DescriptionOf(patch);
  return std::string("APS patch (N64") +
         (description.empty() ? "" : " \"" + Shown(description) + "\"") + "), " +
         Plural(patch.records.size(), "record", "records");
}

// f(i) for every i < n, the first half on another thread: the blocks' CRC-16s are most of a
// GBA run's time, and each block's is its own.
template <class F>
void OnTwoThreads(std::size_t n, const F& f) {
  const std::size_t mid = n / 2;
  std::jthread other([&] {
    for (std::size_t i = 0; i < mid; ++i) f(i);
  });
  for (std::size_t i = mid; i < n; ++i) f(i);
  other.join();
}

// The first GBA block whose CRC-16 over the ROM differs from the patch's, for the source (or
// the target), and what the ROM has there; nothing when every block matches.
struct BlockMismatch {
  const GbaBlock* block;
  std::uint16_t rom_crc;
  std::size_t count;  // how many blocks differ
};
std::optional<BlockMismatch> FirstMismatch(const Patch& patch, Bytes rom, bool target) {
  std::vector<std::uint16_t> crcs(patch.blocks.size());
  OnTwoThreads(crcs.size(),
               [&](std::size_t i) { crcs[i] = GbaBlockCrc16(rom, patch.blocks[i].offset); });
  std::optional<BlockMismatch> first;
  for (std::size_t i = 0; i < crcs.size(); ++i) {
    const GbaBlock& b = patch.blocks[i];
    if (crcs[i] == (target ? b.target_crc : b.source_crc)) continue;
    if (!first) first = BlockMismatch{&b, crcs[i], 0};
    ++first->count;
  }
  return first;
}

// Why the ROM is not the GBA patch's source: its size, or the first block that differs.
std::optional<std::string> GbaMismatch(const Patch& patch, Bytes rom) {
  if (rom.size() != patch.source_size) {
    return "it expects a ROM of " + std::to_string(patch.source_size) + " bytes, the ROM has " +
           std::to_string(rom.size());
  }
  const auto first = FirstMismatch(patch, rom, false);
  if (!first) return std::nullopt;
  return "the block at " + Hex8(first->block->offset) + " has the CRC-16 " +
         Crc16Text(first->rom_crc) + " where the patch expects " +
         Crc16Text(first->block->source_crc) + " (" + std::to_string(first->count) + " of " +
         Plural(patch.blocks.size(), "block", "blocks") + " differ)";
}

// Whether the ROM is an N64 image in the other of the two orders an N64 patch names (Z64,
// V64) than the patch's. A .n64 image is in neither, and is left to the header's fields.
bool InOtherOrder(const Patch& patch, Bytes rom) {
  const auto order = rom::DetectN64Order(rom);
  return patch.has_image && ((order == rom::N64Order::kBigEndian && patch.v64) ||
                             (order == rom::N64Order::kByteSwapped && !patch.v64));
}

// Why the ROM is not the N64 patch's source: its byte order, or its header's fields.
std::optional<std::string> N64Mismatch(const Patch& patch, Bytes rom) {
  if (!patch.has_image) return std::nullopt;
  const char* const want = patch.v64 ? "V64 (byte-swapped)" : "Z64";
  if (InOtherOrder(patch, rom)) {
    return std::string("the patch is for a ") + want + " image, the ROM is a " +
           (patch.v64 ? "Z64" : "V64 (byte-swapped)") + " image; convert its byte order first";
  }
  const std::optional<N64Id> id = IdOf(rom, patch.v64);
  if (!id) {
    return "the ROM has " + Plural(rom.size(), "byte", "bytes") +
           ", too few for the N64 header the patch checks";
  }
  if (*id == patch.id) return std::nullopt;
  const auto text = [](const N64Id& i) {
    std::string s = "cartridge id " + Quoted(Bytes(i.cart_id)) + ", country " +
                    Quoted(Bytes(&i.country, 1)) + ", CRC ";
    for (const std::uint8_t b : i.crc) s += Hex(b, 2);
    return s;
  };
  return "it expects " + text(patch.id) + " in the " + want + " header, the ROM has " + text(*id);
}

}  // namespace

// The result built in memory from the whole ROM: APS ROMs are at most 64 MiB.
Result<Built, Problem> Home::Apply(const ApplyRequest& request, const MemoryBudget& budget,
                                   const Patch& patch, const PatchSource&, fs::InputFile& rom) {
  WholeRom whole;
  auto built = StartFromWholeRom(budget, rom, whole);
  if (!built) return built;
  Findings& found = built->found;
  InMemoryResult& result = std::get<InMemoryResult>(built->result);
  const Bytes bytes = whole.bytes;
  found.summary = SummaryOf(patch);
  const bool gba = patch.kind == Kind::kGba;

  std::optional<std::string> mismatch = gba ? GbaMismatch(patch, bytes) : N64Mismatch(patch, bytes);
  const std::uint64_t size = gba ? patch.target_size : patch.output_size;
  // Already patched: the ROM is what the patch makes from its source (GBA: the target's size
  // and every block's target CRC-16; N64: every record's bytes in place at the output size).
  // N64 records may overlap, a later one over an earlier one, so only applying them all tells:
  // the result made for that is the one kept, when the ROM turns out not to be patched yet.
  bool already = false;
  if (gba) {
    already = mismatch && bytes.size() == patch.target_size && !FirstMismatch(patch, bytes, true);
  } else if (bytes.size() == patch.output_size) {
    result.head = Buffer(static_cast<std::size_t>(size));
    ApplyN64(patch, bytes, std::span<std::uint8_t>(result.head.data(), result.head.size()));
    already = std::equal(bytes.begin(), bytes.end(), result.head.data());
  }
  if (already) {
    found.already_patched = true;
    found.target_size = found.rom_size;
    found.target_crc = found.crc_before;
    KeepRomAsItIs(found, result);
    return built;
  }
  // The records name places in the patch's byte order: in an image of the other order they
  // would land in the wrong bytes, so --force does not apply them there.
  const bool other_order = !gba && InOtherOrder(patch, bytes);
  const auto refusal = [&](const std::string& what) {
    return other_order
               ? Line{Role::kPatch, "was made for the game in another byte order: " + what, " "}
               : AnotherRom(what);
  };
  if (mismatch && (!request.force || other_order)) {
    return Fail(Problem{Trouble::kWrongRom,
                        refusal(*mismatch + (request.force ? " (--force cannot change that)" : "") +
                                "; nothing written")});
  }

  const std::uint64_t held = SaturatingAdd(size, whole.buffer.size());
  if (!Fits(budget, held)) return Fail(NotEnoughMemory(budget, held));
  result.size = size;
  const bool built_already = !gba && bytes.size() == patch.output_size;
  if (!built_already) result.head = Buffer(static_cast<std::size_t>(size));
  const std::span<std::uint8_t> out(result.head.data(), result.head.size());
  if (gba) {
    ApplyGba(patch, bytes, out);
  } else if (!built_already) {
    ApplyN64(patch, bytes, out);
  }
  // Each block's target CRC-16 over what this ROM gives: a patch made for this ROM whose blocks
  // do not make what it promises is broken. A block inside the target is read where it was just
  // built; one reaching past the target's end is built again whole, as the maker saw it.
  if (gba && !mismatch) {
    std::vector<std::uint16_t> crcs(patch.blocks.size());
    OnTwoThreads(crcs.size(), [&](std::size_t i) {
      const GbaBlock& b = patch.blocks[i];
      if (std::uint64_t{b.offset} + kGbaBlockSize <= out.size()) {
        crcs[i] = Crc16(Bytes(out).subspan(b.offset, kGbaBlockSize));
      } else {
        auto block = GbaBlockOf(bytes, b.offset);
        for (std::size_t k = 0; k < block.size(); ++k) block[k] ^= b.xor_bytes[k];
        crcs[i] = Crc16(block);
      }
    });
    for (std::size_t i = 0; i < crcs.size(); ++i) {
      const GbaBlock& b = patch.blocks[i];
      const std::uint16_t crc = crcs[i];
      if (crc != b.target_crc) {
        return Fail(Problem{
            Trouble::kDamagedPatch,
            {Role::kPatch, "byte " + std::to_string(b.at) +
                               ": the patch is broken: it was made for this ROM, but its block "
                               "at " +
                               Hex8(b.offset) + " makes the CRC-16 " + Crc16Text(crc) +
                               " where it promises " + Crc16Text(b.target_crc) +
                               "; nothing written"}});
      }
    }
  }
  found.target_size = size;
  found.target_crc = Crc32(0, out);
  found.crc_after = found.target_crc;
  found.changed = out.size() != bytes.size() || !std::equal(out.begin(), out.end(), bytes.begin());
  if (mismatch) found.warnings.push_back(refusal(*mismatch + "; applied because of --force"));
  return built;
}

std::unique_ptr<rom::PatchWrites> Home::Writes(const Patch& patch) {
  if (patch.kind == Kind::kN64 && !patch.has_image) return std::make_unique<aps::Writes>(patch);
  return nullptr;
}

}  // namespace patcher::aps
