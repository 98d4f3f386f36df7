#pragma once

// BDF patches, the format of bsdiff ("BSDIFF40"): a 32-byte header with three 8-byte
// little-endian lengths in sign-and-magnitude form (the control block, the difference block,
// the size of the new file), then the three blocks, each compressed with bzip2. The control
// block is a list of triples (x, y, z): add x bytes of the difference block to the old file's
// bytes, copy y bytes of the extra block (the rest of the patch), then move z bytes on in the
// old file. Its only checks are bzip2's own: nothing in it says which file it was made from.
// Portable: the caller supplies the bytes and takes the result's as they are made.
#include <cstdint>
#include <functional>

#include "ips/format/home.h"
#include "ips/format/patch.h"

namespace patcher::bdf {

constexpr char kMagic[] = "BSDIFF40";
constexpr std::uint64_t kHeaderSize = 32;

struct Patch {
  Bytes control, diff, extra;  // the three compressed blocks
  std::uint64_t new_size = 0;
};

// Reads the header and finds the three blocks; their contents are checked by Apply.
Parsed<Patch> Parse(Bytes patch);

struct Stats {
  std::uint64_t triples = 0;
  // Bytes the difference block adds to that lie outside the old file, which bsdiff reads as
  // zeros: a patch made from this file has none.
  std::uint64_t outside_old = 0;
};

// Builds the new file from `old`, handing its bytes to `write` in order, and checks the
// blocks to their ends: every triple within the new file's size, every block decompressing
// exactly to what the triples use. `write` returns false to stop (the caller knows why);
// then the error is of kind kOutOfRange with the text "stopped".
Parsed<Stats> Apply(const Patch& patch, Bytes old, const std::function<bool(Bytes)>& write);

// Reads and checks a whole patch against an old file of zeros of the size it suits best:
// every block decompressed, every triple checked.
Status<FormatError> Check(Bytes patch);

// The format's verbs, for the table of formats (registry.h). The blocks are checked as they
// are decompressed, while the result is written.
struct Home : HomeDefaults<Patch> {
  static Parsed<Patch> Read(Bytes patch) { return Parse(patch); }
  static Status<FormatError> Check(Bytes patch) { return bdf::Check(patch); }
  static ApplyVerb Apply;
  static DescribeVerb Describe;
  static std::uint64_t Tables(const Patch&) { return 0; }
};

}  // namespace patcher::bdf
