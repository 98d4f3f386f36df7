/*
 * Turns a PMSR patch into IPS records that point back into the patch's own bytes, and describes
 * it. Parse reads the big-endian chunk count, then each chunk's offset, length and data with a
 * Reader. It cuts each chunk into records of at most 0xFFFF bytes and keeps the furthest end any
 * chunk writes. Describe calls Parse and reports the chunks, the ranges they touch and the single
 * ROM the format is for.
 */
#include "ips/format/pmsr/pmsr.h"

#include <algorithm>
#include <string>

#include "ips/format/reader.h"

namespace patcher::pmsr {

Parsed<Patch> Parse(Bytes bytes) {
  Patch p;
  p.records.bytes = bytes;
  Reader in(bytes);
  in.Skip(4);  // "PMSR", checked by whoever chose this format
  const auto cut_short = [](const char* what) { return NeedsMore("PMSR", what); };
  // The count comes straight after the 4 skipped magic bytes, so a patch shorter than 8 bytes
  // fails here.
  const auto count = in.Be(4, cut_short("the count of chunks"));
  if (!count) return count.failure();
  for (std::uint64_t i = 0; i < *count; ++i) {
    // The start of the chunk's head is kept so that errors about the chunk point there, not at its
    // data.
    const std::uint64_t at = in.pos();
    const auto offset = in.Be(4, cut_short("a chunk's offset"));
    if (!offset) return offset.failure();
    const auto length = in.Be(4, cut_short("a chunk's length"));
    if (!length) return length.failure();
    const std::uint64_t data_pos = in.pos();
    const auto data = in.Take(*length, [&](std::uint64_t, std::uint64_t left) {
      return FormatError{ErrorKind::kCutShort, at,
                         "chunk " + std::to_string(i + 1) + " of " + std::to_string(*count) +
                             " has " + std::to_string(*length) + " bytes, but only " +
                             std::to_string(left) + " are left in the patch"};
    });
    if (!data) return data.failure();
    // Offset and length are each below 2^32, so their sum cannot overflow 64 bits; a chunk may end
    // exactly at 4 GiB.
    const std::uint64_t end = *offset + *length;
    if (end > std::uint64_t{1} << 32) {
      return Fail(FormatError{ErrorKind::kOutOfRange, at,
                              "chunk " + std::to_string(i + 1) + " reaches past 4 GiB"});
    }
    // Records of at most 0xFFFF bytes: an offset stays below 2^32, a position in the patch
    // below its size (at most 256 MiB).
    for (std::uint64_t done = 0; done < *length;) {
      // For example, a chunk of 0x20000 bytes becomes records of 0xFFFF, 0xFFFF and 2 bytes, each
      // offset and patch position moved on by `done`.
      const std::uint64_t n = std::min<std::uint64_t>(*length - done, 0xFFFF);
      p.records.records.push_back(ips::Record{static_cast<std::uint32_t>(*offset + done),
                                              static_cast<std::uint32_t>(data_pos + done),
                                              static_cast<std::uint16_t>(n), 0, 0});
      done += n;
    }
    // max_end is the largest end over all chunks, which is how far the result must reach.
    p.records.max_end = std::max(p.records.max_end, end);
  }
  // After exactly `count` chunks, any byte left over is an error rather than being ignored.
  if (!in.at_end()) {
    return Fail(FormatError{ErrorKind::kTrailingBytes, in.pos(),
                            std::to_string(in.left()) + " bytes after the last of " +
                                std::to_string(*count) + " chunks"});
  }
  p.chunks = *count;
  return p;
}

}  // namespace patcher::pmsr

namespace patcher::pmsr {

Status<FormatError> Home::Describe(Bytes patch, PatchInfo& info) {
  auto p = Parse(patch);
  if (!p) return p.failure();
  info.record_kind = "chunks";
  info.records = p->chunks;
  for (const ips::Record& r : p->records.records) TakeIn(info.touches, r.offset, r.length);
  info.source = FileFacts{kRomSize, kRomCrc, std::nullopt};
  info.rom = "Paper Mario (USA)";
  return {};
}

}  // namespace patcher::pmsr
