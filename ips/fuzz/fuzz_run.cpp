// libFuzzer target over whole runs of Ips: options, the patch read from a file, the ROM read,
// verified, sized and patched, the result written, backed up and renamed, the report.
// Input: a byte of options, two bytes that choose the ROM's size (times 3: whole runs on ROMs
// of megabytes would leave little time for fuzzing; ips_fuzz covers the large ones) and whose
// top bit applies the patch twice in one run (a stack, through its files between the steps;
// then the size's lowest bit adds --fix-checksum; else the size's second bit makes the ROM an
// N64 or SNES image, whose layout a patch without checksums may move or be refused for), then
// the patch. A BPS or UPS patch gets its own CRC32 set right first, and, when an option asks, the
// CRC32 of the ROM as its source, or nearly every input would stop at those checks; an APS or RUP
// patch gets, when that option asks, the ROM it checks for (GBA blocks' CRC-16s, the N64 header's
// fields, the first RUP entry's MD5s, set from that ROM). Declared sizes are
// left as they come: the run has a memory budget of 32 MiB, which they must meet. Checks: the exit
// status is one Ips documents; a failed run leaves every file as it was and nothing of its own; a
// run that succeeds leaves the result where it promised (the IPS result equal to the reference
// applier's), and the original in the backup whenever the ROM changed.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ips/command/command.h"
#include "ips/digest/digest.h"
#include "ips/format/aps/aps.h"
#include "ips/format/crc32.h"
#include "ips/format/ips/ips.h"
#include "ips/format/number.h"
#include "ips/format/registry.h"
#include "ips/format/rup/rup.h"

namespace {

using Buf = std::vector<std::uint8_t>;

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr std::uint64_t kMemoryBudget = std::uint64_t{32} << 20;
// Larger IPS results are only checked (--check), never written: writing gigabytes of zeros
// for each input would leave no time for fuzzing.
constexpr std::uint64_t kMaxWritten = std::uint64_t{8} << 20;

enum Option : std::uint8_t {
  kCheck = 1,
  kNoBackup = 2,
  kOutput = 4,
  kForce = 8,
  kRevert = 16,
  kRomIsSource = 32,  // BPS, UPS, APS, RUP: the ROM made to be the patch's declared source
  kEarlierBackup = 64,
  kDpsName = 128,  // the patch named .dps: read as DPS, the format without magic
};

// One directory for all runs, on tmpfs where there is one (the runs write and rename files),
// removed when the fuzzer ends.
struct TempDir {
  TempDir() {
    path = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    path += "/ips-run-fuzz-XXXXXX";
    Check(mkdtemp(path.data()) != nullptr);
  }
  ~TempDir() {
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) unlink((path + "/" + e->d_name).c_str());
      closedir(d);
    }
    rmdir(path.c_str());
  }
  std::string path;
};

const std::string& Dir() {
  static const TempDir dir;
  return dir.path;
}

std::string P(const char* name) { return Dir() + "/" + name; }

void Write(const std::string& path, const Buf& b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  Check(f.good());
}

std::optional<Buf> Read(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) return std::nullopt;
  Buf b(static_cast<std::size_t>(f.tellg()));
  f.seekg(0);
  f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
  Check(f.good());
  return b;
}

std::set<std::string> Names() {
  std::set<std::string> names;
  DIR* d = opendir(Dir().c_str());
  Check(d != nullptr);
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.insert(n);
  }
  closedir(d);
  return names;
}

void Clear() {
  for (const std::string& n : Names()) Check(unlink((Dir() + "/" + n).c_str()) == 0);
}

