#include "rom_checks.h"

#include <algorithm>
#include <array>
#include <compare>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "ips/base/text.h"
#include "ips/digest/digest.h"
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
  const std::vector<Passage> passages = PassagesOf(patch, revert);
  if (passages.size() != 1) return std::nullopt;
  const FileFacts& from = passages[0].from;
  if (!from.size || !from.crc32) return std::nullopt;
  return WantedRom{*from.size, *from.crc32, passages[0].behind_header};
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

// The order an N64 image is in and the one in which it has the wanted size and CRC32, when
// that is another; the image is read whole once.
std::optional<Reorder> FindN64Order(const WantedRom& wanted, fs::InputFile& rom,
                                    std::uint64_t memory_budget) {
  if (rom.Size() != wanted.size || rom.Size() > memory_budget ||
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
  if (Crc32(0, bytes) == wanted.crc) return std::nullopt;
  for (const auto want :
       {rom::N64Order::kBigEndian, rom::N64Order::kByteSwapped, rom::N64Order::kLittleEndian}) {
    if (want == *have) continue;
    std::vector<std::uint8_t> turned(bytes.begin(), bytes.end());
    if (rom::ConvertN64(turned, *have, want) && Crc32(0, turned) == wanted.crc) {
      return Reorder{*have, want};
    }
  }
  return std::nullopt;
}

// Whether the backup beside the ROM (another file than the ROM) is the ROM the patch wants:
// as it is (""), behind a copier or iNES header the patch leaves in place (BPS, UPS), or in
// another N64 byte order the run turns it from: how, in words, or nothing.
std::optional<std::string> BackupMatches(const WantedRom& wanted, const std::string& path,
                                         const fs::InputFile& rom, std::uint64_t memory_budget) {
  fs::InputFile bak;
  if (!bak.Open(path) || bak.Id() == rom.Id()) return std::nullopt;
  const std::uint64_t size = bak.Size();
  if (size == wanted.size && CrcOfPart(bak, 0, size) == wanted.crc) return "";
  if (wanted.behind_header) {
    std::uint8_t head[4] = {};
    const auto got = bak.ReadAt(0, head, sizeof head);
    if (!got) return std::nullopt;
    for (const std::size_t header : rom::HeaderCandidates(Bytes(head, *got), size)) {
      if (header == 0 || header >= size || size - header != wanted.size) continue;
      if (CrcOfPart(bak, header, size) == wanted.crc) {
        return " behind its " + std::to_string(header) +
               "-byte header, which Ips leaves in place by itself";
      }
    }
  }
  if (const auto turn = FindN64Order(wanted, bak, memory_budget)) {
    return std::string(" in another byte order (") + rom::N64OrderName(turn->have) +
           "), which Ips turns by itself";
  }
  return std::nullopt;
}

// A file name as it goes into a command line to copy: quoted when it holds a space.
std::string Argument(const std::string& name) {
  const std::string shown = Shown(name);
  return shown.find(' ') == std::string::npos ? shown : "\"" + shown + "\"";
}

// A name for the copy to patch, beside the ROM: "NEW" with the ROM's extension ("NEW.sfc").
std::string NewName(const std::string& rom) {
  const std::size_t slash = rom.find_last_of("/\\");
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = rom.rfind('.');
  const bool has_ext = dot != std::string::npos && dot > start;
  return rom.substr(0, start) + "NEW" + (has_ext ? rom.substr(dot) : std::string());
}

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

void ExplainWrongRom(const ApplyOptions& o, const AnyPatch& patch, fs::InputFile& rom,
                     const BackupName& backup, std::uint64_t memory_budget) {
  const auto wanted = WantedRomOf(patch, o.revert);
  if (wanted && !o.revert) {
    if (const auto how = BackupMatches(*wanted, backup.path, rom, memory_budget)) {
      // The usual way here: a newer version of a hack given the ROM an older one patched.
      // The backup itself stays as it is: it may be the only original there is.
      const std::string bak = Shown(backup.name);
      // Appended part by part: "literal" + string here makes GCC 12 warn of an overlap that
      // cannot happen.
      std::string command = "Ips -o ";
      for (const std::string& part : {NewName(o.rom), backup.name}) command += Argument(part) + " ";
      for (const std::string& p : o.patches) command += Argument(p) + " ";
      command.pop_back();
      Err("the backup " + bak + " is the ROM " + Shown(o.patch) + " was made for (" +
          SizeAndCrc(wanted->size, wanted->crc) + ")" + *how +
          ": copy it to a new name and patch the copy (on the command line: " + command +
          "); do not patch " + bak + " itself, so that the original stays kept");
    }
  }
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

using Md5 = std::array<std::uint8_t, 16>;

// A file as patches declare it: its size, and the checksum a format names.
struct Declared {
  std::uint64_t size = 0;
  std::optional<std::uint32_t> crc;
  std::optional<Md5> md5;
  auto operator<=>(const Declared&) const = default;
};

// What one patch reads and what it then makes; `to` is unknown for a PMSR mod, which can
// only come last.
struct Leg {
  Declared from;
  std::optional<Declared> to;
};

Declared DeclaredOf(const FileFacts& file) { return {file.size.value_or(0), file.crc32, file.md5}; }

// Each way a patch can be applied, one for each file a RUP patch holds; none without checks.
std::vector<Leg> LegsOf(const AnyPatch& patch, bool revert) {
  std::vector<Leg> legs;
  for (const Passage& passage : PassagesOf(patch, revert)) {
    Leg leg{DeclaredOf(passage.from), std::nullopt};
    if (passage.to) leg.to = DeclaredOf(*passage.to);
    legs.push_back(leg);
  }
  return legs;
}

// Whether a file is the one a patch reads: the same size, and a checksum both name the same.
bool Reads(const Declared& from, const Declared& file) {
  return from.size == file.size && ((from.crc && file.crc && *from.crc == *file.crc) ||
                                    (from.md5 && file.md5 && *from.md5 == *file.md5));
}

// The MD5 of the ROM's bytes from `from` on, or nothing when they cannot be read.
std::optional<Md5> Md5OfPart(fs::InputFile& rom, std::uint64_t from) {
  auto hasher = digest::Hasher::Start(digest::Algorithm::kMd5);
  if (!hasher) return std::nullopt;
  std::vector<std::uint8_t> chunk(kChunk);
  for (std::uint64_t pos = from; pos < rom.Size();) {
    const std::size_t want = std::min<std::uint64_t>(chunk.size(), rom.Size() - pos);
    const auto got = rom.ReadAt(pos, chunk.data(), want);
    if (!got || *got != want || !hasher->Update(Bytes(chunk.data(), want))) return std::nullopt;
    pos += want;
  }
  const auto digest = hasher->Finish();
  if (!digest || digest->size() != Md5{}.size()) return std::nullopt;
  Md5 md5;
  std::copy(digest->begin(), digest->end(), md5.begin());
  return md5;
}

// A depth-first search for an order from `file` that uses every patch not in `used`; the
// places already known to lead nowhere are skipped. Patches that change nothing could make
// the places countless: the search gives up after a bound no real list of patches reaches.
class OrderSearch {
 public:
  explicit OrderSearch(std::vector<std::vector<Leg>> passages) : passages_(std::move(passages)) {}

  bool From(const Declared& file, std::uint64_t used, std::vector<std::size_t>& order) {
    const std::uint64_t all =
        passages_.size() == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << passages_.size()) - 1;
    if (used == all) return true;
    if (steps_left_ == 0 || dead_.count({used, file})) return false;
    --steps_left_;
    for (std::size_t i = 0; i < passages_.size(); ++i) {
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (used & bit) continue;
      for (const Leg& p : passages_[i]) {
        if (!Reads(p.from, file)) continue;
        order.push_back(i);
        if (p.to ? From(*p.to, used | bit, order) : (used | bit) == all) return true;
        order.pop_back();
      }
    }
    dead_.insert({used, file});
    return false;
  }

 private:
  std::vector<std::vector<Leg>> passages_;
  std::set<std::pair<std::uint64_t, Declared>> dead_;
  std::size_t steps_left_ = 100000;
};

}  // namespace

