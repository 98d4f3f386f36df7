/*
 * Reads PPF 1.0, 2.0 and 3.0 patches and applies their records to a window of an image. Parse
 * reads the header, finds a trailing FILE_ID.DIZ (2.0 and 3.0) to know where the records stop,
 * then reads the records in between. Each record keeps positions into the patch rather than copies
 * of its bytes. Cursor sorts record indices by offset once, and its position only moves forward,
 * so it serves windows asked in increasing order. ApplyWindow writes or undoes the named records
 * into a buffer and reports the first byte that was not as expected. Apply runs it over a whole
 * in-memory image.
 */
#include "ips/format/ppf/ppf.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "ips/base/endian.h"
#include "ips/base/text.h"
#include "ips/format/reader.h"

namespace patcher::ppf {
namespace {

constexpr char kDizBegin[] = "@BEGIN_FILE_ID.DIZ";
constexpr char kDizEnd[] = "@END_FILE_ID.DIZ";
// The marker sizes leave out the string's terminating NUL.
constexpr std::size_t kDizBeginSize = sizeof kDizBegin - 1;
constexpr std::size_t kDizEndSize = sizeof kDizEnd - 1;

// Where the 50-byte description ends, and where a PPF 2.0 or 3.0 header goes on.
constexpr std::size_t kDescriptionEnd = 56;

FormatError CutShort(std::uint64_t at, const std::string& what) {
  return patcher::CutShort("PPF", at, what);
}

// A flag byte of the PPF 3.0 header, which is 0 or 1.
Parsed<bool> Flag(Bytes bytes, std::size_t at, const char* what, const char* zero,
                  const char* one) {
  // The callers read bytes 56 to 58 only after ReadHeader has checked the file holds at least 60
  // bytes.
  const std::uint8_t v = bytes[at];
  if (v > 1) {
    return Fail(FormatError{ErrorKind::kBadHeader, at,
                            std::string(what) + " is " + std::to_string(v) + ", neither 0 (" +
                                zero + ") nor 1 (" + one + ")"});
  }
  return v == 1;
}

// The FILE_ID.DIZ text at the patch's end, if there is one: the marker, the text, the end
// marker and the text's length (4 bytes in PPF 2.0, 2 in PPF 3.0; a PPF 3.0 patch with the
// 4 bytes of 2.0 is read too). Gives where the records end.
Parsed<std::uint64_t> ReadDiz(Patch& p, std::uint64_t records_begin) {
  const Bytes b = p.bytes;
  const std::uint64_t size = b.size();
  // The 2-byte length of 3.0 is tried first, then the 4-byte one; a 2.0 patch tries only 4.
  for (const std::size_t length_size : {std::size_t{2}, std::size_t{4}}) {
    if (p.version == 2 && length_size == 2) continue;
    // There must be room after the first record for both markers and the length field.
    if (size < records_begin + kDizBeginSize + kDizEndSize + length_size) continue;
    // end_at is where the end marker would start, just before the length field.
    const std::uint64_t end_at = size - length_size - kDizEndSize;
    if (std::memcmp(b.data() + end_at, kDizEnd, kDizEndSize) != 0) continue;
    const std::uint64_t length = ReadLe(b.data() + size - length_size, length_size);
    // Once the end marker is found for a length size, a bad length fails instead of trying the
    // other size. For example, with a 2-byte length of 10 the text starts at end_at - 10 and the
    // begin marker 18 bytes before that.
    if (length > end_at - records_begin - kDizBeginSize ||
        std::memcmp(b.data() + end_at - length - kDizBeginSize, kDizBegin, kDizBeginSize) != 0) {
      return Fail(FormatError{ErrorKind::kOutOfRange, size - length_size,
                              "the FILE_ID.DIZ length " + std::to_string(length) +
                                  " does not lead back to the " + kDizBegin + " marker"});
    }
    const std::uint64_t begin = end_at - length - kDizBeginSize;
    p.diz = b.subspan(begin + kDizBeginSize, length);
    // Returning the begin marker's position makes the records stop where the DIZ begins.
    return begin;
  }
  // Without a DIZ the records run to the end of the patch.
  return size;
}

// The header, up to the first record; gives where that is.
Parsed<std::uint64_t> ReadHeader(Patch& p) {
  const Bytes b = p.bytes;
  if (b.size() < 6)
    return Fail(CutShort(b.size(), "the header ends after " + std::to_string(b.size()) + " bytes"));
  // Bytes 3 and 4 hold the version digits; bytes 0 to 2 are not compared here.
  const std::string version(b.begin() + 3, b.begin() + 5);
  p.version = version == "10" ? 1 : version == "20" ? 2 : version == "30" ? 3 : 0;
  if (p.version == 0) {
    return Fail(FormatError{ErrorKind::kBadHeader, 3,
                            "PPF version " + Quoted(b.subspan(3, 2)) +
                                " is not one Ips reads (\"10\", \"20\" or \"30\")"});
  }
  const std::uint8_t method = b[5];
  // The method byte must be the version minus 1: 0 for 1.0, 1 for 2.0, 2 for 3.0.
  if (method != p.version - 1) {
    return Fail(FormatError{ErrorKind::kBadHeader, 5,
                            "encoding method " + std::to_string(method) + " does not belong to " +
                                "PPF " + std::to_string(p.version) + ".0, which uses " +
                                std::to_string(p.version - 1)});
  }
  // Headers are 56 bytes for 1.0, 1084 for 2.0 (the image size and a fixed 1024-byte block) and 60
  // for 3.0 before any block.
  std::uint64_t header = kDescriptionEnd;
  if (p.version == 2) header = kDescriptionEnd + 4 + kBlockSize;
  if (p.version == 3) header = kDescriptionEnd + 4;
  if (b.size() < header) {
    return Fail(CutShort(b.size(), "its header needs " + std::to_string(header) +
                                       " bytes, the file has " + std::to_string(b.size())));
  }
  p.description = b.subspan(6, kDescriptionEnd - 6);
  if (p.version == 2) {
    // PPF 2.0 stores the image size little-endian at byte 56; its block always follows at 60.
    p.image_size = static_cast<std::uint32_t>(ReadLe(b.data() + kDescriptionEnd, 4));
    p.block_pos = kDescriptionEnd + 4;
    p.block = b.subspan(p.block_pos, kBlockSize);
  }
  if (p.version == 3) {
    const auto gi = Flag(b, 56, "the image type", "BIN", "GI");
    if (!gi) return gi.failure();
    const auto check = Flag(b, 57, "the block check flag", "off", "on");
    if (!check) return check.failure();
    const auto undo = Flag(b, 58, "the undo data flag", "none", "present");
    if (!undo) return undo.failure();
    p.gi = *gi;
    p.undo = *undo;
    // The block's place in the image depends on the image-type flag.
    p.block_at = p.gi ? kGiBlockAt : kBinBlockAt;
    // Byte 59 is unused.
    if (*check) {
      // With the check on, the block comes right after the 60-byte header and the records start
      // 1024 bytes later.
      p.block_pos = header;
      header += kBlockSize;
      if (b.size() < header) {
        return Fail(CutShort(b.size(), "its validation block needs 1024 bytes from byte " +
                                           std::to_string(p.block_pos) + ", the file has " +
                                           std::to_string(b.size() - p.block_pos)));
      }
      p.block = b.subspan(p.block_pos, kBlockSize);
    }
  }
  return header;
}

}  // namespace

Parsed<Patch> Parse(Bytes bytes) {
  Patch p;
  p.bytes = bytes;
  // Capping the size below 4 GiB guarantees that the uint32 casts of patch positions below do not
  // lose bits.
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    return Fail(FormatError{ErrorKind::kTooLarge, 0, "a PPF patch of 4 GiB or more"});
  }
  const auto header = ReadHeader(p);
  if (!header) return header.failure();
  std::uint64_t records_end = bytes.size();
  // PPF 1.0 has no FILE_ID.DIZ, so its records run to the end of the file.
  if (p.version >= 2) {
    const auto end = ReadDiz(p, *header);
    if (!end) return end.failure();
    records_end = *end;
  }
  Reader in(bytes, *header, records_end);
  // PPF 3.0 offsets are 8 bytes; 1.0 and 2.0 use 4.
  const std::size_t offset_size = p.version == 3 ? 8 : 4;
  while (!in.at_end()) {
    Record r;
    r.at = static_cast<std::uint32_t>(in.pos());
    const auto cut = [&](const std::string& what) {
      return [&r, what](std::uint64_t, std::uint64_t left) {
        return FormatError{ErrorKind::kTruncatedRecord, r.at,
                           "record cut short: " + what + ", " + std::to_string(left) + " left"};
      };
    };
    const auto head = in.Take(offset_size + 1, cut("its offset and length need " +
                                                   std::to_string(offset_size + 1) + " bytes"));
    if (!head) return head.failure();
    r.offset = ReadLe(head->data(), offset_size);
    const std::uint8_t length = (*head)[offset_size];
    const std::string where = "record for offset 0x" + Hex(r.offset, 8);
    // A zero length is allowed only in 1.0, where it introduces a run.
    if (length == 0 && p.version != 1) {
      return Fail(FormatError{ErrorKind::kZeroRun, r.at, where + " has a length of 0"});
    }
    if (length == 0) {  // PPF 1.0's run: the byte, then how many times
      const auto run = in.Take(2, cut("its run needs 2 bytes"));
      if (!run) return run.failure();
      if ((*run)[1] == 0) {
        return Fail(FormatError{ErrorKind::kZeroRun, r.at + offset_size + 2,
                                where + " repeats its byte 0 times"});
      }
      r.is_run = true;
      // data_pos points at the run's byte, the first of the two just taken; ApplyWindow reads that
      // one byte for every position.
      r.data_pos = static_cast<std::uint32_t>(in.pos() - 2);
      r.length = (*run)[1];
    } else {
      r.length = length;
      r.data_pos = static_cast<std::uint32_t>(in.pos());
      // With undo data, `length` new bytes are followed by `length` original bytes, which
      // ApplyWindow reads at data_pos + length.
      const std::uint64_t carried = p.undo ? 2 * std::uint64_t{length} : length;
      const auto data =
          in.Take(carried, cut(where + " needs " + std::to_string(length) + " data bytes" +
                               (p.undo ? " and as many undo bytes" : "")));
      if (!data) return data.failure();
    }
    // This guard keeps r.end(), offset plus length, from wrapping past 2^64.
    if (r.offset > std::numeric_limits<std::uint64_t>::max() - r.length) {
      return Fail(FormatError{ErrorKind::kOutOfRange, r.at,
                              where + " runs past the largest offset a file can have"});
    }
    p.max_end = std::max(p.max_end, r.end());
    p.records.push_back(r);
  }
  return p;
}

