// Console header checksums. Each console is told by a signature its own boot code or
// hardware insists on (the Game Boy's logo, the GBA's fixed byte and entry branch, the Mega
// Drive's "SEGA"), the SNES only by how plausible its header looks at each place it can be;
// nothing is written unless exactly one reading of the bytes is possible.
#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <string_view>

#include "ips/base/text.h"
#include "ips/rom/layout.h"
#include "ips/rom/rom.h"

namespace patcher::rom {
namespace {

// The logo the Game Boy's boot ROM compares before it starts a cartridge.
constexpr std::uint8_t kGameBoyLogo[48] = {
    0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83, 0x00, 0x0C, 0x00, 0x0D,
    0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E, 0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99,
    0xBB, 0xBB, 0x67, 0x63, 0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E};

using Bytes = std::span<const std::uint8_t>;

// A report and, for each field, whether it is stored little-endian: what writing it needs.
struct Reading {
  ChecksumReport report;
  std::vector<bool> little_endian;

  void Add(std::string name, std::uint64_t offset, std::size_t width, std::uint32_t computed,
           bool le, Bytes rom) {
    std::uint32_t stored = 0;
    for (std::size_t i = 0; i < width; ++i) {
      const std::uint32_t byte = rom[offset + i];
      stored |= le ? byte << (8 * i) : byte << (8 * (width - 1 - i));
    }
    report.fields.push_back({std::move(name), offset, stored, computed, width});
    little_endian.push_back(le);
  }
};

Reading Unclear(std::string console, std::string why) {
  Reading r;
  r.report.console = std::move(console);
  r.report.unclear = std::move(why);
  return r;
}

Reading CutShort(std::string console, std::size_t size, std::size_t needed) {
  return Unclear(std::move(console), "header cut short: the ROM has " + std::to_string(size) +
                                         " bytes, the header needs " + std::to_string(needed));
}

std::uint64_t Sum(Bytes bytes) {
  std::uint64_t sum = 0;
  for (const std::uint8_t b : bytes) sum += b;
  return sum;
}

bool Matches(Bytes rom, std::size_t offset, std::string_view text) {
  return rom.size() >= offset + text.size() &&
         std::memcmp(rom.data() + offset, text.data(), text.size()) == 0;
}

// --- Game Boy ---------------------------------------------------------------------------

bool LooksGameBoy(Bytes rom) {
  return rom.size() >= 0x134 && std::memcmp(rom.data() + 0x104, kGameBoyLogo, 48) == 0;
}

Reading ReadGameBoy(Bytes rom) {
  if (rom.size() < 0x150) return CutShort("Game Boy", rom.size(), 0x150);
  std::uint8_t header = 0;
  for (std::size_t i = 0x134; i <= 0x14C; ++i)
    header = static_cast<std::uint8_t>(header - rom[i] - 1);
  // The global sum covers the header checksum too: counted as it will be once right.
  const std::uint64_t global = Sum(rom) - rom[0x14D] - rom[0x14E] - rom[0x14F] + header;
  Reading r;
  r.report.console = "Game Boy";
  r.Add("Game Boy header checksum", 0x14D, 1, header, false, rom);
  r.Add("Game Boy global checksum", 0x14E, 2, global & 0xFFFF, false, rom);
  return r;
}

// --- Game Boy Advance -------------------------------------------------------------------

bool LooksGameBoyAdvance(Bytes rom) {
  // The fixed byte alone is one chance in 256; the entry is always an ARM branch.
  return rom.size() > 0xB2 && rom[3] == 0xEA && rom[0xB2] == 0x96;
}

Reading ReadGameBoyAdvance(Bytes rom) {
  if (rom.size() < 0xC0) return CutShort("Game Boy Advance", rom.size(), 0xC0);
  std::uint8_t complement = 0;
  for (std::size_t i = 0xA0; i <= 0xBC; ++i)
    complement = static_cast<std::uint8_t>(complement - rom[i]);
  complement = static_cast<std::uint8_t>(complement - 0x19);
  Reading r;
  r.report.console = "Game Boy Advance";
  r.Add("GBA header complement", 0xBD, 1, complement, false, rom);
  return r;
}

// --- Mega Drive -------------------------------------------------------------------------

bool LooksMegaDrive(Bytes rom) {
  // "SEGA MEGA DRIVE", "SEGA GENESIS" and the rest all start with "SEGA"; a few carts put a
  // space first.
  return Matches(rom, 0x100, "SEGA") || Matches(rom, 0x101, " SEGA");
}

// The byte at `offset` of the plain ROM, read from the first block of the interleaved (SMD)
// form: after a 512-byte header, each 16 KiB block holds the odd bytes, then the even ones.
std::uint8_t SmdByte(Bytes rom, std::size_t offset) {
  return offset % 2 == 1 ? rom[512 + offset / 2] : rom[512 + 8192 + offset / 2];
}

bool LooksMegaDriveInterleaved(Bytes rom) {
  if (rom.size() < 512 + 16384 || (rom.size() - 512) % 16384 != 0) return false;
  if (rom[8] != 0xAA || rom[9] != 0xBB) return false;
  const auto at = [&](std::size_t offset, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (SmdByte(rom, offset + i) != static_cast<std::uint8_t>(text[i])) return false;
    }
    return true;
  };
  return at(0x100, "SEGA") || at(0x101, " SEGA");
}

Reading ReadMegaDrive(Bytes rom) {
  if (rom.size() < 0x200) return CutShort("Mega Drive", rom.size(), 0x200);
  std::uint32_t sum = 0;
  std::size_t i = 0x200;
  for (; i + 1 < rom.size(); i += 2) sum += static_cast<std::uint32_t>(rom[i] << 8 | rom[i + 1]);
  // An odd last byte is the high half of a word whose low half is missing.
  if (i < rom.size()) sum += static_cast<std::uint32_t>(rom[i] << 8);
  Reading r;
  r.report.console = "Mega Drive";
  r.Add("Mega Drive checksum", 0x18E, 2, sum & 0xFFFF, false, rom);
  return r;
}

// --- SNES -------------------------------------------------------------------------------

struct SnesPlace {
  const char* name;
  std::size_t offset;   // of the header (its title) in the ROM without a copier header
  std::uint16_t modes;  // bit n set: a map mode whose low nibble is n belongs here
};

// LoROM carries SA-1 and S-DD1 boards too, HiROM SPC7110 boards.
constexpr SnesPlace kSnesPlaces[] = {
    {"LoROM", 0x7FC0, 1 << 0x0 | 1 << 0x2 | 1 << 0x3},
    {"HiROM", 0xFFC0, 1 << 0x1 | 1 << 0xA},
    {"ExHiROM", 0x40FFC0, 1 << 0x5},
};

// 0 where no header can be at the place; 1 where one plausibly is; 2 when its checksum and
// complement also agree with each other.
int SnesScore(Bytes data, const SnesPlace& place) {
  if (data.size() < place.offset + 0x20) return 0;
  const std::uint8_t* h = data.data() + place.offset;
  const std::uint8_t mode = h[0x15];
  // The high nibble is the speed: 2 slow, 3 fast.
  if ((mode >> 4 != 2 && mode >> 4 != 3) || !(place.modes >> (mode & 0x0F) & 1)) return 0;
  if (h[0x17] < 0x05 || h[0x17] > 0x0D) return 0;  // 32 KiB to 8 MiB
  // JIS X 0201: ASCII and half-width katakana; some titles are padded with zeros.
  for (std::size_t i = 0; i < 21; ++i) {
    const std::uint8_t c = h[i];
    if (c != 0 && !(c >= 0x20 && c <= 0x7E) && !(c >= 0xA1 && c <= 0xDF)) return 0;
  }
  const unsigned complement = h[0x1C] | h[0x1D] << 8;
  const unsigned checksum = h[0x1E] | h[0x1F] << 8;
  return complement + checksum == 0xFFFF ? 2 : 1;
}

// The sum of `data` repeated as a cartridge mirrors it to fill `target` bytes (a power of
// two no smaller): the largest power-of-two piece as it is, the rest mirrored to that size.
std::uint64_t MirroredSum(Bytes data, std::uint64_t target) {
  const std::uint64_t n = data.size();
  if (std::has_single_bit(n)) return Sum(data) * (target / n);
  const std::uint64_t big = std::bit_floor(n);
  return (Sum(data.first(big)) + MirroredSum(data.subspan(big), big)) * (target / (2 * big));
}

// How many times the byte at `offset` counts in MirroredSum(data of size n, target).
std::uint64_t MirroredWeight(std::uint64_t n, std::uint64_t offset, std::uint64_t target) {
  if (std::has_single_bit(n)) return target / n;
  const std::uint64_t big = std::bit_floor(n);
  const std::uint64_t repeats = target / (2 * big);
  return offset < big ? repeats : MirroredWeight(n - big, offset - big, big) * repeats;
}

Reading ReadSnes(Bytes rom) {
  const std::size_t base = rom.size() % 1024 == 512 ? 512 : 0;
  const Bytes data = rom.subspan(base);
  int best = 0;
  std::vector<const SnesPlace*> tied;
  for (const SnesPlace& place : kSnesPlaces) {
    const int score = SnesScore(data, place);
    if (score > best) {
      best = score;
      tied.clear();
    }
    if (score == best && score > 0) tied.push_back(&place);
  }
  if (best == 0) return {};
  if (tied.size() > 1) {
    std::string names;
    for (std::size_t i = 0; i < tied.size(); ++i) {
      if (i > 0) names += i + 1 == tied.size() ? " and " : ", ";
      names += tied[i]->name;
    }
    return Unclear("SNES", "header place unclear (" + names +
                               (tied.size() == 2 ? " both" : " all") + " plausible)");
  }
  const std::size_t header = tied[0]->offset;
  // The checksum is taken as if the header held a checksum and its complement, whose four
  // bytes always add up to 0xFF + 0xFF whatever the checksum is: so it does not depend on
  // what is stored there now.
  const std::uint64_t target = std::bit_ceil(std::uint64_t{data.size()});
  std::uint64_t sum = MirroredSum(data, target);
  constexpr std::uint8_t kAgreeing[4] = {0xFF, 0xFF, 0x00, 0x00};  // complement FFFF, sum 0
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint64_t weight = MirroredWeight(data.size(), header + 0x1C + i, target);
    sum = sum - weight * data[header + 0x1C + i] + weight * kAgreeing[i];
  }
  const std::uint32_t checksum = sum & 0xFFFF;
  Reading r;
  r.report.console = "SNES";
  r.Add("SNES checksum", base + header + 0x1E, 2, checksum, true, rom);
  r.Add("SNES complement", base + header + 0x1C, 2, checksum ^ 0xFFFF, true, rom);
  return r;
}

