#pragma once

// The formats Ips reads, in one table. Each format has a home, ips/format/NAME/, with all it
// does: its header says what the format is and what it checks, and declares its `Home`, a
// struct of the verbs below, from which its row here is made; a home that lacks a verb does
// not compile. A new format is its home, its alternative in AnyPatch and its row in
// registry.cpp: nothing else in the engine changes. A home's verbs:
//
//   using Patch = ...;  // the patch as read for applying
//   // Reads a patch for applying: all that must be checked before the ROM is touched. What is
//   // checked while the result is built (BPS's actions) may be left to that.
//   static Parsed<Patch> Read(Bytes patch);
//   // Reads and checks a whole patch, to its end and its own checksums.
//   static Status<FormatError> Check(Bytes patch);
//   // Builds the result for the ROM, from its start; or the problem that stops it.
//   static Result<Built, Problem> Apply(const ApplyRequest&, const MemoryBudget&,
//                                       const Patch&, const PatchSource&, fs::InputFile& rom);
//   // Reads the whole patch with the reader that walks it whole, and says what it says of
//   // itself (describe.h).
//   static Status<FormatError> Describe(Bytes patch, PatchInfo& info);
//   // The memory the parsed patch holds beside the patch's own bytes: its tables of records.
//   static std::uint64_t Tables(const Patch&);
//   // What a patch that carries no checksum of the ROM writes, for telling which layout of a
//   // ROM it was made for; null for a patch whose own checks tell.
//   static std::unique_ptr<rom::PatchWrites> Writes(const Patch&);
//   // Whether --revert can turn a patched ROM back with the patch.
//   static bool Reverts(const Patch&);
//   // The files the patch names, applied forwards or reverted (describe.h).
//   static std::vector<Passage> Passages(const Patch&, bool revert);
//   // Whether --revert can turn back with some patch of the format: "always" or "when it
//   // carries undo data" for messages.
//   static constexpr Reverting kReverts = ...;
//   // Whether --force applies a patch of the format to a ROM its checks find is another
//   // (with a warning): false where it checks nothing, or where its checks cannot be overruled.
//   static constexpr bool kForces = ...;
//
// A home that makes patches has in its make.h a struct for each kind it makes (MakerRow in
// registry.cpp takes its verb into the table of makers below):
//
//   using Home = ...;  // the home's Home, whose format's row the maker's row names
//   // Makes the patch from both files read whole,
//   static Result<Made, Problem> Make(const MakeRequest&, const MakeInputs&);
//   // or makes and writes it as both files are read (xdelta, PPF).
//   static Result<Made, Problem> Stream(const MakeRequest&, MakeFiles&);
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "ips/engine/build.h"
#include "ips/engine/make.h"
#include "ips/format/aps/aps.h"
#include "ips/format/bdf/bdf.h"
#include "ips/format/bps/bps.h"
#include "ips/format/describe.h"
#include "ips/format/dps/dps.h"
#include "ips/format/ips/ips.h"
#include "ips/format/patch.h"
#include "ips/format/pmsr/pmsr.h"
#include "ips/format/ppf/ppf.h"
#include "ips/format/rup/rup.h"
#include "ips/format/ups/ups.h"
#include "ips/format/xdelta/xdelta.h"
#include "ips/fs/fs.h"
#include "ips/rom/layout.h"

namespace patcher {

// A patch of any format Ips reads, as its format's reader gives it.
using AnyPatch = std::variant<ips::Patch, bps::Patch, ups::Patch, xdelta::Header, bdf::Patch,
                              pmsr::Patch, dps::Patch, aps::Patch, rup::Patch, ppf::Patch>;

// A format's row: what tells it and names it, and its home's verbs over any patch.
struct FormatEntry {
  Format format;
  const char* name;   // "IPS", "IPS32", "BPS", "UPS"
  const char* magic;  // the first bytes of every patch of the format, or null: see `endings`
  // The endings patches of the format are named with, in lower case, the usual one first. A
  // format without magic is told by its name ending in the first (when no magic says
  // otherwise). The window routes a dropped file by these endings.
  std::array<const char*, 4> endings;
  // Other files end so too (a PMSR mod's ".mod" is also music, and much else), so the ending
  // does not tell a patch.
  bool ending_shared;
  // Whether a patch is decoded as it is read rather than read whole first: then `read` gets
  // only its first kStreamedHeadSize bytes, and no limit holds its size.
  bool streamed;
  Reverting reverting;
  // Whether --force applies a patch of the format to a ROM its checks find is another.
  bool forces;

