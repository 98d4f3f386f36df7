#include "ips/format/registry.h"

#include <type_traits>
#include <variant>
#include <vector>

namespace patcher {
namespace {

template <typename Patch, Parsed<Patch> (*Parse)(Bytes)>
Parsed<AnyPatch> Read(Bytes patch) {
  Parsed<Patch> read = Parse(patch);
  if (!read) return read.failure();
  return AnyPatch(std::move(*read));
}

template <typename Patch, Parsed<Patch> (*Parse)(Bytes)>
Status<FormatError> Check(Bytes patch) {
  Parsed<Patch> read = Parse(patch);
  if (!read) return read.failure();
  return {};
}

// A PPF patch reverts with the undo bytes it may carry.
bool PpfReverts(const AnyPatch& patch) {
  const auto* ppf = std::get_if<ppf::Patch>(&patch);
  return ppf && ppf->undo;
}

// One row a format; "IPS32" before any format whose magic could be a prefix of it. BPS's
// actions are checked while its target is built: walking them twice costs a tenth of a run.
constexpr FormatEntry kFormats[] = {
    {Format::kIps, "IPS", "PATCH", false, false, Read<ips::Patch, ips::Parse>,
     Check<ips::Patch, ips::Parse>},
    {Format::kIps32, "IPS32", "IPS32", false, false, Read<ips::Patch, ips::Parse>,
     Check<ips::Patch, ips::Parse>},
    {Format::kBps, "BPS", "BPS1", false, false, Read<bps::Patch, bps::ParseHeader>,
     Check<bps::Patch, bps::Parse>},
    {Format::kUps, "UPS", "UPS1", true, false, Read<ups::Patch, ups::Parse>,
     Check<ups::Patch, ups::Parse>},
    // Only its header is checked before the ROM is read: its windows need the ROM.
    {Format::kXdelta, "xdelta", xdelta::kMagic, false, true,
     Read<xdelta::Header, xdelta::ParseHeader>, Check<xdelta::Header, xdelta::ParseHeader>},
    // Both kinds: the reader tells them apart (aps.h).
    {Format::kAps, "APS", "APS1", false, false, Read<aps::Patch, aps::Parse>,
     Check<aps::Patch, aps::Parse>},
    {Format::kRup, "RUP", "NINJA2", true, false, Read<rup::Patch, rup::Parse>,
     Check<rup::Patch, rup::Parse>},
    // Its blocks are checked as they are decompressed, while the result is built.
    {Format::kBdf, "BDF", bdf::kMagic, false, false, Read<bdf::Patch, bdf::Parse>, bdf::Check},
    {Format::kPmsr, "PMSR", pmsr::kMagic, false, false, Read<pmsr::Patch, pmsr::Parse>,
     Check<pmsr::Patch, pmsr::Parse>},
    {Format::kPpf, "PPF", "PPF", PpfReverts, false, Read<ppf::Patch, ppf::Parse>,
     Check<ppf::Patch, ppf::Parse>},
    {Format::kDps, "DPS", nullptr, false, false, Read<dps::Patch, dps::Parse>,
     Check<dps::Patch, dps::Parse>, ".dps"},
};

}  // namespace

std::span<const FormatEntry> Formats() { return kFormats; }

std::optional<Format> DetectFormat(Bytes head) {
  for (const FormatEntry& entry : kFormats) {
    if (entry.magic && StartsWith(head, entry.magic)) return entry.format;
  }
  return std::nullopt;
}

std::optional<Format> FormatOfName(const std::string& name) {
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  for (const FormatEntry& entry : kFormats) {
    if (entry.extension && lower.ends_with(entry.extension)) return entry.format;
  }
  return std::nullopt;
}

const FormatEntry& EntryOf(Format format) {
  for (const FormatEntry& entry : kFormats) {
    if (entry.format == format) return entry;
  }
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

std::string RevertList() {
  std::vector<std::string> names;
  for (const FormatEntry& entry : kFormats) {
    if (entry.reverts.always) names.emplace_back(entry.name);
    if (entry.reverts.when) names.emplace_back(std::string(entry.name) + " (with undo data)");
  }
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  }
  return list;
}

bool IsValidPatch(Bytes patch) {
  const std::optional<Format> format = DetectFormat(patch);
  return format && EntryOf(*format).check(patch).ok();
}

std::uint64_t TablesOf(const AnyPatch& patch) {
  const auto held = [](const auto& v) {
    return std::uint64_t{v.capacity()} * sizeof(typename std::decay_t<decltype(v)>::value_type);
  };
  return std::visit(
      [&](const auto& p) -> std::uint64_t {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, ips::Patch> || std::is_same_v<P, dps::Patch>) {
          return held(p.records);
        } else if constexpr (std::is_same_v<P, pmsr::Patch>) {
          return held(p.records.records);
        } else if constexpr (std::is_same_v<P, ppf::Patch>) {
          // and the index by offset that applying builds, one number a record
          return held(p.records) + std::uint64_t{p.records.size()} * sizeof(std::uint32_t);
        } else if constexpr (std::is_same_v<P, aps::Patch>) {
          return held(p.blocks) + held(p.records);
        } else if constexpr (std::is_same_v<P, rup::Patch>) {
          std::uint64_t n = held(p.entries);
          for (const rup::Entry& e : p.entries) n += held(e.records) + held(e.overflow);
          return n;
        } else {
          return 0;  // read as the result is built, nothing kept
        }
      },
      patch);
}

std::unique_ptr<rom::PatchWrites> WritesOf(const AnyPatch& patch) {
  // IPS, IPS32 and EBP share their records; PMSR's are checked against the one ROM they are
  // for, and the other formats check the ROM themselves, or (BDF, PPF) are not made for the
  // consoles whose layouts are read.
  if (const auto* ips = std::get_if<ips::Patch>(&patch)) return std::make_unique<ips::Writes>(*ips);
  // An N64 APS patch of the simple kind names no image to check.
  if (const auto* aps = std::get_if<aps::Patch>(&patch)) {
    if (aps->kind == aps::Kind::kN64 && !aps->has_image) return std::make_unique<aps::Writes>(*aps);
  }
  return nullptr;
}

}  // namespace patcher