// --- The whole --------------------------------------------------------------------------

Reading Read(Bytes rom) {
  // The Game Boy's 48-byte logo leaves no doubt; the Mega Drive's four letters and the GBA's
  // two bytes each could happen in another console's code, so when both are there neither
  // is taken.
  if (LooksGameBoy(rom)) return ReadGameBoy(rom);
  const bool gba = LooksGameBoyAdvance(rom);
  const bool mega_drive = LooksMegaDrive(rom);
  if (gba && mega_drive) {
    return Unclear("",
                   "console unclear (the signatures of Game Boy Advance and Mega Drive are "
                   "both there)");
  }
  if (gba) return ReadGameBoyAdvance(rom);
  if (mega_drive) return ReadMegaDrive(rom);
  if (LooksMegaDriveInterleaved(rom)) {
    return Unclear("Mega Drive",
                   "ROM in the interleaved (SMD) form, which is not read: convert it to a "
                   "plain one first");
  }
  return ReadSnes(rom);
}

// The words a later field's name shares with the first one's ("SNES "), left out after it.
std::string WithoutShared(const std::string& first, const std::string& name) {
  std::size_t shared = 0;
  for (std::size_t i = 0; i < first.size() && i < name.size() && first[i] == name[i]; ++i) {
    if (first[i] == ' ') shared = i + 1;
  }
  return name.substr(shared);
}