std::optional<Mismatch> ApplyWindow(const Patch& patch, std::span<const std::uint32_t> which,
                                    bool revert, std::uint64_t base, std::span<std::uint8_t> out) {
  std::optional<Mismatch> first;
  const std::uint8_t* const bytes = patch.bytes.data();
  const std::uint64_t window_end = base + out.size();
  // Bytes are checked only where something says what they should be: the undo bytes going forward,
  // the written bytes when reverting.
  const bool checks = revert || patch.undo;
  for (std::size_t k = 0; k < which.size(); ++k) {
    // Reverting walks the records backwards, so where they overlap the later record is undone
    // first.
    const std::uint32_t i = revert ? which[which.size() - 1 - k] : which[k];
    const Record& r = patch.records[i];
    const std::uint64_t from = std::max(r.offset, base);
    const std::uint64_t to = std::min(r.end(), window_end);
    for (std::uint64_t pos = from; pos < to; ++pos) {
      const std::size_t j = static_cast<std::size_t>(pos - r.offset);
      const std::uint8_t data = bytes[r.data_pos + (r.is_run ? 0 : j)];
      const std::uint8_t undo = patch.undo ? bytes[r.data_pos + r.length + j] : 0;
      std::uint8_t& at = out[static_cast<std::size_t>(pos - base)];
      // Only the first mismatch is kept; the bytes are still written, so the result is the same
      // whether or not it matched.
      if (checks && !first && at != (revert ? data : undo)) first = Mismatch{i, pos};
      at = revert ? undo : data;
    }
  }
  return first;
}

