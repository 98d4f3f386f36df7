#include "ips/command/build.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "ips/base/text.h"
#include "ips/command/report.h"
#include "ips/format/crc32.h"

namespace patcher {
namespace {

// What the ROM is read through.
constexpr std::size_t kChunk = std::size_t{1} << 20;

// Whether the run may hold `n` bytes of ROM and result in memory (beside the patch it holds
// already). Checked before each large allocation, so that a patch that asks for more than this
// machine has is refused with a message, never left to the system's out-of-memory killer.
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

// Reads n bytes of the ROM at its current position into dst, and carries its CRC32 on over
// them: chunk by chunk, while each is still in the processor's cache.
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

// ---- IPS and IPS32: the records applied over the ROM in place ----

// Past the ROM's end, the stretches of the result that records write, cut at the output
// size: only they are held in memory, so one record far out (an IPS32 offset near 4 GiB) does
// not make the run hold gigabytes of zeros. Stretches less than a chunk apart are joined.
std::vector<std::pair<std::uint64_t, std::uint64_t>> GrowthSpans(const ips::Patch& patch,
                                                                 std::uint64_t rom_size,
                                                                 std::uint64_t out_size) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  if (patch.max_end <= rom_size) return spans;
  for (const ips::Record& r : patch.records) {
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
Result<InMemoryResult, ExitStatus> ReadRomForIps(const ApplyOptions& o, const MemoryBudget& budget,
                                                 const ips::Patch& patch, fs::InputFile& rom,
                                                 std::uint32_t& crc_before) {
  const std::uint64_t rom_size = rom.Size();
  InMemoryResult result;
  const std::uint64_t head = std::min(rom_size, patch.max_end);
  result.size = ips::OutputSize(patch, rom_size);
  const auto spans = GrowthSpans(patch, rom_size, result.size);
  std::uint64_t held = head;
  for (const auto& [from, to] : spans) held += to - from;
  if (!Fits(budget, held)) return NotEnoughMemory(o, budget, held);
  result.head = Buffer(static_cast<std::size_t>(head));
  if (auto s = ReadRom(o, rom, result.head.data(), head, crc_before); !s) return s.failure();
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
    if (auto s = ReadRom(o, rom, buffer.data(), n, crc); !s) return s.failure();
    crc_before = Crc32Combine(crc_before, crc, n);
    if (pos < kept_end) result.rom_tail_crc = Crc32Combine(result.rom_tail_crc, crc, n);
    pos += n;
  }
  result.rom_tail = kept_end - head;
  return result;
}

// A final size that destroys or invents data passes the format's rules, but the user must
// hear of it, and the window shows only the lines on standard error.
void WarnAboutFinalSize(const ApplyOptions& o, const ips::Patch& p, std::uint64_t rom_size,
                        std::uint64_t out_size) {
  if (!p.final_size) return;
  const std::string where = Shown(o.patch) + ": byte " + std::to_string(p.eof_pos + 3) +
                            ": the final size " + std::to_string(*p.final_size);
  if (const std::uint64_t cut = ips::BytesCutFromRecords(p)) {
    Warn(where + " cuts off " + Plural(cut, "byte", "bytes") +
         " that the patch's own records wrote");
  }
  if (out_size == 0 && rom_size > 0) Warn(where + " leaves the file empty");
  const std::uint64_t reached = std::max(rom_size, p.max_end);
  if (out_size > reached) {
    Warn(where + " adds " + Plural(out_size - reached, "zero byte", "zero bytes") +
         " past the ROM's end and past every record");
  }
}

// The records, applied in the result's buffers. Its CRC32 is taken as it is written.
Result<Built, ExitStatus> BuildIps(const ApplyOptions& o, const MemoryBudget& budget, Format format,
                                   const ips::Patch& patch, fs::InputFile& rom) {
  Built built;
  Findings& found = built.found;
  found.rom_size = rom.Size();
  auto read = ReadRomForIps(o, budget, patch, rom, found.crc_before);
  if (!read) return read.failure();
  built.result = std::move(*read);
  InMemoryResult& result = std::get<InMemoryResult>(built.result);
  found.changed = ips::ApplyRecords(patch, 0, result.head);
  for (Piece& piece : result.growth) {
    found.changed = ips::ApplyRecords(patch, piece.at, piece.bytes) || found.changed;
  }
  found.changed = found.changed || result.size != found.rom_size;
  WarnAboutFinalSize(o, patch, found.rom_size, result.size);

  const std::string records = Plural(patch.records.size(), "record", "records");
  found.summary = format == Format::kIps32 ? "IPS32 patch, " + records : records;
  const Buffer& head = result.head;
  if (found.rom_size >= 16 && head.size() >= 4 && std::memcmp(head.data(), "NES\x1A", 4) == 0) {
    found.notes += "; NES image with its 16-byte header (left as is)";
  } else if (found.rom_size > 512 && found.rom_size % 1024 == 512) {
    found.notes += "; looks like an SNES image with a 512-byte copier header (left as is)";
  }
  if (patch.json_pos) found.notes += "; metadata after the end marker ignored";
  return built;
}

// ---- BPS and UPS: the target built whole from the ROM ----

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

// The whole ROM, in a view of the system's cached pages where it allows, else read.
struct WholeRom {
  fs::FileView view;
  Buffer buffer;
  Bytes bytes;
};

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

// The ROM compared with what the patch wants: its source, or its source behind a copier
// header, or else its target (already patched). The CRC32 decides, so a header is never
// assumed from the size alone. Returns why the ROM is not the patch's source, if it is not.
std::optional<std::string> Recognise(Bytes rom, const Ends& ends, Findings& found) {
  std::vector<std::size_t> headers = {0};
  if (rom.size() >= 512) headers.push_back(512);
  if (rom.size() >= 16 && std::memcmp(rom.data(), "NES\x1A", 4) == 0) headers.push_back(16);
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
  return "the patch is for another ROM: it expects " +
         SizeAndCrc(ends.source_size, ends.source_crc) + ", the ROM has " +
         SizeAndCrc(rom.size(), found.crc_before);
}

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
      Err(Shown(o.patch) + ": " + *mismatch + "; nothing written");
      return Fail(kExitWrongRom);
    }
    if (!found.already_patched && !fits) return NotEnoughMemory(o, budget, held);
    if (!found.already_patched) throw std::bad_alloc();
    // The result is the ROM as it is: written (with -o) by copying it from the ROM.
    result.size = found.rom_size;
    result.rom_tail = found.rom_size;
    result.rom_tail_crc = found.crc_before;
    found.crc_after = found.crc_before;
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
  if (mismatch) Warn(Shown(o.patch) + ": " + *mismatch + "; applied because of --force");
  // The view of the ROM ends with `whole`, before anything is written: Windows cannot
  // replace a file that is mapped.
  return built;
}

