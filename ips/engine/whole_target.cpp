#include "ips/engine/whole_target.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "ips/base/text.h"
#include "ips/engine/rom_reading.h"
#include "ips/format/crc32.h"
#include "ips/rom/rom.h"

namespace patcher {
namespace {

// The ROM compared with what the patch wants: its source, or its source behind a copier
// header, or else its target (already patched). The CRC32 decides, so a header is never
// assumed from the size alone. Returns what the patch expects and what the ROM has, if the ROM
// is not the patch's source.
std::optional<std::string> Recognise(Bytes rom, const TargetEnds& ends, Findings& found) {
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

// Damaged, unless the patch reads past the end of a ROM it was not made for.
Problem Refused(const FormatError& error) {
  if (error.kind != ErrorKind::kReadsPastRom) return DamagedPatch(error);
  return {Trouble::kWrongRom,
          {Role::kPatch,
           "byte " + std::to_string(error.offset) + ": " + error.what + "; nothing written"}};
}

}  // namespace

// The target built in memory, checked against the patch's own CRC32 of it unless the ROM was
// not the patch's source in the first place (and --force applied it anyway). A copier header
// stays in place in front of it.
Result<Built, Problem> BuildWholeTarget(const ApplyRequest& request, const MemoryBudget& budget,
                                        const WholeTarget& how, fs::InputFile& rom) {
  WholeRom whole;
  auto built = StartFromWholeRom(budget, rom, whole);
  if (!built) return built;
  Findings& found = built->found;
  InMemoryResult& result = std::get<InMemoryResult>(built->result);
  const TargetEnds& ends = how.ends;
  found.target_size = ends.target_size;
  found.target_crc = ends.target_crc;
  const std::optional<std::string> mismatch = Recognise(whole.bytes, ends, found);
  found.summary = how.summary;

  result.size = SaturatingAdd(found.header, ends.target_size);
  // A patch may claim a target larger than any memory; when its actions do not build it
  // either, it is invalid rather than too large. The ROM, read or mapped, is held too.
  const std::uint64_t held = SaturatingAdd(result.size, whole.buffer.size());
  const bool wrong_rom = mismatch && !request.force;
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
    // The target is not built, so what building checks is checked here, so that an invalid
    // patch is named as such whatever else is wrong.
    if (how.check_unbuilt) {
      if (auto checked = how.check_unbuilt(); !checked) return Fail(DamagedPatch(checked.error()));
    }
    if (wrong_rom) {
      return Fail(Problem{Trouble::kWrongRom, AnotherRom(*mismatch + "; nothing written")});
    }
    if (!found.already_patched && !fits) return Fail(NotEnoughMemory(budget, held));
    if (!found.already_patched) throw std::bad_alloc();
    KeepRomAsItIs(found, result);
    return built;
  }
  const Bytes body = whole.bytes.subspan(found.header);
  std::copy_n(whole.bytes.begin(), found.header, result.head.begin());
  const auto target =
      std::span<std::uint8_t>(result.head.data(), result.head.size()).subspan(found.header);
  if (auto made = how.build(body, target); !made) return Fail(Refused(made.error()));
  found.body_crc_before = found.header == 0 ? found.crc_before : Crc32(0, body);
  found.body_crc_after = Crc32(0, target);
  if (!mismatch && found.body_crc_after != ends.target_crc) {
    return Fail(Problem{Trouble::kDamagedPatch,
                        {Role::kPatch,
                         "the patch is broken: it was made for this ROM, but its result has the "
                         "CRC32 " +
                             CrcText(found.body_crc_after) + " where the patch promises " +
                             CrcText(ends.target_crc) + "; nothing written"}});
  }
  // Different CRC32s prove a change; equal ones almost always mean none, but only the bytes
  // can tell.
  found.changed = found.body_crc_after != found.body_crc_before || target.size() != body.size() ||
                  !std::equal(target.begin(), target.end(), body.begin());
  found.crc_after = found.header == 0
                        ? found.body_crc_after
                        : Crc32Combine(Crc32(0, Bytes(result.head.data(), found.header)),
                                       found.body_crc_after, ends.target_size);
  if (mismatch) found.warnings.push_back(AnotherRom(*mismatch + "; applied because of --force"));
  // The view of the ROM ends with `whole`, before anything is written: Windows cannot
  // replace a file that is mapped.
  return built;
}

}  // namespace patcher