// Orders mismatches as they are met when applying: a lower record first going forward, a higher
// one first when reverting, and within one record by offset.
bool Before(const Mismatch& a, const Mismatch& b, bool revert) {
  if (a.record != b.record) return revert ? a.record > b.record : a.record < b.record;
  return a.offset < b.offset;
}

Cursor::Cursor(const Patch& patch) : patch_(&patch), by_offset_(patch.records.size()) {
  for (std::uint32_t i = 0; i < by_offset_.size(); ++i) by_offset_[i] = i;
  // The stable sort keeps patch order among records with the same offset.
  std::stable_sort(by_offset_.begin(), by_offset_.end(), [&](std::uint32_t a, std::uint32_t b) {
    return patch.records[a].offset < patch.records[b].offset;
  });
}

void Cursor::Touching(std::uint64_t from, std::uint64_t to, std::vector<std::uint32_t>& which) {
  which.clear();
  const auto& records = patch_->records;
  // No record is longer than 255 bytes: one that starts further back ends before `from`.
  const std::uint64_t reach = from > 255 ? from - 255 : 0;
  while (next_ < by_offset_.size() && records[by_offset_[next_]].offset < reach) ++next_;
  for (std::size_t k = next_; k < by_offset_.size(); ++k) {
    const Record& r = records[by_offset_[k]];
    // by_offset_ is sorted, so the first record starting at or past `to` ends the search.
    if (r.offset >= to) break;
    if (r.end() > from) which.push_back(by_offset_[k]);
  }
  // Sorting back into patch order lets ApplyWindow apply overlapping records in the order the
  // patch gives them.
  std::sort(which.begin(), which.end());
}

