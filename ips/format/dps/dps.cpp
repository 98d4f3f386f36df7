/*
 * Reads a DPS patch into its header fields and records, checks it whole, builds the result from it
 * and describes it. Parse reads the 198-byte header, then walks records to the file's end. It
 * refuses an unknown mode, a copy past the declared ROM size, new bytes past the patch's end, and
 * any result byte that no record writes. Apply trusts those checks: it copies each record in order
 * into a buffer of output_size, so where records overlap, the later one wins. Describe reuses
 * Parse for the record count, sizes, touched range and text fields.
 */
#include "ips/format/dps/dps.h"

#include <algorithm>
#include <cstring>

#include "ips/format/reader.h"

namespace patcher::dps {
namespace {

// A text field of the header: up to its first zero.
std::string Text(Bytes field) {
  // With no zero in the field, all 64 bytes are kept.
  const auto end = std::find(field.begin(), field.end(), 0);
  return std::string(field.begin(), end);
}

FormatError CutShort(std::uint64_t at, const std::string& what) {
  return patcher::CutShort("DPS", at, what);
}

}  // namespace

Parsed<Patch> Parse(Bytes bytes) {
  Patch p;
  p.bytes = bytes;
  if (bytes.size() < kHeaderSize) {
    return Fail(CutShort(bytes.size(), "its header takes " + std::to_string(kHeaderSize) +
                                           " bytes, the file has " + std::to_string(bytes.size())));
  }
  p.name = Text(bytes.subspan(0, 64));
  p.author = Text(bytes.subspan(64, 64));
  p.version = Text(bytes.subspan(128, 64));
  p.unstable = bytes[192] == 1;
  p.format_version = bytes[193];
  p.original_size = static_cast<std::uint32_t>(ReadLe(bytes.data() + 194, 4));
  Reader in(bytes, kHeaderSize, bytes.size());
  // Reads the next 4-byte little-endian field; a failure reports the record's start, not the
  // field's own position.
  const auto le = [&](std::uint64_t at, const char* what) -> Parsed<std::uint64_t> {
    if (in.left() < 4) return Fail(CutShort(at, std::string("a record's ") + what));
    const std::uint64_t v = ReadLe(in.here(), 4);
    in.Skip(4);
    return v;
  };
  while (!in.at_end()) {
    const std::uint64_t at = in.pos();
    const std::string which = "record " + std::to_string(p.records.size() + 1);
    Record r;
    // The loop runs only while bytes remain, so the mode byte is always there.
    const std::uint8_t mode = *in.here();
    in.Skip(1);
    if (mode > 1) {
      return Fail(FormatError{ErrorKind::kBadHeader, at,
                              which + " has mode " + std::to_string(mode) +
                                  "; DPS knows 0 (copy from the ROM) and 1 (new bytes)"});
    }
    r.from_rom = mode == 0;
    auto offset = le(at, "offset");
    if (!offset) return offset.failure();
    r.offset = static_cast<std::uint32_t>(*offset);
    if (r.from_rom) {
      auto source = le(at, "offset in the ROM");
      if (!source) return source.failure();
      auto length = le(at, "length");
      if (!length) return length.failure();
      r.source = *source;
      r.length = static_cast<std::uint32_t>(*length);
      // The sum is taken in 64 bits, so source 0xFFFFFFFF with length 2 is refused rather than
      // wrapping to 1.
      if (r.source + r.length > p.original_size) {
        return Fail(FormatError{ErrorKind::kOutOfRange, at,
                                which + " copies bytes " + std::to_string(r.source) + " to " +
                                    std::to_string(r.source + r.length) +
                                    " of the ROM, past the original's " +
                                    std::to_string(p.original_size) + " bytes"});
      }
    } else {
      auto length = le(at, "length");
      if (!length) return length.failure();
      r.length = static_cast<std::uint32_t>(*length);
      if (in.left() < r.length) {
        return Fail(CutShort(at, which + " has " + std::to_string(r.length) +
                                     " new bytes, the patch only " + std::to_string(in.left())));
      }
      // An absolute position in the patch, so Apply reads patch.bytes at it directly.
      r.source = in.pos();
      in.Skip(r.length);
    }
    // A record of no bytes writes nothing, wherever it points: it does not make the result
    // longer.
    if (r.length > 0) p.output_size = std::max(p.output_size, std::uint64_t{r.offset} + r.length);
    p.records.push_back(r);
  }
  // Every byte of the result must come from some record.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  for (const Record& r : p.records) {
    if (r.length > 0) spans.emplace_back(r.offset, std::uint64_t{r.offset} + r.length);
  }
  // Sorted by start, the spans are merged from 0: [0,4), [2,8), [10,12) cover up to 8, then stop
  // at the gap from 8 to 10.
  std::sort(spans.begin(), spans.end());
  std::uint64_t covered = 0;
  for (const auto& [from, to] : spans) {
    if (from > covered) break;
    covered = std::max(covered, to);
  }
  if (covered < p.output_size) {
    const auto gap_end =
        std::find_if(spans.begin(), spans.end(), [&](const auto& s) { return s.first > covered; });
    const std::uint64_t gap_to = gap_end == spans.end() ? p.output_size : gap_end->first;
    // The gap concerns the result as a whole, so the error points at the patch's end.
    return Fail(FormatError{ErrorKind::kOutOfRange, bytes.size(),
                            "bytes " + std::to_string(covered) + " to " + std::to_string(gap_to) +
                                " of the result are written by no record, and DPS does not "
                                "say what they hold"});
  }
  return p;
}

void Apply(const Patch& patch, Bytes rom, std::span<std::uint8_t> out) {
  for (const Record& r : patch.records) {
    // Mode-0 sources lie within original_size and mode-1 sources within the patch, as Parse
    // checked.
    const std::uint8_t* src = r.from_rom ? rom.data() + r.source : patch.bytes.data() + r.source;
    // A zero-length record may point past the buffer's end, so it is skipped.
    if (r.length > 0) std::memcpy(out.data() + r.offset, src, r.length);
  }
}

}  // namespace patcher::dps

namespace patcher::dps {

Status<FormatError> Home::Describe(Bytes patch, PatchInfo& info) {
  auto p = Parse(patch);
  if (!p) return p.failure();
  info.records = p->records.size();
  for (const Record& r : p->records) TakeIn(info.touches, r.offset, r.length);
  info.source.size = p->original_size;
  // The end of the furthest record of nonzero length, as Parse computed it.
  info.target.size = p->output_size;
  AddText(info, "name", p->name);
  AddText(info, "author", p->author);
  AddText(info, "version", p->version);
  return {};
}

}  // namespace patcher::dps
