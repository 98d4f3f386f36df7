#pragma once

// The patch formats Ips reads, told apart by their content, and the IPS format itself (with
// its 32-bit variant): parsing and checking a whole patch, and applying it to a ROM. BPS and
// UPS live in bps.h and ups.h over the same error type.
// Portable: works on byte spans only, no file or platform access. A parsed patch refers
// into the caller's patch buffer instead of copying its data, so the buffer must outlive it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ips {

using Bytes = std::span<const std::uint8_t>;

enum class Format {
  kIps,    // "PATCH": 3-byte offsets, ends with "EOF"
  kIps32,  // "IPS32": 4-byte offsets, ends with "EEOF"
  kBps,    // "BPS1"
  kUps,    // "UPS1"
};

// How many first bytes DetectFormat needs to decide.
constexpr std::size_t kFormatHeaderSize = 5;

// The format the patch's first bytes announce, or nothing.
std::optional<Format> DetectFormat(Bytes head);

// "IPS", "IPS32", "BPS", "UPS".
const char* FormatName(Format format);

// Names the format of a file that is plainly not a patch Ips reads ("a PPF patch ..."), or
// nothing. Looks at most at the first 4 KiB.
std::optional<std::string> DetectOtherFormat(Bytes file);

enum class ErrorKind {
  kEmpty,            // the patch file has no bytes at all
  kBadHeader,        // starts with none of the headers Ips reads
  kOtherFormat,      // plainly another format (PPF, VCDIFF, web page, archive)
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

// One IPS record: `length` bytes at `offset` of the output, taken from the patch at
// `data_pos` (or, for a run, `length` copies of `value`).
struct Record {
  std::uint32_t offset;
  std::uint32_t data_pos;  // position in the patch of the data (or of the run's byte)
  std::uint16_t length;
  std::uint8_t is_run;
  std::uint8_t value;

  std::uint64_t end() const { return std::uint64_t{offset} + length; }
};

struct Patch {
  Bytes bytes;        // the patch buffer the records refer into
  bool wide = false;  // IPS32: 4-byte offsets
  std::vector<Record> records;
  std::optional<std::uint32_t> final_size;  // the optional 3-byte size after "EOF"
  std::optional<std::uint64_t> json_pos;    // where a JSON object after "EOF" starts
  std::uint64_t eof_pos = 0;                // position of "EOF" (or "EEOF")
  std::uint64_t max_end = 0;                // the largest end of any record (0 if none)
};

// Reads and checks a whole IPS or IPS32 patch. Returns the error when it is not valid.
std::optional<FormatError> Parse(Bytes patch, Patch& out);

// The size of the output for a ROM of rom_size bytes. Without a final size it is the larger
// of the ROM and the records; with one, exactly the final size: a ROM longer than that is cut,
// a shorter one is extended with zeros (a reading of the truncation convention that also lets
// a patch grow a file).
std::uint64_t OutputSize(const Patch& patch, std::uint64_t rom_size);

// How many bytes written by records lie at or past the final size and are cut away (0 when
// there is no final size or nothing is cut).
std::uint64_t BytesCutFromRecords(const Patch& patch);

// Applies every record, in file order, to `out`, which holds the output's bytes from `base`
// on before patching (the ROM's bytes, zeros past its end): each record's part that falls in
// [base, base + out.size()) is written, the rest left to other calls. Returns whether some
// record changed a byte there (a later record may still change it back).
bool ApplyRecords(const Patch& patch, std::uint64_t base, std::span<std::uint8_t> out);

// The patched ROM, whole: simple and literal, the reference for the tests and the fuzzer.
std::vector<std::uint8_t> Apply(const Patch& patch, Bytes rom);

}  // namespace ips
