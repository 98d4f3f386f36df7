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

#include "ips/base/result.h"
#include "ips/engine/buffer.h"
#include "ips/engine/problem.h"
#include "ips/format/patch.h"
#include "ips/fs/fs.h"

namespace patcher {

// What each step of building or writing a result returns: nothing, so it goes on, or why it
// cannot.
using Done = Status<Problem>;

class Sink {
 public:
  // `file` may be null: then nothing is written, and only the CRC32 and size are taken (a
  // check, or a result the run does not write). Without
  // `take_crc` the CRC32 is left alone, for a result whose CRC32 is known already.
  // `progress`, if given, hears how far a result made as it is written is (0 to 1).
  Sink(fs::OutputFile* file, bool take_crc, std::function<void(double)> progress = nullptr);

  Done Write(Bytes bytes);
  Done Zeros(std::uint64_t n);
  // n of the ROM's own bytes from `offset` on, whose CRC32 the caller knows: copied by the
  // system where it can, never read into this process.
  Done CopyRom(const fs::InputFile& rom, std::uint64_t offset, std::uint64_t n, std::uint32_t crc);

  void Progress(double done) const {
    if (progress_) progress_(done);
  }

  std::uint32_t crc() const { return crc_; }
  std::uint64_t size() const { return size_; }

 private:
  fs::OutputFile* file_;
  bool take_crc_;
  std::function<void(double)> progress_;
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

  Done WriteTo(Sink& sink, const fs::InputFile& rom) const;
};

// What a result made as it is written found worth saying on the way: `notes` for the success
// line (each after "; "), and warnings.
struct Remarks {
  std::string notes;
  std::vector<Line> warnings;
};

// A result made as it is written: `write` decodes the patch into the Sink, reading the ROM as
// it needs it, and gives the ROM's CRC32, taken on the way. Whether the result differs from
// the ROM is known only once it is written.
struct StreamedResult {
  std::function<Result<std::uint32_t, Problem>(Sink&, Remarks&)> write;
};

// The CRC32 carried on over n zero bytes, in a few steps however large n is.
std::uint32_t CrcOfZeros(std::uint32_t crc, std::uint64_t n);

}  // namespace patcher
