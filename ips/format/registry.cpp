/*
 * Gathers every format Ips reads into one constant table, and answers the engine's questions
 * through it. Verbs<Home> turns each home's verbs over its own patch type into verbs over
 * AnyPatch, and Row packs them into a FormatEntry. MakerRow takes each maker's verb and checks,
 * while compiling, that the maker's home built the row of the format it names. The lookups below
 * scan kFormats or kMakers in order and return the first match, so the order of rows matters.
 * Apply adds the parsed patch's tables to the memory budget before handing the run to the format's
 * home.
 */
#include "ips/format/registry.h"

#include <algorithm>
#include <cstring>
#include <variant>
#include <vector>

#include "ips/base/text.h"
#include "ips/format/aps/make.h"
#include "ips/format/bps/make.h"
#include "ips/format/crc32.h"
#include "ips/format/ips/make.h"
#include "ips/format/ppf/make.h"
#include "ips/format/rup/make.h"
#include "ips/format/ups/make.h"
#include "ips/format/xdelta/make.h"

namespace patcher {
namespace {

// A row's verbs over any patch, from its home's verbs over its own. The variant's alternative
// is the home's own in every row (its `read` makes it), so `get` cannot fail.
template <typename Home>
struct Verbs {
  using Patch = typename Home::Patch;
  // A failure from the home is passed on as it stands; a parsed patch is moved into the variant,
  // not copied.
  static Parsed<AnyPatch> Read(Bytes patch) {
    Parsed<Patch> read = Home::Read(patch);
    if (!read) return read.failure();
    return AnyPatch(std::move(*read));
  }
  static Result<Built, Problem> Apply(const ApplyRequest& request, const MemoryBudget& budget,
                                      const AnyPatch& patch, const PatchSource& source,
                                      fs::InputFile& rom) {
    return Home::Apply(request, budget, std::get<Patch>(patch), source, rom);
  }
  static std::uint64_t Tables(const AnyPatch& patch) {
    return Home::Tables(std::get<Patch>(patch));
  }
  static std::unique_ptr<rom::PatchWrites> Writes(const AnyPatch& patch) {
    return Home::Writes(std::get<Patch>(patch));
  }
  static bool Reverts(const AnyPatch& patch) { return Home::Reverts(std::get<Patch>(patch)); }
  static std::vector<Passage> Passages(const AnyPatch& patch, bool revert) {
    return Home::Passages(std::get<Patch>(patch), revert);
  }
  // PassagesOf uses this to find a patch's row when it has no Format to look it up by.
  static bool Holds(const AnyPatch& patch) { return std::holds_alternative<Patch>(patch); }
};

// The row of a format whose home is `Home`: every verb is the home's, or this does not
// compile.
template <typename Home>
constexpr FormatEntry Row(Format format, const char* name, const char* magic,
                          std::array<const char*, 4> endings, bool streamed = false,
                          bool ending_shared = false) {
  // The initialisers follow FormatEntry's field order, so ending_shared comes before streamed here
  // even though the parameters list them the other way round.
  return {format,
          name,
          magic,
          endings,
          ending_shared,
          streamed,
          Home::kReverts,
          Home::kForces,
          Verbs<Home>::Read,
          Home::Check,
          Verbs<Home>::Apply,
          Home::Describe,
          Verbs<Home>::Tables,
          Verbs<Home>::Writes,
          Verbs<Home>::Reverts,
          Verbs<Home>::Passages,
          Verbs<Home>::Holds};
}

// One row a format; "IPS32" before any format whose magic could be a prefix of it.
constexpr FormatEntry kFormats[] = {
    // An EBP patch is an IPS patch with its text after the end marker.
    Row<ips::Home>(Format::kIps, "IPS", "PATCH", {".ips", ".ebp"}),
    Row<ips::Home>(Format::kIps32, "IPS32", "IPS32", {".ips"}),
    Row<bps::Home>(Format::kBps, "BPS", "BPS1", {".bps"}),
    Row<ups::Home>(Format::kUps, "UPS", "UPS1", {".ups"}),
    Row<xdelta::Home>(Format::kXdelta, "xdelta", xdelta::kMagic,
                      {".xdelta", ".vcdiff", ".delta", ".xdelta3"}, true),
    Row<aps::Home>(Format::kAps, "APS", "APS1", {".aps"}),
    Row<rup::Home>(Format::kRup, "RUP", "NINJA2", {".rup"}),
    Row<bdf::Home>(Format::kBdf, "BDF", bdf::kMagic, {".bdf"}),
    Row<pmsr::Home>(Format::kPmsr, "PMSR", pmsr::kMagic, {".mod"}, false, true),
    Row<ppf::Home>(Format::kPpf, "PPF", "PPF", {".ppf"}),
    Row<dps::Home>(Format::kDps, "DPS", nullptr, {".dps"}),
};

// Whether the row of `format` is made from `Home`'s verbs.
template <typename Home>
consteval bool IsHomeOf(Format format) {
  // Each Home gets its own Verbs<Home>::Read, so comparing function pointers tells which home
  // built the row. For example, ips::IpsMaker names kIps, whose row comes from Row<ips::Home>, so
  // the pointers match. A format with no row gives false.
  for (const FormatEntry& entry : kFormats) {
    if (entry.format == format) return entry.read == &Verbs<Home>::Read;
  }
  return false;
}

// The row of a maker, with its verb: its home must be the home of the format it names, or
// this does not compile.
template <typename Maker>
consteval MakerEntry MakerRow(MakerEntry row) {
  // Throwing during constant evaluation in a consteval function makes the build fail, which turns
  // a mismatched maker row into a compile error.
  if (!IsHomeOf<typename Maker::Home>(row.format)) throw "a maker names another home's format";
  // Uses Make when the maker declares it, and Stream otherwise; a maker with neither fails to
  // compile when &Maker::Stream is taken.
  if constexpr (requires { &Maker::Make; }) {
    row.make = &Maker::Make;
  } else {
    row.stream = &Maker::Stream;
  }
  return row;
}

// MakerOfName returns the first row whose extensions match, so "aps" picks N64Maker. GbaMaker has
// no extensions and can only be chosen by its option.
constexpr MakerEntry kMakers[] = {
    MakerRow<ips::IpsMaker>({Format::kIps, "IPS", "--ips", {"ips"}}),
    MakerRow<ips::EbpMaker>(
        {Format::kIps, "EBP", "--ebp", {"ebp"}, "the JSON object after its end marker"}),
    MakerRow<bps::Maker>({Format::kBps, "BPS", "--bps", {"bps"}, "its metadata", true}),
    MakerRow<ups::Maker>({Format::kUps, "UPS", "--ups", {"ups"}, nullptr, true}),
    // An .aps name does not say which kind: N64, the kind with a header to check.
    MakerRow<aps::N64Maker>({Format::kAps, "APS (N64)", "--aps-n64", {"aps"}}),
    MakerRow<aps::GbaMaker>({Format::kAps, "APS (GBA)", "--aps-gba", {}}),
    MakerRow<rup::Maker>(
        {Format::kRup, "RUP", "--rup", {"rup"}, "its text fields, as a JSON object"}),
    MakerRow<ppf::Maker>({Format::kPpf, "PPF", "--ppf", {"ppf"}}),
    MakerRow<xdelta::Maker>({Format::kXdelta,
                             "xdelta",
                             "--xdelta",
                             {"xdelta", "vcdiff", "delta", "xdelta3"},
                             nullptr,
                             true}),
};

// "A, B and C".
std::string Listed(const std::vector<std::string>& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // For {"A", "B", "C"}, i=0 adds nothing before the name, i=1 adds ", " and i=2 adds " and ",
    // giving "A, B and C". One name gives just that name, and no names give "".
    list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  }
  return list;
}

}  // namespace

