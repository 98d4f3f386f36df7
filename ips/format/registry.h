#pragma once

// The formats Ips reads, in one table: how each is recognised by its first bytes, its name
// in messages, and how a whole patch of it is checked. A new format is one more row.
#include <optional>
#include <span>

#include "ips/format/patch.h"

namespace patcher {

struct FormatEntry {
  Format format;
  const char* name;   // "IPS", "IPS32", "BPS", "UPS"
  const char* magic;  // the first bytes of every patch of the format
  // Reads and checks a whole patch of this format, to its end and its own checksums.
  Status<FormatError> (*check)(Bytes patch);
};

std::span<const FormatEntry> Formats();

// The format the patch's first bytes announce, or nothing.
std::optional<Format> DetectFormat(Bytes head);

// "IPS", "IPS32", "BPS", "UPS".
const char* FormatName(Format format);

// Whether `patch` is a whole, valid patch of a format Ips reads.
bool IsValidPatch(Bytes patch);

}  // namespace patcher
