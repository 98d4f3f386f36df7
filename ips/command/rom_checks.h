#pragma once

// What the run finds out about a ROM beyond what the patch checks: the ROM a patch names, a
// ROM padded past its real size, a Nintendo 64 ROM in another byte order than the patch's.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ips/command/options.h"
#include "ips/command/report.h"
#include "ips/dat/dat.h"
#include "ips/format/registry.h"
#include "ips/fs/fs.h"
#include "ips/rom/layout.h"
#include "ips/rom/rom.h"

namespace patcher {

// The size and CRC32 of the file a patch is applied to, where the patch names them (BPS,
// UPS: the source, or with --revert the target; PMSR: the one ROM it is for).
struct WantedRom {
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  bool behind_header = false;  // also behind a copier or iNES header, left in place
};
std::optional<WantedRom> WantedRomOf(const AnyPatch& patch, bool revert);

// The ROM databases a run names ROMs from: those given with --dat, then those in the user's
// DAT folder (one a DAT file given cannot be read is an error; one in the folder is left out
// with a warning). Read only when a name is needed, so that a normal run costs nothing more.
Result<dat::DatIndex, std::string> LoadDatabases(const std::vector<std::string>& given);

// Where DAT files are read from without --dat: $XDG_DATA_HOME/romwright/dat/ (or
// ~/.local/share/romwright/dat/), %LOCALAPPDATA%\Romwright\dat\ on Windows.
std::string DatFolder();

// The entries of a ROM of that size and CRC32 in the DATs, for a message: "\"Game (USA)\"
// (game.sfc in nointro.dat)", several joined with " or "; empty when there are none.
std::string NamesIn(const dat::DatIndex& index, std::uint64_t size, std::uint32_t crc);

// The entries of the ROM a patch wants, of that size and CRC32, in the DATs; else those of the
// ROM behind a copier header of the usual kinds (zeros but for its size word, its flags and
// its 0xAA 0xBB 0x04 mark), as a patch made from a headered copy names it while DATs list
// ROMs without one: then "... with a 512-byte copier header in front". Empty when none.
std::string NamesOfWanted(const dat::DatIndex& index, std::uint64_t size, std::uint32_t crc);

// The ROM's entries in the DATs: by its own size and CRC32, else by those of what follows a
// copier header (512 bytes) or an iNES header (16 bytes), as DATs list ROMs without them.
std::string NamesOfRom(const dat::DatIndex& index, fs::InputFile& rom);

// Where a run keeps the original ROM: the file, and the name messages give it.
struct BackupName {
  std::string path;
  std::string name;
};

// After a patch refused the ROM: whether the backup beside it is the ROM the patch wants (as
// after an older version of a hack), with how to patch a copy of it; where the DATs list them,
// which ROM the user has and which one the patch wants; and whether the ROM is the one wanted
// followed by padding (an overdump), with the fix in words (the file is never cut here).
void ExplainWrongRom(const ApplyOptions& o, const AnyPatch& patch, fs::InputFile& rom,
                     const BackupName& backup, std::uint64_t memory_budget);

// Patches given in an order in which they do not follow one another: from the sizes and
// checksums they declare (BPS, UPS, PMSR: CRC32s; RUP: MD5s), an order that uses every one,
// each reading what the one before makes, starting from the ROM (whole, or behind a copier
// or iNES header). Indices into `patches`, or nothing when there is no such order or a patch
// declares nothing (its place cannot be told).
std::optional<std::vector<std::size_t>> OrderFromRom(const std::vector<const AnyPatch*>& patches,
                                                     bool revert, fs::InputFile& rom);

// A Nintendo 64 ROM whose CRC32 matches what the patch wants only in another byte order:
// the order it is in and the one the patch was made from. Only for a ROM of the wanted size
// whose first bytes show an N64 byte order; the ROM is read whole once.
struct Reorder {
  rom::N64Order have;
  rom::N64Order want;
};
std::optional<Reorder> N64OrderFor(const AnyPatch& patch, bool revert, fs::InputFile& rom,
                                   std::uint64_t memory_budget);

// How a patch that carries no checksum of the ROM is applied: to the ROM as it is, or to the
// ROM moved into the layout the patch was made for (and the result moved back into the ROM's
// own), with a warning to end the run with when nothing tells which layout the patch is for.
struct LayoutPlan {
  rom::Layout rom;       // the ROM's layout
  rom::Layout made_for;  // the layout the patch is applied in
  std::string why;       // why it is applied there, for the success line
  std::string warning;

  bool Moves() const { return made_for != rom; }
};

// The plan that turns an N64 ROM into the byte order a patch names by its CRC32, and back.
inline LayoutPlan TurnOf(const Reorder& turn) { return {{0, turn.have}, {0, turn.want}, "", ""}; }

// The plan for the patch and the ROM, read from the signs in the patch and the ROM's own
// bytes, or taken from --as. Refuses (exit 3) when the signs say the patch is likely for the
// other layout, unless --force; --as with a patch whose own checks tell is a usage error.
Result<LayoutPlan, ExitStatus> PlanLayout(const ApplyOptions& o, const AnyPatch& patch,
                                          Format format, fs::InputFile& rom,
                                          std::uint64_t memory_budget);

}  // namespace patcher
