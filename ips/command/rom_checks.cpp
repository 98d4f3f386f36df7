#include "rom_checks.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "ips/base/text.h"
#include "ips/format/crc32.h"
#include "ips/host/host.h"

namespace patcher {

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;

// The CRC32 of the ROM's bytes from `from` to `to`, or nothing when they cannot be read.
std::optional<std::uint32_t> CrcOfPart(fs::InputFile& rom, std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint8_t> chunk(kChunk);
  std::uint32_t crc = 0;
  for (std::uint64_t pos = from; pos < to;) {
    const std::size_t want = std::min<std::uint64_t>(chunk.size(), to - pos);
    const auto got = rom.ReadAt(pos, chunk.data(), want);
    if (!got || *got != want) return std::nullopt;
    crc = Crc32(crc, Bytes(chunk.data(), want));
    pos += want;
  }
  return crc;
}

// The byte every byte of the ROM from `from` on is, when all are the same 0x00 or 0xFF.
std::optional<std::uint8_t> PaddingOf(fs::InputFile& rom, std::uint64_t from) {
  std::vector<std::uint8_t> chunk(kChunk);
  std::optional<std::uint8_t> pad;
  for (std::uint64_t pos = from; pos < rom.Size();) {
    const std::size_t want = std::min<std::uint64_t>(chunk.size(), rom.Size() - pos);
    const auto got = rom.ReadAt(pos, chunk.data(), want);
    if (!got || *got != want) return std::nullopt;
    const auto here = rom::PaddingFrom(Bytes(chunk.data(), want), 0);
    if (!here || (pad && *pad != *here)) return std::nullopt;
    pad = here;
    pos += want;
  }
  return pad;
}

}  // namespace

std::optional<WantedRom> WantedRomOf(const AnyPatch& patch, bool revert) {
  if (const auto* bps = std::get_if<bps::Patch>(&patch)) {
    return WantedRom{bps->source_size, bps->source_crc};
  }
  if (const auto* ups = std::get_if<ups::Patch>(&patch)) {
    return revert ? WantedRom{ups->output_size, ups->output_crc}
                  : WantedRom{ups->input_size, ups->input_crc};
  }
  if (std::holds_alternative<pmsr::Patch>(patch)) {
    return WantedRom{pmsr::kRomSize, pmsr::kRomCrc};
  }
  return std::nullopt;
}

Result<dat::DatIndex, std::string> LoadDatabases(const std::vector<std::string>& given) {
  std::vector<std::string> warnings;
  auto index = dat::LoadDats(given, DatFolder(), warnings);
  for (const std::string& w : warnings) Warn(w);
  return index;
}

std::string DatFolder() {
  return dat::DefaultDatFolder(host::kWindows ? dat::Platform::kWindows : dat::Platform::kPosix,
                               [](const char* name) { return host::Environment(name); });
}

std::string NamesIn(const dat::DatIndex& index, std::uint64_t size, std::uint32_t crc) {
  std::string names;
  for (const dat::DatRom* entry : index.Find(size, crc)) {
    names += (names.empty() ? "\"" : " or \"") + Shown(entry->game) + "\" (" + Shown(entry->name) +
             " in " + Shown(entry->dat) + ")";
  }
  return names;
}

std::string NamesOfWanted(const dat::DatIndex& index, std::uint64_t size, std::uint32_t crc) {
  if (std::string names = NamesIn(index, size, crc); !names.empty()) return names;
  constexpr std::uint64_t kCopier = 512;
  if (size % 1024 != kCopier) return "";
  const std::uint64_t rest = size - kCopier;
  // The CRC32 of the whole is the header's carried over the rest, joined with the rest's own:
  // for each header guessed, the rest's own CRC32 follows from the whole's.
  std::uint8_t header[kCopier] = {};
  for (const std::uint64_t blocks : {std::uint64_t{0}, rest / 8192}) {
    header[0] = static_cast<std::uint8_t>(blocks);
    header[1] = static_cast<std::uint8_t>(blocks >> 8);
    for (const bool marked : {false, true}) {
      header[8] = marked ? 0xAA : 0;
      header[9] = marked ? 0xBB : 0;
      header[10] = marked ? 0x04 : 0;
      for (int flags = 0; flags < 256; ++flags) {
        header[2] = static_cast<std::uint8_t>(flags);
        const std::uint32_t rest_crc = crc ^ Crc32Combine(Crc32(0, Bytes(header)), 0, rest);
        if (std::string names = NamesIn(index, rest, rest_crc); !names.empty()) {
          return names + " with a 512-byte copier header in front";
        }
      }
    }
  }
  return "";
}

