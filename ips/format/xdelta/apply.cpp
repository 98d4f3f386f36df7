#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "ips/base/text.h"
#include "ips/engine/rom_reading.h"
#include "ips/format/crc32.h"
#include "ips/format/xdelta/xdelta.h"
#include "ips/rom/rom.h"

namespace patcher::xdelta {
namespace {

// The memory each LZMA decoder of an xdelta patch may take: xdelta3 makes them with presets
// that need 10 MiB at most, so this is room to spare, and a patch that asks more is refused
// rather than let to take what the machine has.
constexpr std::uint64_t kLzmaMemoryLimit = std::uint64_t{256} << 20;

// VCDIFF's window indicator bit: the window copies from the source.
constexpr std::uint8_t kWindowFromSource = 0x01;

// How the patch's own names for its files read in messages: ` (made from "a.iso" into
// "b.iso")`, or nothing when the patch does not name them.
std::string NamesOf(const Header& header) {
  if (header.source_name.empty() && header.target_name.empty()) return "";
  return " (made from \"" + Shown(header.source_name) + "\" into \"" + Shown(header.target_name) +
         "\")";
}

// One way of reading the ROM as the patch's source: as it is, without a header in front of
// what the patch was made from, or turned to another N64 byte order (on the fly, as the
// decoder reads it). The result keeps the ROM's own layout: the header is put back in front,
// the bytes are turned back.
struct Layout {
  std::size_t header = 0;
  std::optional<rom::N64Order> have, want;  // both or neither