  Parsed<AnyPatch> (*read)(Bytes patch);
  Status<FormatError> (*check)(Bytes patch);
  Result<Built, Problem> (*apply)(const ApplyRequest& request, const MemoryBudget& budget,
                                  const AnyPatch& patch, const PatchSource& source,
                                  fs::InputFile& rom);
  Status<FormatError> (*describe)(Bytes patch, PatchInfo& info);
  std::uint64_t (*tables)(const AnyPatch& patch);
  std::unique_ptr<rom::PatchWrites> (*writes)(const AnyPatch& patch);
  bool (*reverts)(const AnyPatch& patch);
  std::vector<Passage> (*passages)(const AnyPatch& patch, bool revert);
  // Whether `patch` is this row's home's kind.
  bool (*holds)(const AnyPatch& patch);
};

std::span<const FormatEntry> Formats();

// The format the patch's first bytes announce, or nothing.
std::optional<Format> DetectFormat(Bytes head);

// The format without magic that a patch named `name` is read as, or nothing.
std::optional<Format> FormatOfName(const std::string& name);

// The row of a format.
const FormatEntry& EntryOf(Format format);

// "IPS", "IPS32", "BPS", "UPS".
const char* FormatName(Format format);

// The formats for messages: "IPS, IPS32, BPS, UPS, xdelta, PPF".
std::string FormatList();

// A file that is plainly not a patch Ips reads, as DetectOtherFormat names it: "not a patch
// Ips reads (IPS, ...): this is a ZIP archive ..." at byte 0; or nothing.
std::optional<FormatError> OtherFormatError(Bytes head);

// Why a file whose first bytes no row knows is not a patch Ips reads, in the words that help
// most: empty, plainly another format, the IPS header cut short, or what it starts with.
FormatError NotAPatch(Bytes head);

// The formats --revert turns back, for messages: "UPS, RUP and PPF (with undo data)".
std::string RevertList();

// The formats --force applies to a ROM their checks find is another, for messages: "BPS, UPS
// and PPF".
std::string ForceList();

// How many first bytes of a streamed patch `read` is given: its whole header.
constexpr std::size_t kStreamedHeadSize = std::size_t{64} << 10;

// Whether `patch` is a whole, valid patch of a format Ips reads.
bool IsValidPatch(Bytes patch);

// The result of the patch for the ROM, built by its format's home. The patch's tables of
// records are held through the run beside its bytes: a patch of 256 MiB in records of a few
// bytes each makes tables larger than itself, and they count against what a run may hold.
Result<Built, Problem> Apply(const ApplyRequest& request, const MemoryBudget& budget, Format format,
                             const AnyPatch& patch, const PatchSource& source, fs::InputFile& rom);

// What a patch that carries no checksum of the ROM writes, for telling which layout of a ROM
// it was made for; nothing for a patch whose own checks tell (or that cannot be read so).
std::unique_ptr<rom::PatchWrites> WritesOf(Format format, const AnyPatch& patch);

// Whether --revert can turn a patched ROM back with the patch.
bool Reverts(Format format, const AnyPatch& patch);

// The files the patch names: what it reads and what it then makes.
std::vector<Passage> PassagesOf(const AnyPatch& patch, bool revert);
// The patches Ips makes, one row each: chosen by an option, or else by PATCH's extension. A
// row takes its verb from its maker, a struct in its home's make.h: `Make` from both files
// read whole, or `Stream` as they are read. It names the format's row of what it makes, and
// a maker whose home is not that format's does not compile.
struct MakerEntry {
  Format format;
  const char* name;           // in messages: "IPS", "EBP", "APS (N64)"
  const char* option;         // chooses it whatever PATCH's extension
  const char* extensions[5];  // of PATCH, in lower case, that choose it (null-ended)
  // What --metadata is for in it, or null when it has no place for it.
  const char* metadata = nullptr;
  // Whether the patch checks the ROM it is applied to by size and checksum, so that a copier
  // header made into it would turn away the usual ROM without one.
  bool checks_rom = false;
  MakeWhole make = nullptr;       // makes the patch from both files read whole, or else
  MakeStreamed stream = nullptr;  // makes and writes it as they are read, in bounded memory
};

std::span<const MakerEntry> Makers();

// The maker an option (--ips) chooses, or null.
const MakerEntry* MakerOfOption(const std::string& option);

// The maker a patch named `name` is made with, by its extension in any case; or null.
const MakerEntry* MakerOfName(const std::string& name);

// The format's reader walks the whole patch, and the patch is described; or where and why the
// patch is wrong, as the apply run says it.
Parsed<PatchInfo> Describe(Format format, Bytes patch);

}  // namespace patcher