std::string NamesOfRom(const dat::DatIndex& index, fs::InputFile& rom) {
  const std::uint64_t size = rom.Size();
  if (const auto crc = CrcOfPart(rom, 0, size)) {
    if (std::string names = NamesIn(index, size, *crc); !names.empty()) return names;
  }
  std::uint8_t head[4] = {};
  const auto got = rom.ReadAt(0, head, sizeof head);
  if (!got) return "";
  for (const std::size_t header : rom::HeaderCandidates(Bytes(head, *got), size)) {
    if (header == 0 || header >= size) continue;
    if (const auto crc = CrcOfPart(rom, header, size)) {
      if (std::string names = NamesIn(index, size - header, *crc); !names.empty()) {
        return names + " without its " + std::to_string(header) + "-byte header";
      }
    }
  }
  return "";
}

namespace {

// Which ROM the user has and which the patch wants, where the DATs list them.
void NameFromDats(const ApplyOptions& o, const std::optional<WantedRom>& wanted,
                  fs::InputFile& rom) {
  auto index = LoadDatabases(o.dats);
  if (!index) {
    Warn(index.error() + "; ROMs not looked up");
    return;
  }
  if (index->empty()) return;
  const std::string have = NamesOfRom(*index, rom);
  const std::string want = wanted ? NamesOfWanted(*index, wanted->size, wanted->crc) : "";
  if (have.empty() && want.empty()) {
    Err(Shown(o.rom) + ": neither it nor the ROM the patch wants is in the DATs");
    return;
  }
  Err(Shown(o.rom) + ": it is " + (have.empty() ? "not in the DATs" : have) +
      (wanted
           ? "; the patch wants " +
                 (want.empty() ? SizeAndCrc(wanted->size, wanted->crc) + ", not in the DATs" : want)
           : ""));
}

}  // namespace

void ExplainWrongRom(const ApplyOptions& o, const AnyPatch& patch, fs::InputFile& rom) {
  const auto wanted = WantedRomOf(patch, o.revert);
  NameFromDats(o, wanted, rom);
  if (!wanted || rom.Size() <= wanted->size) return;
  const auto pad = PaddingOf(rom, wanted->size);
  if (!pad || CrcOfPart(rom, 0, wanted->size) != wanted->crc) return;
  Err(Shown(o.rom) + ": its first " + std::to_string(wanted->size) +
      " bytes are the ROM the patch is for (CRC32 " + CrcText(wanted->crc) + "), and the " +
      std::to_string(rom.Size() - wanted->size) + " bytes after them are all 0x" + Hex(*pad, 2) +
      ": padding past the ROM's real size (an overdump). Patch a copy cut to " +
      std::to_string(wanted->size) + " bytes; Ips does not cut a file on a guess");
}

namespace {

std::optional<Reorder> FindN64Order(const AnyPatch& patch, bool revert, fs::InputFile& rom,
                                    std::uint64_t memory_budget) {
  const auto wanted = WantedRomOf(patch, revert);
  if (!wanted || rom.Size() != wanted->size || rom.Size() > memory_budget ||
      rom.Size() > std::numeric_limits<std::size_t>::max()) {
    return std::nullopt;
  }
  std::uint8_t head[4];
  const auto got = rom.ReadAt(0, head, sizeof head);
  if (!got || *got != sizeof head) return std::nullopt;
  const auto have = rom::DetectN64Order(Bytes(head, sizeof head));
  if (!have) return std::nullopt;
  // Most N64 ROMs given are the one the patch names, in its order: that is told from the
  // mapped file, without a copy that would cost more than the rest of the run.
  fs::FileView view;
  std::vector<std::uint8_t> copy;
  Bytes bytes;
  if (view.Map(rom, rom.Size())) {
    bytes = Bytes(view.data(), view.size());
  } else {
    copy.resize(static_cast<std::size_t>(rom.Size()));
    const auto read = rom.ReadAt(0, copy.data(), copy.size());
    if (!read || *read != copy.size()) return std::nullopt;
    bytes = Bytes(copy);
  }
  if (Crc32(0, bytes) == wanted->crc) return std::nullopt;
  for (const auto want :
       {rom::N64Order::kBigEndian, rom::N64Order::kByteSwapped, rom::N64Order::kLittleEndian}) {
    if (want == *have) continue;
    std::vector<std::uint8_t> turned(bytes.begin(), bytes.end());
    if (rom::ConvertN64(turned, *have, want) && Crc32(0, turned) == wanted->crc) {
      return Reorder{*have, want};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Reorder> N64OrderFor(const AnyPatch& patch, bool revert, fs::InputFile& rom,
                                   std::uint64_t memory_budget) {
  auto found = FindN64Order(patch, revert, rom, memory_budget);
  // The builders read the ROM from its start.
  if (!rom.Rewind()) return std::nullopt;
  return found;
}

}  // namespace patcher
