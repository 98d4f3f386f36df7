#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "build_parts.h"
#include "ips/base/text.h"
#include "ips/command/report.h"
#include "ips/format/crc32.h"
#include "ips/rom/rom.h"

namespace patcher {
namespace {

// What a BPS or UPS patch expects and makes, the way this run applies it.
struct Ends {
  std::uint64_t source_size = 0, target_size = 0;
  std::uint32_t source_crc = 0, target_crc = 0;
};

Ends EndsOf(const PatchFile& patch, bool revert) {
  if (const auto* bps = std::get_if<bps::Patch>(&patch.parsed)) {
    return {bps->source_size, bps->target_size, bps->source_crc, bps->target_crc};
  }
  const auto& ups = std::get<ups::Patch>(patch.parsed);
  if (revert) return {ups.output_size, ups.input_size, ups.output_crc, ups.input_crc};
  return {ups.input_size, ups.output_size, ups.input_crc, ups.output_crc};
}

// The ROM compared with what the patch wants: its source, or its source behind a copier
// header, or else its target (already patched). The CRC32 decides, so a header is never
// assumed from the size alone. Returns what the patch expects and what the ROM has, if the ROM
// is not the patch's source.
std::optional<std::string> Recognise(Bytes rom, const Ends& ends, Findings& found) {
  const std::vector<std::size_t> headers = rom::HeaderCandidates(rom, rom.size());
  const auto body_crc = [&](std::size_t h) {
    return h == 0 ? found.crc_before : Crc32(0, rom.subspan(h));
  };
  for (bool want_source : {true, false}) {
    const std::uint64_t size = want_source ? ends.source_size : ends.target_size;
    const std::uint32_t crc = want_source ? ends.source_crc : ends.target_crc;
    for (std::size_t h : headers) {
      if (rom.size() - h == size && body_crc(h) == crc) {
        found.header = h;
        found.already_patched = !want_source;
        return std::nullopt;
      }
    }
  }
  return "it expects " + SizeAndCrc(ends.source_size, ends.source_crc) + ", the ROM has " +
         SizeAndCrc(rom.size(), found.crc_before);
}

}  // namespace

// The target built in memory, checked against the patch's own CRC32 of it unless the ROM was
// not the patch's source in the first place (and --force applied it anyway). A copier header
// stays in place in front of it.
Result<Built, ExitStatus> BuildDelta(const ApplyOptions& o, const MemoryBudget& budget,
                                     PatchFile& patch, fs::InputFile& rom) {
  Built built;
  Findings& found = built.found;
  InMemoryResult& result = std::get<InMemoryResult>(built.result);
  found.rom_size = rom.Size();
  WholeRom whole;
  if (auto s = ReadWholeRom(o, budget, rom, whole, found.crc_before); !s) return s.failure();
  const Ends ends = EndsOf(patch, o.revert);
  found.target_size = ends.target_size;
  found.target_crc = ends.target_crc;
  const std::optional<std::string> mismatch = Recognise(whole.bytes, ends, found);

  auto* const bps = std::get_if<bps::Patch>(&patch.parsed);
  if (bps) {
    found.summary = "BPS patch, ";  // the count follows once the actions are walked
  } else {
    const auto& ups = std::get<ups::Patch>(patch.parsed);
    found.summary = std::string(o.revert ? "UPS patch reverted, " : "UPS patch, ") +
                    Plural(ups.hunk_count, "hunk", "hunks");
  }

  result.size = SaturatingAdd(found.header, ends.target_size);
  // A patch may claim a target larger than any memory; when its actions do not build it
  // either, it is invalid rather than too large. The ROM, read or mapped, is held too.
  const std::uint64_t held = SaturatingAdd(result.size, whole.buffer.size());
  const bool wrong_rom = mismatch && !o.force;
  const bool fits = Fits(budget, held);
  bool allocated = false;
  if (!found.already_patched && !wrong_rom && fits) {
    try {
      result.head = Buffer(static_cast<std::size_t>(result.size));
      allocated = true;
    } catch (const std::bad_alloc&) {
    }
  }
  if (!allocated) {
    // The target is not built, so its actions are not walked on the way: a BPS patch's are
    // checked here, so that an invalid patch is named as such whatever else is wrong.
    if (bps) {
      if (auto checked = bps::Check(*bps); !checked) return InvalidPatch(o, checked.error());
      found.summary += Plural(bps->action_count, "action", "actions");
    }
    if (wrong_rom) {
      Err(MadeForAnotherRom(o.patch) + ": " + *mismatch + "; nothing written");
      return Fail(kExitWrongRom);
    }
    if (!found.already_patched && !fits) return NotEnoughMemory(o, budget, held);
    if (!found.already_patched) throw std::bad_alloc();
    KeepRomAsItIs(found, result);
    return built;
  }
  const Bytes body = whole.bytes.subspan(found.header);
  std::copy_n(whole.bytes.begin(), found.header, result.head.begin());
  const auto target =
      std::span<std::uint8_t>(result.head.data(), result.head.size()).subspan(found.header);
  if (bps) {
    if (auto applied = bps::CheckAndApply(*bps, body, target); !applied) {
      const FormatError& error = applied.error();
      if (error.kind != ErrorKind::kReadsPastRom) return InvalidPatch(o, error);
      Err(Shown(o.patch) + ": byte " + std::to_string(error.offset) + ": " + error.what +
          "; nothing written");
      return Fail(kExitWrongRom);
    }
    found.summary += Plural(bps->action_count, "action", "actions");
  } else {
    ups::Apply(std::get<ups::Patch>(patch.parsed), body, target);  // its size says which way
  }
  found.body_crc_before = found.header == 0 ? found.crc_before : Crc32(0, body);
  found.body_crc_after = Crc32(0, target);
  if (!mismatch && found.body_crc_after != ends.target_crc) {
    Err(Shown(o.patch) + ": the patch is broken: it was made for this ROM, but its result " +
        "has the CRC32 " + CrcText(found.body_crc_after) + " where the patch promises " +
        CrcText(ends.target_crc) + "; nothing written");
    return Fail(kExitInvalidPatch);
  }
  // Different CRC32s prove a change; equal ones almost always mean none, but only the bytes
  // can tell.
  found.changed = found.body_crc_after != found.body_crc_before || target.size() != body.size() ||
                  !std::equal(target.begin(), target.end(), body.begin());
  found.crc_after = found.header == 0
                        ? found.body_crc_after
                        : Crc32Combine(Crc32(0, Bytes(result.head.data(), found.header)),
                                       found.body_crc_after, ends.target_size);
  if (mismatch) {
    Warn(MadeForAnotherRom(o.patch) + ": " + *mismatch + "; applied because of --force");
  }
  // The view of the ROM ends with `whole`, before anything is written: Windows cannot
  // replace a file that is mapped.
  return built;
}

}  // namespace patcher