// ---- xdelta: the target decoded as it is written ----

// The memory each LZMA decoder of an xdelta patch may take: xdelta3 makes them with presets
// that need 10 MiB at most, so this is room to spare, and a patch that asks more is refused
// rather than let to take what the machine has.
constexpr std::uint64_t kLzmaMemoryLimit = std::uint64_t{256} << 20;

// How the patch's own names for its files read in messages: ` (made from "a.iso" into
// "b.iso")`, or nothing when the patch does not name them.
std::string NamesOf(const xdelta::Header& header) {
  if (header.source_name.empty() && header.target_name.empty()) return "";
  return " (made from \"" + Shown(header.source_name) + "\" into \"" + Shown(header.target_name) +
         "\")";
}

// The ROM's CRC32 for the report, carried on from byte `from` to the ROM's end: the decoder
// reads only the parts of the ROM that its windows copy from.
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

// Decodes the patch into the Sink: the rest of the patch read from its file, the ROM read
// where the windows copy from it. Every window's Adler-32 is checked (unless --force) before
// the run goes on to put the result in place. Gives the ROM's CRC32.
Result<std::uint32_t, ExitStatus> DecodeXdelta(const ApplyOptions& o, PatchFile& patch,
                                               fs::InputFile& rom, Sink& sink) {
  const auto& header = std::get<xdelta::Header>(patch.parsed);
  // A failure of the Sink is reported by the Sink; the decoder is only told to stop.
  std::optional<ExitStatus> sink_failed;
  xdelta::Streams streams;
  const Bytes head(patch.bytes.data(), patch.bytes.size());
  std::size_t head_left = head.size();
  // How far the decoding is: the share of the patch read.
  ProgressLine line("patching");
  std::uint64_t patch_read = 0;
  const std::uint64_t patch_size = std::max<std::uint64_t>(patch.file->Size(), 1);
  streams.read_patch = [&](std::uint8_t* buffer,
                           std::size_t n) -> Result<std::size_t, std::string> {
    line(static_cast<double>(std::min(patch_read, patch_size)) / static_cast<double>(patch_size));
    if (head_left > 0) {  // what ReadPatch read already comes first
      const std::size_t part = std::min(n, head_left);
      std::copy_n(head.end() - static_cast<std::ptrdiff_t>(head_left), part, buffer);
      head_left -= part;
      patch_read += part;
      return part;
    }
    auto got = patch.file->Read(buffer, n);
    if (!got) return Fail(Shown(o.patch) + ": cannot read the patch: " + got.error().text);
    patch_read += *got;
    return *got;
  };
  streams.source_size = rom.Size();
  // The ROM's CRC32 is taken from the blocks the decoder reads while they come in order from
  // the start (all of a ROM up to 64 MiB comes in one), and from the rest at the end.
  std::uint32_t rom_crc = 0;
  std::uint64_t crc_done = 0;
  streams.read_source = [&](std::uint64_t offset, std::uint8_t* buffer,
                            std::size_t n) -> Status<std::string> {
    auto got = rom.ReadAt(offset, buffer, n);
    if (!got) return Fail(Shown(o.rom) + ": cannot read the ROM: " + got.error().text);
    if (*got != n) return Fail(Shown(o.rom) + ": the ROM became shorter while it was read");
    if (offset == crc_done) {
      rom_crc = Crc32(rom_crc, Bytes(buffer, n));
      crc_done += n;
    }
    return {};
  };
  streams.write_target = [&](Bytes bytes) -> Status<std::string> {
    if (auto s = sink.Write(bytes); !s) {
      sink_failed = s.error();
      return Fail(std::string());
    }
    return {};
  };
  const auto decoded = xdelta::Decode(streams, {!o.force, kLzmaMemoryLimit});
  if (!decoded) {
    const xdelta::DecodeError& error = decoded.error();
    if (sink_failed) return Fail(*sink_failed);
    const std::string where = Shown(o.patch) + ": byte " + std::to_string(error.patch_offset) +
                              " (window " + std::to_string(error.window) + "): ";
    switch (error.fault) {
      case xdelta::DecodeFault::kDamaged:
        Err(where + error.what + "; nothing written");
        return Fail(kExitInvalidPatch);
      case xdelta::DecodeFault::kWrongSource:
        Err(where + error.what + ": the patch is for another ROM" + NamesOf(header) +
            ", or the ROM is already patched, or the patch is damaged; nothing written");
        return Fail(kExitWrongRom);
      case xdelta::DecodeFault::kMemory:
        Err(where + "not enough memory to decode it (" + error.what + "); nothing written");
        return Fail(kExitFileError);
      case xdelta::DecodeFault::kStream:
        Err(error.what + "; nothing written");
        return Fail(kExitFileError);
    }
  }
  if (decoded->windows > 0 && decoded->checked_windows == 0) {
    Warn(Shown(o.patch) + ": the patch carries no checksums (made with xdelta3 -n), so it " +
         "checked nothing about the ROM");
  } else if (o.force && decoded->windows > 0) {
    Warn(Shown(o.patch) + ": the windows' Adler-32 checksums were not checked (--force)");
  }
  if (auto s = CrcOfRom(o, rom, crc_done, rom_crc); !s) return s.failure();
  return rom_crc;
}

Result<Built, ExitStatus> BuildXdelta(const ApplyOptions& o, PatchFile& patch, fs::InputFile& rom) {
  Built built;
  Findings& found = built.found;
  found.rom_size = rom.Size();
  found.changed = true;  // told once the result is written, with the ROM's CRC32
  found.summary = "xdelta patch" + NamesOf(std::get<xdelta::Header>(patch.parsed));
  built.result =
      StreamedResult{[&o, &patch, &rom](Sink& sink) { return DecodeXdelta(o, patch, rom, sink); }};
  return built;
}

}  // namespace

Result<Built, ExitStatus> Build(const ApplyOptions& o, const MemoryBudget& budget, PatchFile& patch,
                                fs::InputFile& rom) {
  if (const auto* ips = std::get_if<ips::Patch>(&patch.parsed)) {
    return BuildIps(o, budget, patch.format, *ips, rom);
  }
  if (std::holds_alternative<xdelta::Header>(patch.parsed)) return BuildXdelta(o, patch, rom);
  return BuildDelta(o, budget, patch, rom);
}

}  // namespace patcher