std::optional<std::vector<std::size_t>> OrderFromRom(const std::vector<const AnyPatch*>& patches,
                                                     bool revert, fs::InputFile& rom) {
  if (patches.empty() || patches.size() > 64) return std::nullopt;
  std::vector<std::vector<Leg>> passages;
  bool md5s = false;
  for (const AnyPatch* patch : patches) {
    passages.push_back(LegsOf(*patch, revert));
    if (passages.back().empty()) return std::nullopt;
    md5s = md5s || passages.back().front().from.md5.has_value();
  }
  std::uint8_t head[4] = {};
  const auto got = rom.ReadAt(0, head, sizeof head);
  if (!got) return std::nullopt;
  OrderSearch search(std::move(passages));
  for (const std::size_t header : rom::HeaderCandidates(Bytes(head, *got), rom.Size())) {
    if (header > rom.Size()) continue;
    Declared file{rom.Size() - header, CrcOfPart(rom, header, rom.Size()), {}};
    if (md5s) file.md5 = Md5OfPart(rom, header);
    std::vector<std::size_t> order;
    if (search.From(file, 0, order)) return order;
  }
  return std::nullopt;
}

std::optional<Reorder> N64OrderFor(const AnyPatch& patch, bool revert, fs::InputFile& rom,
                                   std::uint64_t memory_budget) {
  const auto wanted = WantedRomOf(patch, revert);
  auto found = wanted ? FindN64Order(*wanted, rom, memory_budget) : std::nullopt;
  // The builders read the ROM from its start.
  if (!rom.Rewind()) return std::nullopt;
  return found;
}