std::vector<std::uint8_t> Apply(const Patch& patch, Bytes image, bool revert,
                                std::optional<Mismatch>* mismatch) {
  std::vector<std::uint8_t> out(image.begin(), image.end());
  std::vector<std::uint32_t> all(patch.records.size());
  for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
  // The whole image is a single window at base 0, with every record named.
  const auto found = ApplyWindow(patch, all, revert, 0, out);
  if (mismatch) *mismatch = found;
  return out;
}

}  // namespace patcher::ppf

namespace patcher::ppf {

namespace {

void DescribePpf(const Patch& p, PatchInfo& info) {
  info.variant = std::to_string(p.version) + ".0";
  info.records = p.records.size();
  for (const Record& r : p.records) TakeIn(info.touches, r.offset, r.length);
  // The source size is known only for PPF 2.0, which stores the image size.
  if (p.image_size) info.source.size = *p.image_size;
  if (!p.block.empty()) info.validation = ValidationBlock{p.block_at, p.block.size(), p.gi};
  info.undo = p.undo;
  AddText(info, "description", Trimmed(p.description));
  if (p.diz) AddText(info, "file_id_diz", Trimmed(*p.diz));
}

}  // namespace

Status<FormatError> Home::Describe(Bytes patch, PatchInfo& info) {
  auto p = Parse(patch);
  if (!p) return p.failure();
  DescribePpf(*p, info);
  return {};
}

}  // namespace patcher::ppf
