#include "ips/format/registry.h"

#include "ips/format/bps.h"
#include "ips/format/ips.h"
#include "ips/format/ups.h"

namespace patcher {
namespace {

template <typename Patch, Parsed<Patch> (*Read)(Bytes)>
Status<FormatError> Check(Bytes patch) {
  Parsed<Patch> read = Read(patch);
  if (!read) return read.failure();
  return {};
}

// One row a format; "IPS32" before any format whose magic could be a prefix of it.
constexpr FormatEntry kFormats[] = {
    {Format::kIps, "IPS", "PATCH", Check<ips::Patch, ips::Parse>},
    {Format::kIps32, "IPS32", "IPS32", Check<ips::Patch, ips::Parse>},
    {Format::kBps, "BPS", "BPS1", Check<bps::Patch, bps::Parse>},
    {Format::kUps, "UPS", "UPS1", Check<ups::Patch, ups::Parse>},
};

}  // namespace

std::span<const FormatEntry> Formats() { return kFormats; }

std::optional<Format> DetectFormat(Bytes head) {
  for (const FormatEntry& entry : kFormats) {
    if (StartsWith(head, entry.magic)) return entry.format;
  }
  return std::nullopt;
}

const char* FormatName(Format format) {
  for (const FormatEntry& entry : kFormats) {
    if (entry.format == format) return entry.name;
  }
  return "?";
}

bool IsValidPatch(Bytes patch) {
  for (const FormatEntry& entry : kFormats) {
    if (StartsWith(patch, entry.magic)) return entry.check(patch).ok();
  }
  return false;
}

}  // namespace patcher