namespace {

// The words for what the user can do, outside the window too, when a patch is for the other
// layout of their ROM.
std::string NextSteps(const rom::Layout& have, const rom::Layout& want) {
  if (want.order) {
    return std::string("convert a copy of the ROM to the ") + rom::N64OrderName(*want.order) +
           " order with a ROM tool and patch that copy";
  }
  if (want.copier == 0) {
    return "patch a copy of the ROM without its first " + std::to_string(have.copier) +
           " bytes (ROM tools call this removing the header)";
  }
  return "patch a copy of the ROM with a 512-byte copier header added (ROM tools call this "
         "adding a header)";
}

std::string LayoutOf(const rom::Layout& layout) {
  return layout.order ? std::string("in the ") + rom::N64OrderName(*layout.order) + " order"
                      : rom::LayoutName(layout);
}

Result<LayoutPlan, ExitStatus> PlanFromSigns(const ApplyOptions& o, const rom::LayoutVerdict& v,
                                             Format format) {
  using Sure = rom::LayoutVerdict::Sure;
  LayoutPlan plan{v.rom, v.rom, "", ""};
  const std::string patch = Shown(o.patch), name = FormatName(format);
  if (v.sure == Sure::kCertain) {
    plan.made_for = v.made_for;
    plan.why = "the patch " + v.sign;
    return plan;
  }
  if (v.sure == Sure::kLikely && v.Moves()) {
    const std::string what = "this patch seems to be made for the ROM " + LayoutOf(v.made_for) +
                             ", and yours is " + LayoutOf(v.rom) + ": it " + v.sign;
    if (o.force) {
      Warn(patch + ": " + what + "; applied to the ROM as it is because of --force");
      return plan;
    }
    Err(patch + ": " + what + "; nothing written. To go on, " + NextSteps(v.rom, v.made_for) +
        "; or, on the command line, give --as " + rom::LayoutOptionName(v.made_for) +
        " (--force applies it to the ROM as it is)");
    return Fail(kExitWrongRom);
  }
  if (v.sure == Sure::kNothing && v.both_common) {
    const rom::Layout usual =
        v.rom.order ? rom::Layout{0, rom::N64Order::kBigEndian} : rom::Layout{0, {}};
    plan.warning =
        patch + ": " + (std::string("AEIOU").find(name[0]) != std::string::npos ? "an " : "a ") +
        name + " patch carries no checksum of the ROM, and patches for this game are made " +
        "for ROMs " + LayoutOf(v.rom) + ", as yours is, and also " +
        (v.rom.order ? "in other orders" : "without one") +
        "; nothing in this patch tells which, so it was applied to the ROM as it is. " +
        "If the game does not work, go back to the original and " + NextSteps(v.rom, usual) +
        (v.rom.order ? "; on the command line, --as z64 (or v64, n64) applies it in "
                       "that order without a copy"
                     : "; on the command line, --as headerless does that without a "
                       "copy");
  }
  return plan;
}

// Makes the verdict certain when the patch's result, applied with and without a copier header
// in front, is a ROM the DATs list in exactly one of the two.
void SignFromDats(const ApplyOptions& o, Bytes whole, const rom::SnesImage& image,
                  const rom::PatchWrites& writes, rom::LayoutVerdict& verdict) {
  auto index = LoadDatabases(o.dats);
  if (!index) {
    Warn(index.error() + "; ROMs not looked up");
    return;
  }
  if (index->empty()) return;
  std::optional<std::size_t> found;
  std::string names;
  for (const std::size_t copier : {std::size_t{0}, std::size_t{512}}) {
    const std::vector<std::uint8_t> result = rom::CartridgeAfter(whole, image, copier, writes);
    const std::string here = NamesIn(*index, result.size(), Crc32(0, result));
    if (here.empty()) continue;
    if (found) return;
    found = copier;
    names = here;
  }
  if (!found) return;
  verdict.sure = rom::LayoutVerdict::Sure::kCertain;
  verdict.made_for = rom::Layout{*found, {}};
  verdict.sign =
      "makes " + names + " only when applied to the ROM " + rom::LayoutName(verdict.made_for);
}

}  // namespace

