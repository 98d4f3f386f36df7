#pragma once

// The formats Ips reads, in one table: how each is recognised by its first bytes, its name
// in messages, how a patch of it is read for applying and how a whole one is checked. A new
// format is one more row (and its alternative in AnyPatch).
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "ips/format/aps.h"
#include "ips/format/bdf.h"
#include "ips/format/bps.h"
#include "ips/format/dps.h"
#include "ips/format/ips.h"
#include "ips/format/patch.h"
#include "ips/format/pmsr.h"
#include "ips/format/ppf.h"
#include "ips/format/rup.h"
#include "ips/format/ups.h"
#include "ips/format/xdelta.h"

namespace patcher {

// A patch of any format Ips reads, as its format's reader gives it.
using AnyPatch = std::variant<ips::Patch, bps::Patch, ups::Patch, xdelta::Header, bdf::Patch,
                              pmsr::Patch, dps::Patch, aps::Patch, rup::Patch, ppf::Patch>;

// Whether --revert can turn a patched ROM back with a patch of the format: always, never, or
// when the patch itself says so (a PPF patch that carries undo data).
struct Reverts {
  constexpr Reverts(bool yes) : always(yes) {}
  constexpr Reverts(bool (*with)(const AnyPatch&)) : when(with) {}
  bool operator()(const AnyPatch& patch) const { return always || (when && when(patch)); }

  bool always = false;
  bool (*when)(const AnyPatch&) = nullptr;
};

struct FormatEntry {
  Format format;
  const char* name;   // "IPS", "IPS32", "BPS", "UPS"
  const char* magic;  // the first bytes of every patch of the format, or null: see `extension`
  // Whether --revert can turn a patched ROM back with it.
  Reverts reverts;
  // Whether a patch is decoded as it is read rather than read whole first: then `read` gets
  // only its first kStreamedHeadSize bytes, and no limit holds its size.
  bool streamed;
  // Reads a patch for applying: all that must be checked before the ROM is touched. What is
  // checked while the result is built (BPS's actions) may be left to that.
  Parsed<AnyPatch> (*read)(Bytes patch);
  // Reads and checks a whole patch, to its end and its own checksums.
  Status<FormatError> (*check)(Bytes patch);
  // For a format without magic: the ending of a patch's name, in lower case, that makes Ips
  // read it as that format (when no magic says otherwise).
  const char* extension = nullptr;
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

// The formats --revert turns back, for messages: "UPS and RUP".
std::string RevertList();

// How many first bytes of a streamed patch `read` is given: its whole header.
constexpr std::size_t kStreamedHeadSize = std::size_t{64} << 10;

// Whether `patch` is a whole, valid patch of a format Ips reads.
bool IsValidPatch(Bytes patch);

// The memory a parsed patch holds beside the patch's own bytes: its tables of records. A patch
// of 256 MiB in records of a few bytes each makes tables larger than itself, and they count
// against what a run may hold as the patch does.
std::uint64_t TablesOf(const AnyPatch& patch);

// What a patch that carries no checksum of the ROM writes, for telling which layout of a ROM
// it was made for; nothing for a patch whose own checks tell (or that cannot be read so).
std::unique_ptr<rom::PatchWrites> WritesOf(const AnyPatch& patch);

}  // namespace patcher