Buf Rom(std::uint64_t size) {
  Buf rom(size);
  for (std::size_t i = 0; i < size; ++i) rom[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return rom;
}

void SetLe32(Buf& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// BPS and UPS: the source size the patch declares (the first number after the magic).
std::optional<std::uint64_t> DeclaredSource(const Buf& patch) {
  std::uint64_t pos = 4, value = 0;
  if (!patcher::DecodeNumber(patch, pos, patch.size(), value)) return std::nullopt;
  return value;
}

void SetLe16(Buf& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

constexpr std::uint64_t kMaxSource = std::uint64_t{1} << 20;

// APS: the ROM of the GBA patch's source size, each block's CRC-16s set from it; the N64
// header's fields set from the ROM there is.
void FitAps(Buf& patch, Buf& rom) {
  namespace aps = patcher::aps;
  const auto parsed = aps::Parse(patch);
  if (!parsed) return;
  if (parsed->kind == aps::Kind::kN64) {
    const auto id = aps::IdOf(rom, parsed->v64);
    if (!parsed->has_image || !id) return;
    constexpr std::size_t kIdAt = 58;  // after "APS10", type, encoding, description, order
    std::copy(id->cart_id.begin(), id->cart_id.end(), patch.begin() + kIdAt);
    patch[kIdAt + 2] = id->country;
    std::copy(id->crc.begin(), id->crc.end(), patch.begin() + kIdAt + 3);
    return;
  }
  if (parsed->source_size > kMaxSource) return;
  rom = Rom(parsed->source_size);
  for (const aps::GbaBlock& b : parsed->blocks) {
    auto block = aps::GbaBlockOf(rom, b.offset);
    SetLe16(patch, b.at + 4, aps::Crc16(block));
    for (std::size_t i = 0; i < block.size(); ++i) block[i] ^= b.xor_bytes[i];
    SetLe16(patch, b.at + 6, aps::Crc16(block));
  }
}

// RUP: the ROM of the first entry's source size (its target's when reverting), both MD5s set
// from it and from what the entry makes of it.
void FitRup(Buf& patch, Buf& rom, bool revert) {
  namespace rup = patcher::rup;
  const auto parsed = rup::Parse(patch);
  if (!parsed) return;
  const rup::Entry& e = parsed->entries.front();
  if (e.source_size > kMaxSource || e.target_size > kMaxSource) return;
  Buf source = Rom(e.source_size), target(e.target_size);
  rup::Apply(e, source, target, false);
  // The MD5s follow the command, the name's length and the name, the ROM type and the two
  // sizes; a number is a byte giving its length, then that many bytes.
  std::size_t at = e.at + 1;
  at += 1 + patch[at] + e.name.size() + 1;
  at += 1 + patch[at];
  at += 1 + patch[at];
  for (const Buf* file : {&source, &target}) {
    const auto md5 = patcher::digest::Of(patcher::digest::Algorithm::kMd5, *file);
    Check(md5.ok());
    std::copy(md5->begin(), md5->end(), patch.begin() + static_cast<std::ptrdiff_t>(at));
    at += md5->size();
  }
  rom = revert ? target : source;
}

// An N64 image in one of the three byte orders, or an SNES LoROM image with or without a copier
// header (its size cut to whole banks), chosen by `kind`: ROMs whose layout the run reads.
void MakeConsoleImage(Buf& rom, std::uint8_t kind) {
  kind %= 5;
  if (kind < 3) {
    if (rom.size() < 0x40) rom.resize(0x40);
    static constexpr std::uint8_t kMagic[3][4] = {
        {0x80, 0x37, 0x12, 0x40}, {0x37, 0x80, 0x40, 0x12}, {0x40, 0x12, 0x37, 0x80}};
    std::copy(kMagic[kind], kMagic[kind] + 4, rom.begin());
    const std::string title = "SUPER ROMWRIGHT 64  ";
    std::copy(title.begin(), title.end(), rom.begin() + 0x20);
    return;
  }
  const std::size_t copier = kind == 4 ? 512 : 0, bank = 0x8000;
  rom.resize(copier + std::max<std::size_t>(bank, rom.size() / bank * bank));
  const std::size_t h = copier + 0x7FC0;
  const std::string title = "ROMWRIGHT FUZZ       ";
  std::copy(title.begin(), title.end(), rom.begin() + static_cast<std::ptrdiff_t>(h));
  rom[h + 0x15] = 0x20;
  rom[h + 0x17] = 0x08;
  rom[h + 0x1C] = rom[h + 0x1D] = 0xFF;
  rom[h + 0x1E] = rom[h + 0x1F] = 0x00;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  std::uint8_t options = data[0];
  Buf patch(data + 3, data + size);
  const bool stack = data[1] & 0x80;
  const bool fix_checksum = stack && (data[2] & 1);
  Buf rom = Rom((std::uint64_t{data[1] & 0x7Fu} << 8 | data[2]) * 3);
  const bool console = !stack && (data[2] & 2);
  if (console) MakeConsoleImage(rom, data[2] >> 2);

  const std::optional<patcher::Format> format = patcher::DetectFormat(patch);
  const bool delta = format == patcher::Format::kBps || format == patcher::Format::kUps;
  if (delta && patch.size() >= 16) {
    const auto source = DeclaredSource(patch);
    if ((options & kRomIsSource) && source && *source <= (std::uint64_t{1} << 20)) {
      rom = Rom(*source);
      SetLe32(patch, patch.size() - 12, patcher::Crc32(0, rom));
    }
    SetLe32(patch, patch.size() - 4,
            patcher::Crc32(0, patcher::Bytes(patch).first(patch.size() - 4)));
  }
  if (options & kRomIsSource) {
    if (format == patcher::Format::kAps) FitAps(patch, rom);
    if (format == patcher::Format::kRup) FitRup(patch, rom, options & kRevert);
  }
  // The IPS result by the reference applier, when it is small enough to write.
  std::optional<Buf> expected;
  bool ips_fits = false;  // a valid IPS patch whose records, however far out, fit the budget
  if (!delta) {
    if (const auto read = patcher::ips::Parse(patch)) {
      const patcher::ips::Patch& parsed = *read;
      std::uint64_t written = 0;
      for (const patcher::ips::Record& r : parsed.records) written += r.length;
      ips_fits = rom.size() + written + patch.size() <= kMemoryBudget / 2;
      if (patcher::ips::OutputSize(parsed, rom.size()) > kMaxWritten ||
          parsed.max_end > kMaxWritten) {
        // A run of several steps writes the result of each step before the last, --check or
        // not: gigabytes of zeros on tmpfs for such an input.
        if (stack) return 0;
        options |= kCheck;
      } else {
        expected = patcher::ips::Apply(parsed, rom);
        // Twice: a final size, records and the ROM's end give the same result again.
        if (stack) expected = patcher::ips::Apply(parsed, *expected);
        // The checksums a console keeps are put right after the patches: not the reference's.
        if (fix_checksum) expected.reset();
        // On a console image the patch may be applied in the layout it was made for.
        if (console) expected.reset();
      }
    }
  }

  Clear();
  Write(P("game.rom"), rom);
  const std::string patch_path = P(options & kDpsName ? "fix.dps" : "fix.pat");
  Write(patch_path, patch);
  const Buf earlier = {1, 2, 3};
  if (options & kEarlierBackup) Write(P("game.rom.bak"), earlier);
  std::vector<std::string> args;
  if (options & kCheck) args.push_back("--check");
  if (options & kNoBackup) args.push_back("--no-backup");
  if (options & kOutput) args.insert(args.end(), {"-o", P("out.rom")});
  if (options & kForce) args.push_back("--force");
  if (options & kRevert) args.push_back("--revert");
  if (fix_checksum) args.push_back("--fix-checksum");
  args.insert(args.end(), {P("game.rom"), patch_path});
  if (stack) args.push_back(patch_path);

  patcher::Setting setting;
  setting.memory_budget = kMemoryBudget;
  const int status = patcher::Main(args, setting);
  Check(status == 0 || status == 1 || status == 2 || status == 3 || status == 64);
  // IPS checks nothing about the ROM: such a patch always applies, and only the zeros it
  // leaves past the ROM's end could have made it need more memory than it writes.
  // On a console image, a patch the signs say is for another layout is refused (3).
  if (ips_fits && !stack) {
    Check(status == ((options & kRevert) ? 64 : 0) ||
          (console && !(options & (kRevert | kForce)) && status == 3));
  }

  const std::optional<Buf> after = Read(P("game.rom"));
  const std::optional<Buf> out = Read(P("out.rom"));
  const std::optional<Buf> bak = Read(P("game.rom.bak"));
  Check(after.has_value() && Read(patch_path) == patch);
  // Nothing of a run's own is ever left beside the files: no temporary file, and a backup
  // only where the ROM changed.
  std::set<std::string> names = {"game.rom", options & kDpsName ? "fix.dps" : "fix.pat"};
  if (bak) names.insert("game.rom.bak");
  if (out) names.insert("out.rom");
  Check(Names() == names);
  if (options & kEarlierBackup) Check(bak == earlier);

  const bool writes_rom = status == 0 && !(options & (kCheck | kOutput));
  if (!writes_rom) Check(after == rom);
  if (status != 0 || (options & kCheck)) Check(!out);
  if (!(options & kEarlierBackup)) {
    const bool changed = *after != rom;
    Check(bak.has_value() == (changed && !(options & kNoBackup)));
    if (bak) Check(*bak == rom);
  }
  if (status == 0 && (options & kOutput) && !(options & kCheck)) {
    Check(out.has_value());
    if (expected) Check(*out == *expected);
  }
  if (writes_rom && expected) Check(*after == *expected);
  return 0;
}
