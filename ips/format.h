#pragma once

// The IPS format: parsing and checking a whole patch, and applying it to a ROM.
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

// One record: `length` bytes at `offset` of the output, taken from the patch at `data_pos`
// (or, for a run, `length` copies of `value`).
struct Record {
  std::uint32_t offset;
  std::uint32_t data_pos;  // position in the patch of the data (or of the run's byte)
  std::uint16_t length;
  std::uint8_t is_run;
  std::uint8_t value;

  std::uint64_t end() const { return std::uint64_t{offset} + length; }
};

enum class ErrorKind {
  kEmpty,            // the patch file has no bytes at all
  kBadHeader,        // does not start with "PATCH"
  kOtherFormat,      // plainly another format (BPS, UPS, IPS32, PPF, VCDIFF, web page, archive)
  kTruncatedRecord,  // a record cut short
  kZeroRun,          // a run of length 0
  kMissingEof,       // the patch ends without "EOF"
  kTrailingBytes,    // bytes after "EOF" other than none or a 3-byte final size
  kTooLarge,         // 4 GiB or more: no IPS patch is that large
};

const char* ErrorKindName(ErrorKind kind);

struct FormatError {
  ErrorKind kind;
  std::uint64_t offset;  // byte position in the patch where the problem is
  std::string what;      // one short phrase, no file name: "record cut short: needs ..."
};

struct Patch {
  Bytes bytes;  // the patch buffer the records refer into
  std::vector<Record> records;
  std::optional<std::uint32_t> final_size;  // the optional 3-byte size after "EOF"
  std::uint64_t eof_pos = 0;                // position of "EOF"
  std::uint64_t max_end = 0;                // the largest end of any record (0 if none)
};

// Reads and checks the whole patch. Returns the error when it is not a valid IPS patch.
std::optional<FormatError> Parse(Bytes patch, Patch& out);

// Names the format of a file that is plainly not IPS ("a BPS patch"), or nothing.
std::optional<std::string> DetectOtherFormat(Bytes file);

// The size of the output for a ROM of rom_size bytes.
std::uint64_t OutputSize(const Patch& patch, std::uint64_t rom_size);

// How many bytes written by records lie at or past the final size and are cut away (0 when
// there is no final size or nothing is cut).
std::uint64_t BytesCutFromRecords(const Patch& patch);

// The whole-buffer applier: returns the patched ROM. Simple and literal, used by the tests
// and the fuzzer as the reference for the streaming applier below.
std::vector<std::uint8_t> Apply(const Patch& patch, Bytes rom);

// The streaming applier: the output is produced in chunks of kChunkSize bytes, each chunk
// being the ROM's bytes there (zeros past its end) with the records that touch it applied.
class ChunkPlan {
 public:
  static constexpr std::size_t kChunkSize = std::size_t{1} << 20;

  explicit ChunkPlan(const Patch& patch);

  // Applies to `chunk`, which holds output bytes [chunk_offset, chunk_offset + chunk.size()),
  // every record touching it, in file order. chunk_offset must be a multiple of kChunkSize
  // and chunk.size() at most kChunkSize.
  void ApplyChunk(std::uint64_t chunk_offset, std::span<std::uint8_t> chunk) const;

  // True when some record writes into the chunk at chunk_offset.
  bool Touches(std::uint64_t chunk_offset) const;

 private:
  const Patch& patch_;
  // Records touching chunk c, in file order: index_[start_[c] .. start_[c + 1]).
  std::vector<std::uint32_t> start_;
  std::vector<std::uint32_t> index_;
};

}  // namespace ips