std::span<const FormatEntry> Formats() { return kFormats; }

std::optional<Format> DetectFormat(Bytes head) {
  // Rows with null magic (DPS) are skipped; only FormatOfName reaches them.
  for (const FormatEntry& entry : kFormats) {
    if (entry.magic && StartsWith(head, entry.magic)) return entry.format;
  }
  return std::nullopt;
}

std::optional<Format> FormatOfName(const std::string& name) {
  const std::string lower = AsciiLower(name);
  for (const FormatEntry& entry : kFormats) {
    // Only rows without magic are tried, against their first ending, after lowering the case. For
    // example, "Hack.DPS" becomes "hack.dps", which ends with ".dps" and gives kDps.
    if (!entry.magic && entry.endings[0] && lower.ends_with(entry.endings[0])) return entry.format;
  }
  return std::nullopt;
}

const FormatEntry& EntryOf(Format format) {
  for (const FormatEntry& entry : kFormats) {
    if (entry.format == format) return entry;
  }
  // When no row matches, this falls back to the first row, IPS.
  return kFormats[0];  // every format has its row
}

const char* FormatName(Format format) { return EntryOf(format).name; }

std::string FormatList() {
  std::string list;
  for (const FormatEntry& entry : kFormats)
    list += (list.empty() ? "" : ", ") + std::string(entry.name);
  return list;
}

