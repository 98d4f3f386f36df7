#pragma once

// What every patch format shares: the bytes a patch is read from, the formats Ips reads and
// how they are told apart, and the error that says where a patch is wrong.
// Portable: works on byte spans only, no file or platform access. A parsed patch refers
// into the caller's patch buffer instead of copying its data, so the buffer must outlive it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "ips/base/result.h"

namespace patcher {

using Bytes = std::span<const std::uint8_t>;

enum class Format {
  kIps,     // "PATCH": 3-byte offsets, ends with "EOF"
  kIps32,   // "IPS32": 4-byte offsets, ends with "EEOF"
  kBps,     // "BPS1"
  kUps,     // "UPS1"
  kXdelta,  // "D6 C3 C4 00": VCDIFF with xdelta3's additions
  kBdf,     // "BSDIFF40": bsdiff's blocks, compressed with bzip2
  kPmsr,    // "PMSR": Star Rod's mods for Paper Mario
  kDps,     // no magic: told by the name's ".dps"
  kAps,     // "APS1": the GBA kind, or "APS10": the N64 kind
  kRup,     // "NINJA2"
  kPpf,     // "PPF10", "PPF20", "PPF30": PlayStation disc images
};

// How many first bytes DetectFormat needs to decide: the longest magic ("NINJA2").
constexpr std::size_t kFormatHeaderSize = 6;

enum class ErrorKind {
  kEmpty,            // the patch file has no bytes at all
  kBadHeader,        // starts with none of the headers Ips reads
  kOtherFormat,      // plainly another format (VCDIFF, web page, archive)
  kTruncatedRecord,  // an IPS record cut short
  kZeroRun,          // an IPS run of length 0
  kMissingEof,       // an IPS patch ends without "EOF"
  kTrailingBytes,    // bytes after "EOF" other than none, a 3-byte final size or JSON
  kTooLarge,         // larger than any patch of that format can be
  kCutShort,         // a BPS or UPS patch ends inside a number, an action or its checksums
  kBadNumber,        // a BPS or UPS number too large for any file
  kOutOfRange,       // an action reads or writes outside the files the patch itself declares
  kBadChecksum,      // the patch's own CRC32 is wrong: the file is damaged
  kReadsPastRom,     // applied to a ROM other than its own, the patch reads past that ROM's end
};

const char* ErrorKindName(ErrorKind kind);

struct FormatError {
  ErrorKind kind;
  std::uint64_t offset;  // byte position in the patch where the problem is
  std::string what;      // one short phrase, no file name: "record cut short: needs ..."
};

// "FORMAT patch cut short: WHAT" at byte `at`: the patch ends before something it must hold.
FormatError CutShort(const char* format, std::uint64_t at, const std::string& what);

// What a format's reading or applying gives: the value, or where and why the patch is wrong.
template <typename T>
using Parsed = Result<T, FormatError>;

// Whether --revert turns a patched ROM back with patches of a format: never, always, or when
// the patch carries the bytes it replaces.
enum class Reverting { kNever, kAlways, kWithUndoData };

// The bytes a table of a parsed patch holds, for what a run may hold in memory.
template <typename Table>
std::uint64_t HeldBy(const Table& table) {
  return std::uint64_t{table.capacity()} * sizeof(typename Table::value_type);
}

// Blanks as text files have them: space, tab, line ends.
inline bool IsBlank(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether the patch's first bytes start with `magic`.
bool StartsWith(Bytes bytes, const char* magic);

// Bytes from a patch quoted for a message: "PATCH", with every byte outside printable ASCII,
// and the quote and the backslash, as \xNN, so that no byte can end the quote or the line.
std::string Quoted(Bytes bytes);

// Names the format of a file that is plainly not a patch Ips reads ("a ZIP archive ...", "a
// NINJA 1.x patch ..."), or nothing. Looks at most at the first 4 KiB.
std::optional<std::string> DetectOtherFormat(Bytes file);

}  // namespace patcher