Result<LayoutPlan, ExitStatus> PlanLayout(const ApplyOptions& o, const AnyPatch& patch,
                                          Format format, fs::InputFile& rom,
                                          std::uint64_t memory_budget) {
  const auto writes = WritesOf(format, patch);
  LayoutPlan as_it_is;
  if (!writes) {
    if (!o.as) return as_it_is;
    Err(Shown(o.patch) + ": --as is only for patches that carry no checksum of the ROM (IPS, " +
        "IPS32, EBP, simple N64 APS): a " + FormatName(format) +
        " patch tells the ROM's layout itself");
    return Fail(kExitUsage);
  }
  const std::uint64_t size = rom.Size();
  std::uint8_t head[0x40] = {};
  const auto got = rom.ReadAt(0, head, std::min<std::uint64_t>(size, sizeof head));
  if (!got) return FileError(o.rom, "cannot read", got.error());
  // An N64 image is turned four bytes at a time: one of another size cannot be.
  const auto order = size % 4 == 0 ? rom::DetectN64Order(Bytes(head, *got)) : std::nullopt;
  if (o.as) {
    LayoutPlan plan{{}, *o.as, "as --as asks", ""};
    if (o.as->order) {
      if (!order) {
        Err(Shown(o.rom) + ": --as " + rom::LayoutOptionName(*o.as) +
            " is for Nintendo 64 ROMs, and this one " +
            "does not start as one in any byte order, or its size is not a multiple of 4");
        return Fail(kExitUsage);
      }
      plan.rom.order = order;
    } else {
      if (order) {
        Err(Shown(o.rom) + ": --as " + rom::LayoutOptionName(*o.as) +
            " is for SNES ROMs, and this one is a " +
            "Nintendo 64 ROM (--as z64, v64 or n64 choose its byte order)");
        return Fail(kExitUsage);
      }
      plan.rom.copier = size % 1024 == 512 ? 512 : 0;
    }
    return plan;
  }
  if (order) return PlanFromSigns(o, rom::ReadN64Signs(Bytes(head, *got), *order, *writes), format);
  if (size > rom::kLargestSnesImage || size > memory_budget) return as_it_is;
  std::vector<std::uint8_t> whole(static_cast<std::size_t>(size));
  const auto read = rom.ReadAt(0, whole.data(), whole.size());
  if (!read) return FileError(o.rom, "cannot read", read.error());
  if (*read != whole.size()) return as_it_is;
  const auto image = rom::IdentifySnes(whole);
  if (!image) return as_it_is;
  rom::LayoutVerdict verdict = rom::ReadSnesSigns(whole, *image, *writes);
  // Before a refusal or a warning, the DATs may know the result in one layout: they are read
  // only then, so that a run the signs settle costs nothing more.
  using Sure = rom::LayoutVerdict::Sure;
  if (verdict.sure != Sure::kCertain &&
      (verdict.Moves() || (verdict.sure == Sure::kNothing && verdict.both_common))) {
    SignFromDats(o, whole, *image, *writes, verdict);
  }
  return PlanFromSigns(o, verdict, format);
}

}  // namespace patcher