std::optional<FormatError> OtherFormatError(Bytes head) {
  const auto other = DetectOtherFormat(head);
  if (!other) return std::nullopt;
  return FormatError{ErrorKind::kOtherFormat, 0,
                     "not a patch Ips reads (" + FormatList() + "): this is " + *other};
}

FormatError NotAPatch(Bytes head) {
  const std::uint64_t n = head.size();
  if (n == 0) return {ErrorKind::kEmpty, 0, "the file is empty"};
  if (auto other = OtherFormatError(head)) return *other;
  // IPS, the oldest format, is what a file with no header of its own is most often meant as.
  if (n < 5 && std::memcmp(head.data(), "PATCH", n) == 0) {
    return {ErrorKind::kBadHeader, n,
            "header \"PATCH\" cut short: the file ends after " + Plural(n, "byte", "bytes")};
  }
  // Quotes at most the first five bytes, the length of the IPS header.
  return {ErrorKind::kBadHeader, 0,
          "not a patch Ips reads (" + FormatList() + "): it starts with " +
              Quoted(head.first(std::min<std::size_t>(n, 5)))};
}

std::string RevertList() {
  std::vector<std::string> names;
  for (const FormatEntry& entry : kFormats) {
    // Rows with any other Reverting value are left out of the list.
    if (entry.reverting == Reverting::kAlways) names.emplace_back(entry.name);
    // PPF's home sets kWithUndoData, so it is listed as "PPF (with undo data)".
    if (entry.reverting == Reverting::kWithUndoData) {
      names.emplace_back(std::string(entry.name) + " (with undo data)");
    }
  }
  return Listed(names);
}

std::string ForceList() {
  std::vector<std::string> names;
  for (const FormatEntry& entry : kFormats) {
    if (entry.forces) names.emplace_back(entry.name);
  }
  return Listed(names);
}

bool IsValidPatch(Bytes patch) {
  const std::optional<Format> format = DetectFormat(patch);
  // Detection goes only by magic, so a patch of a format without magic, such as DPS, is never
  // valid here whatever its contents.
  return format && EntryOf(*format).check(patch).ok();
}

Result<Built, Problem> Apply(const ApplyRequest& request, const MemoryBudget& given, Format format,
                             const AnyPatch& patch, const PatchSource& source, fs::InputFile& rom) {
  const FormatEntry& entry = EntryOf(format);
  // The parsed tables count as part of the patch's memory. For PPF, that is the records plus four
  // bytes per record for the index by offset. SaturatingAdd keeps the sum from wrapping on very
  // large tables.
  const MemoryBudget budget{given.limit, SaturatingAdd(given.patch, entry.tables(patch))};
  return entry.apply(request, budget, patch, source, rom);
}

std::unique_ptr<rom::PatchWrites> WritesOf(Format format, const AnyPatch& patch) {
  return EntryOf(format).writes(patch);
}

bool Reverts(Format format, const AnyPatch& patch) { return EntryOf(format).reverts(patch); }

// The row is found by which alternative the variant holds, not by Format. IPS and IPS32 share
// ips::Patch, so the IPS row answers for both.
std::vector<Passage> PassagesOf(const AnyPatch& patch, bool revert) {
  for (const FormatEntry& entry : kFormats) {
    if (entry.holds(patch)) return entry.passages(patch, revert);
  }
  return {};
}

std::span<const MakerEntry> Makers() { return kMakers; }

const MakerEntry* MakerOfOption(const std::string& option) {
  for (const MakerEntry& maker : kMakers) {
    if (option == maker.option) return &maker;
  }
  return nullptr;
}

const MakerEntry* MakerOfName(const std::string& name) {
  const std::size_t dot = name.find_last_of('.');
  const std::size_t slash = name.find_last_of("/\\");
  // The dot must lie in the last path component. For "dir.v2/file" the dot comes before the slash,
  // so there is no extension and the result is null.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
  const std::string ext = AsciiLower(name.substr(dot + 1));
  for (const MakerEntry& maker : kMakers) {
    // Each extensions array has five slots but at most four names, so it always ends with a null,
    // which stops this loop.
    for (const char* const* e = maker.extensions; *e; ++e) {
      if (ext == *e) return &maker;
    }
  }
  return nullptr;
}

Parsed<PatchInfo> Describe(Format format, Bytes patch) {
  PatchInfo info;
  info.format = format;
  info.name = FormatName(format);
  info.patch_size = patch.size();
  // The size and CRC-32 are filled in over the whole patch before the home describes it; if the
  // home fails, info is dropped and only the failure is returned.
  info.patch_crc32 = Crc32(0, patch);
  if (auto s = EntryOf(format).describe(patch, info); !s) return s.failure();
  return info;
}

}  // namespace patcher
