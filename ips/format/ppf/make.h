#pragma once

// Making PPF 3.0 patches: records of the bytes that differ between two files of one size,
// made a stretch of the files at a time so that disc images of any size take little memory.
// Portable: byte spans in, patch bytes out.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ips/base/result.h"
#include "ips/engine/make.h"
#include "ips/format/ppf/ppf.h"

namespace patcher {

// Where the validation block lies in a BIN image, and how long it is.
constexpr std::uint64_t kPpfBlockAt = 0x9320;
constexpr std::uint64_t kPpfBlockSize = 1024;

// The PPF 3.0 header of a BIN image, with a blank description: with `block` (1024 bytes of
// the original at 0x9320) the block check is on, with `undo` every record carries the
// original's bytes after its own.
std::vector<std::uint8_t> PpfHeader(std::span<const std::uint8_t> block, bool undo);

// Appends to `patch` the records that turn `original` into `modified` (of one size), which
// are the files' bytes from `base` on. A stretch of unchanged bytes joins two records where
// it costs less than a record's 9-byte head; a record holds at most 255 bytes. Returns how
// many records were appended.
std::size_t AppendPpfRecords(std::uint64_t base, std::span<const std::uint8_t> original,
                             std::span<const std::uint8_t> modified, bool undo,
                             std::vector<std::uint8_t>& patch);

}  // namespace patcher

namespace patcher::ppf {

// The maker of this home, for the table of makers (registry.h): the patch made as both files
// are read a chunk at a time and written as it is made, in bounded memory whatever the
// images' sizes. PPF cannot say that a file's size changes, so only files of one size are
// taken; `skip` must be 0.
struct Maker {
  using Home = ppf::Home;
  static Result<Made, Problem> Stream(const MakeRequest& request, MakeFiles& files);
};

}  // namespace patcher::ppf
