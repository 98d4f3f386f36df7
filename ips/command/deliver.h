#pragma once

// How a run's result reaches its file: its bytes in order, into a Sink that writes the output
// file (when there is one) and takes the result's CRC32 and size on the way. A format built
// in memory hands over the parts its result is made of (InMemoryResult); a format decoded as
// it goes writes each piece into the same Sink as it is made, so that the checks, the report
// and the commit that follow are the same for both.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ips/command/buffer.h"
#include "ips/command/report.h"
#include "ips/format/patch.h"
#include "ips/fs/fs.h"

namespace patcher {

class Sink {
 public:
  // `file` may be null: then nothing is written, and only the CRC32 and size are taken (a
  // check, or a result the run does not write). `shown` names the file in errors. Without
  // `take_crc` the CRC32 is left alone, for a result whose CRC32 is known already.
  Sink(fs::OutputFile* file, std::string shown, bool take_crc);

  Step Write(Bytes bytes);
  Step Zeros(std::uint64_t n);
  // n of the ROM's own bytes from `offset` on, whose CRC32 the caller knows: copied by the
  // system where it can, never read into this process.
  Step CopyRom(const fs::InputFile& rom, std::uint64_t offset, std::uint64_t n, std::uint32_t crc);

  std::uint32_t crc() const { return crc_; }
  std::uint64_t size() const { return size_; }

 private:
  fs::OutputFile* file_;
  std::string shown_;
  bool take_crc_;
  std::uint32_t crc_ = 0;
  std::uint64_t size_ = 0;
};

// Bytes of the result at `at`, held apart from the rest.
struct Piece {
  std::uint64_t at = 0;
  Buffer bytes;
};

// A result held in memory, in the parts it is written from: `head` (as far as `size` reaches),
// then `rom_tail` of the ROM's own bytes from head.size() on, then zeros up to `size`, except
// where a piece of `growth` (in order, past the ROM's end) lies.
struct InMemoryResult {
  Buffer head;
  std::uint64_t rom_tail = 0;
  std::uint32_t rom_tail_crc = 0;
  std::vector<Piece> growth;
  std::uint64_t size = 0;

  Step WriteTo(Sink& sink, const fs::InputFile& rom) const;
};

// A result made as it is written: `write` decodes the patch into the Sink, reading the ROM as
// it needs it, and gives the ROM's CRC32, taken on the way, and in `notes` what it found worth
// saying on the way (each after "; "). Whether the result differs from the ROM is known only
// once it is written.
struct StreamedResult {
  std::function<Result<std::uint32_t, ExitStatus>(Sink&, std::string& notes)> write;
};

// The CRC32 carried on over n zero bytes, in a few steps however large n is.
std::uint32_t CrcOfZeros(std::uint32_t crc, std::uint64_t n);

}  // namespace patcher