  // "as it is", "without its 512-byte copier header", "in big-endian (.z64) order".
  std::string Name() const {
    if (have) return std::string("in ") + rom::N64OrderName(*want) + " order";
    if (header == 0) return "as it is";
    return "without its " + std::to_string(header) + "-byte " +
           (header == 512 ? "copier" : "iNES") + " header";
  }
};

// The layouts the ROM may be read in, as it is first. An N64 image (told by its first bytes)
// is tried in the other two orders, .z64 first, where most patches are made; another ROM
// without each header it may carry. Only the patch's Adler-32s decide, so candidates are
// cheap; with --force they are not checked, and the ROM is read as it is.
Result<std::vector<Layout>, Problem> LayoutsOf(bool force, fs::InputFile& rom) {
  std::vector<Layout> layouts(1);
  if (force) return layouts;
  std::uint8_t first[4] = {};
  const auto got = rom.ReadAt(0, first, std::min<std::uint64_t>(sizeof first, rom.Size()));
  if (!got) return Fail(CannotReadRom(got.error()));
  const Bytes head(first, *got);
  if (const auto order = rom::DetectN64Order(head)) {
    // Turned four bytes at a time, as the decoder reads blocks of a whole number of them.
    if (rom.Size() % 4 != 0) return layouts;
    for (const rom::N64Order want :
         {rom::N64Order::kBigEndian, rom::N64Order::kByteSwapped, rom::N64Order::kLittleEndian}) {
      if (want != *order) layouts.push_back({0, order, want});
    }
    return layouts;
  }
  for (const std::size_t header : rom::HeaderCandidates(head, rom.Size())) {
    if (header != 0) layouts.push_back({header, std::nullopt, std::nullopt});
  }
  return layouts;
}

// What one decoding of the patch did.
struct Decoded {
  DecodeStats stats;
  std::uint32_t rom_crc = 0;  // of the ROM's bytes up to crc_done, read in order on the way
  std::uint64_t crc_done = 0;
};

// Why a decoding stopped: the decoder's error, or a problem of its own (the Sink's, the
// files', or a result that cannot be turned back).
struct Stopped {
  DecodeError error;
  std::optional<Problem> problem;
};

// A decoding stopped by a problem of its own.
Stopped StoppedBy(std::optional<Problem> problem) {
  Stopped stopped;
  stopped.problem = std::move(problem);
  return stopped;
}

// Decodes the patch with the ROM read in `layout`, into the Sink in the ROM's own layout. With
// no Sink, a trial: the decoding stops after the first window that copies from the ROM, and
// its target is dropped. Every window's Adler-32 is checked (unless --force).
Result<Decoded, Stopped> DecodeIn(bool force, const PatchSource& patch, fs::InputFile& rom,
                                  const Layout& layout, Sink* sink) {
  Decoded done;
  std::optional<Problem> problem;
  // The decoder hears only that a stream failed; the problem says why.
  const auto failed = [&](Problem why) {
    problem = std::move(why);
    return Fail(std::string());
  };
  Streams streams;

  // The patch from its start: the head ReadPatch read, then the rest of its file.
  const Bytes head = patch.head;
  std::uint64_t patch_read = 0;
  const std::uint64_t patch_size = std::max<std::uint64_t>(patch.file->Size(), 1);
  streams.read_patch = [&](std::uint8_t* buffer,
                           std::size_t n) -> Result<std::size_t, std::string> {
    // How far the decoding is: the share of the patch read.
    if (sink) {
      sink->Progress(static_cast<double>(std::min(patch_read, patch_size)) /
                     static_cast<double>(patch_size));
    }
    if (patch_read < head.size()) {
      const std::size_t part = std::min<std::uint64_t>(n, head.size() - patch_read);
      std::copy_n(head.begin() + static_cast<std::ptrdiff_t>(patch_read), part, buffer);
      patch_read += part;
      return part;
    }
    auto got = patch.file->ReadAt(patch_read, buffer, n);
    if (!got) {
      return failed({Trouble::kFile, {Role::kPatch, "cannot read the patch: " + got.error().text}});
    }
    patch_read += *got;
    return *got;
  };

  // The header in front, kept for the result and counted in the ROM's CRC32, which is taken
  // from the blocks the decoder reads while they come in order from the start (all of a ROM
  // up to 64 MiB comes in one), and from the rest at the end.
  std::vector<std::uint8_t> header(layout.header);
  if (!header.empty()) {
    const auto got = rom.ReadAt(0, header.data(), header.size());
    if (!got || *got != header.size()) {
      return Fail(StoppedBy(got ? RomBecameShorter() : CannotReadRom(got.error())));
    }
    done.rom_crc = Crc32(0, header);
    done.crc_done = header.size();
  }
  streams.source_size = rom.Size() - layout.header;
  streams.read_source = [&](std::uint64_t offset, std::uint8_t* buffer,
                            std::size_t n) -> Status<std::string> {
    const std::uint64_t at = layout.header + offset;
    auto got = rom.ReadAt(at, buffer, n);
    if (!got) return failed(CannotReadRom(got.error()));
    if (*got != n) return failed(RomBecameShorter());
    if (at == done.crc_done) {
      done.rom_crc = Crc32(done.rom_crc, Bytes(buffer, n));
      done.crc_done += n;
    }
    // Blocks start at multiples of their size, and the ROM's size is a multiple of 4.
    if (layout.have) rom::ConvertN64(std::span(buffer, n), *layout.have, *layout.want);
    return {};
  };

  // The target, each window once its Adler-32 is checked: behind the header, turned back to
  // the ROM's order a whole number of four bytes at a time.
  bool header_written = false;
  std::vector<std::uint8_t> turning;
  const auto put = [&](Bytes bytes) -> Status<std::string> {
    if (auto s = sink->Write(bytes); !s) return failed(s.error());
    return {};
  };
  const auto put_header = [&]() -> Status<std::string> {
    if (header_written) return {};
    header_written = true;
    return put(Bytes(header.data(), header.size()));
  };
  if (sink) {
    streams.write_target = [&](Bytes bytes) -> Status<std::string> {
      if (auto s = put_header(); !s) return s;
      if (!layout.have) return put(bytes);
      turning.insert(turning.end(), bytes.begin(), bytes.end());
      const std::size_t whole = turning.size() / 4 * 4;
      rom::ConvertN64(std::span(turning.data(), whole), *layout.want, *layout.have);
      if (auto s = put(Bytes(turning.data(), whole)); !s) return s;
      turning.erase(turning.begin(), turning.begin() + static_cast<std::ptrdiff_t>(whole));
      return {};
    };
  }

  const auto decoded = Decode(streams, {!force, kLzmaMemoryLimit, sink == nullptr});
  if (!decoded) return Fail(Stopped{decoded.error(), problem});
  done.stats = *decoded;
  if (!sink) return done;
  if (!turning.empty()) {
    // A few bytes at the end: a pair turns between .z64 and .v64, nothing else does.
    if (!rom::ConvertN64(turning, *layout.want, *layout.have)) {
      return Fail(StoppedBy(Problem{
          Trouble::kDamagedPatch,
          {Role::kPatch, "the result (" + std::to_string(decoded->target_size) +
                             " bytes) cannot be turned back to " + rom::N64OrderName(*layout.have) +
                             ": its size is not a multiple of 4; nothing written"}}));
    }
    if (auto s = put(turning); !s) return Fail(StoppedBy(problem));
  }
  if (auto s = put_header(); !s) return Fail(StoppedBy(problem));
  return done;
}

// Says why the decoding failed, plain words first, then where.
Problem Refuse(const Header& header, const DecodeError& error, const std::string& tried) {
  const std::string where = "byte " + std::to_string(error.patch_offset) + " (window " +
                            std::to_string(error.window) + "): " + error.what;
  switch (error.fault) {
    case DecodeFault::kDamaged:
      return {Trouble::kDamagedPatch,
              {Role::kPatch, "the patch is damaged or cut short: " + where + "; nothing written"}};
    case DecodeFault::kNoWindow:
      return {Trouble::kDamagedPatch,
              {Role::kPatch,
               "the patch is cut short or damaged (an interrupted download leaves such a file; "
               "download it again): it ends at byte " +
                   std::to_string(error.patch_offset) +
                   ", right after its header, before its first window; nothing written"}};
    case DecodeFault::kWrongSource:
      return {Trouble::kWrongRom,
              {Role::kPatch, std::string("this patch ") + kMadeForAnotherRom + NamesOf(header) +
                                 ", or the ROM is already patched, or the patch is damaged" +
                                 tried + "; " + where + "; nothing written"}};
    case DecodeFault::kMemory:
      return {
          Trouble::kFile,
          {Role::kPatch, "not enough memory to decode the patch: " + where + "; nothing written"}};
    case DecodeFault::kStream:
      break;
  }
  return {Trouble::kFile, {Role::kNone, error.what + "; nothing written"}};
}

// Decodes the patch into the Sink, with the ROM read in the first layout whose first window
// that copies from it passes its Adler-32 (a window that only adds new bytes passes in any),
// the ROM as it is first. Every later window must pass too before the run goes on to put the
// result in place. Gives the ROM's CRC32; `notes` says which layout was used.
Result<std::uint32_t, Problem> DecodeXdelta(bool force, const Header& header,
                                            const PatchSource& patch, fs::InputFile& rom,
                                            Sink& sink, Remarks& remarks) {
  const auto layouts = LayoutsOf(force, rom);
  if (!layouts) return layouts.failure();
  const auto tried = [&](std::size_t through) {
    if (through == 0) return std::string();
    std::string names = "; tried the ROM " + (*layouts)[0].Name();
    for (std::size_t i = 1; i <= through; ++i) {
      names += (i == through ? " and " : ", ") + (*layouts)[i].Name();
    }
    return names;
  };

  // Nothing reaches the Sink before the first window that copies from the ROM has passed, so
  // a layout that fails there is followed by the next into the same Sink. Only where windows
  // that add new bytes come first are the layouts tried before, by decoding up to that window.
  std::size_t first = 0, last = layouts->size() - 1;
  const Bytes head = patch.head;
  const bool adds_first =
      header.windows_begin < head.size() && !(head[header.windows_begin] & kWindowFromSource);
  // When no layout passes, what the ROM as it is failed on is told.
  std::optional<DecodeError> as_it_is;
  if (last > 0 && adds_first) {
    for (;; ++first) {
      auto trial = DecodeIn(force, patch, rom, (*layouts)[first], nullptr);
      if (trial) break;
      const Stopped& stopped = trial.error();
      if (stopped.problem) return Fail(*stopped.problem);
      // Another fault is the patch's own whatever the layout: the decoding below says it.
      if (stopped.error.fault != DecodeFault::kWrongSource) break;
      if (!as_it_is) as_it_is = stopped.error;
      if (first == last) return Fail(Refuse(header, *as_it_is, tried(first)));
    }
    last = first;
  }
  for (std::size_t i = first;; ++i) {
    const Layout& layout = (*layouts)[i];
    auto done = DecodeIn(force, patch, rom, layout, &sink);
    if (!done) {
      const Stopped& stopped = done.error();
      if (stopped.problem) return Fail(*stopped.problem);
      const bool at_first =
          stopped.error.fault == DecodeFault::kWrongSource && stopped.error.window == 0;
      if (at_first && !as_it_is) as_it_is = stopped.error;
      if (at_first && i < last) continue;
      return Fail(Refuse(header, at_first ? *as_it_is : stopped.error, tried(i)));
    }
    const DecodeStats& stats = done->stats;
    if (layout.have) {
      remarks.notes += std::string("; made for the ROM in ") + rom::N64OrderName(*layout.want) +
                       " order: read in that order, the result turned back to " +
                       rom::N64OrderName(*layout.have);
    } else if (layout.header != 0) {
      remarks.notes += "; made for the ROM " + layout.Name() + ", which is kept in place";
    }
    if (stats.checked_windows == 0) {
      remarks.warnings.push_back({Role::kPatch,
                                  "the patch carries no checksums (made with xdelta3 -n), so it "
                                  "checked nothing about the ROM"});
    } else if (force) {
      remarks.warnings.push_back(
          {Role::kPatch, "the windows' Adler-32 checksums were not checked (--force)"});
    }
    const std::uint64_t source_size = rom.Size() - layout.header;
    if (MayBeCutBetweenWindows(stats, source_size)) {
      remarks.warnings.push_back(
          {Role::kPatch,
           "the patch may be cut short (an interrupted download?): it ends on a "
           "full window of " +
               std::to_string(stats.last_window) + " bytes and makes " +
               std::to_string(stats.target_size) + " bytes from a ROM of " +
               std::to_string(source_size) + "; if the game does not work, download it again"});
    }
    std::uint32_t rom_crc = done->rom_crc;
    if (auto s = CrcOfRom(rom, done->crc_done, rom_crc); !s) return s.failure();
    return rom_crc;
  }
}

}  // namespace

Result<Built, Problem> Home::Apply(const ApplyRequest& request, const MemoryBudget&,
                                   const Patch& header, const PatchSource& source,
                                   fs::InputFile& rom) {
  Built built;
  Findings& found = built.found;
  found.rom_size = rom.Size();
  found.changed = true;  // told once the result is written, with the ROM's CRC32
  found.summary = "xdelta patch" + NamesOf(header);
  const bool force = request.force;
  built.result = StreamedResult{[force, &header, source, &rom](Sink& sink, Remarks& remarks) {
    return DecodeXdelta(force, header, source, rom, sink, remarks);
  }};
  return built;
}

}  // namespace patcher::xdelta