std::string ValueText(const ChecksumField& field, std::uint32_t value) {
  return Hex(value, static_cast<int>(field.width * 2));
}

}  // namespace

std::optional<SnesImage> IdentifySnes(Bytes rom) {
  constexpr std::size_t kBank = 32 * 1024;
  const std::size_t copier = rom.size() % kBank;
  if ((copier != 0 && copier != 512) || rom.size() < copier + kBank) return std::nullopt;
  const Bytes data = rom.subspan(copier);
  const SnesPlace* found = nullptr;
  for (const SnesPlace& place : kSnesPlaces) {
    if (SnesScore(data, place) < 2) continue;
    if (found) return std::nullopt;
    found = &place;
  }
  if (!found) return std::nullopt;
  return SnesImage{copier, found->offset, found->name};
}

bool ChecksumReport::AllRight() const {
  return !fields.empty() && std::all_of(fields.begin(), fields.end(),
                                        [](const auto& f) { return f.stored == f.computed; });
}

ChecksumReport CheckChecksums(std::span<const std::uint8_t> rom) { return Read(rom).report; }

ChecksumReport FixChecksums(std::span<std::uint8_t> rom) {
  Reading r = Read(rom);
  for (std::size_t i = 0; i < r.report.fields.size(); ++i) {
    const ChecksumField& f = r.report.fields[i];
    for (std::size_t b = 0; b < f.width; ++b) {
      const std::size_t shift = 8 * (r.little_endian[i] ? b : f.width - 1 - b);
      rom[f.offset + b] = static_cast<std::uint8_t>(f.computed >> shift);
    }
  }
  return r.report;
}

std::string Describe(const ChecksumReport& report) {
  if (!report.unclear.empty()) {
    std::string line =
        report.console.empty() ? report.unclear : report.console + " " + report.unclear;
    line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
    return line + "; checksums not checked";
  }
  if (report.fields.empty()) return "No console's header recognised; checksums not checked";
  const std::string& first = report.fields[0].name;
  std::string line;
  if (report.AllRight()) {
    for (std::size_t i = 0; i < report.fields.size(); ++i) {
      const ChecksumField& f = report.fields[i];
      if (i > 0) line += i + 1 == report.fields.size() ? " and " : ", ";
      line += (i == 0 ? f.name : WithoutShared(first, f.name)) + " " + ValueText(f, f.stored);
    }
    return line + (report.fields.size() == 1 ? " is right" : " are right");
  }
  for (const ChecksumField& f : report.fields) {
    if (f.stored == f.computed) continue;
    if (!line.empty()) line += "; ";
    line += (line.empty() ? f.name : WithoutShared(first, f.name)) + " is " +
            ValueText(f, f.stored) + ", should be " + ValueText(f, f.computed);
  }
  return line;
}

}  // namespace patcher::rom
