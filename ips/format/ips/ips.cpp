#include "ips/format/ips/ips.h"

#include <algorithm>
#include <cstring>

#include "ips/base/text.h"
#include "ips/format/ips/ebp.h"
#include "ips/format/reader.h"
#include "ips/format/registry.h"

namespace patcher::ips {
namespace {

constexpr std::uint32_t kEofMarker = 0x454F46;        // "EOF" read as an offset
constexpr std::uint32_t kWideEofMarker = 0x45454F46;  // "EEOF", the same in IPS32

// A JSON object that some tools append after "EOF": "{" up to a "}" that ends the file
// (blanks allowed after it). Its content is not read.
bool IsJsonObject(Bytes b) {
  std::size_t end = b.size();
  while (end > 0 && IsBlank(b[end - 1])) --end;
  return end >= 2 && b[0] == '{' && b[end - 1] == '}';
}

// Why a file is not an IPS patch, in the words that help most: the format it plainly is, or
// its first bytes.
FormatError NotIps(Bytes p, std::optional<Format> format) {
  if (auto other = OtherFormatError(p)) return *other;
  if (format) {
    return FormatError{ErrorKind::kBadHeader, 0,
                       std::string("not an IPS patch: this is ") +
                           (*format == Format::kXdelta ? "an " : "a ") + FormatName(*format) +
                           " patch"};
  }
  return NotAPatch(p);
}

}  // namespace

Parsed<Patch> Parse(Bytes p) {
  Patch out;
  out.bytes = p;
  const std::uint64_t n = p.size();
  if (n == 0) return Fail(FormatError{ErrorKind::kEmpty, 0, "the file is empty"});
  if (n > 0xFFFFFFFFu) {
    return Fail(FormatError{ErrorKind::kTooLarge, 0, "4 GiB or larger: not an IPS patch"});
  }
  const std::optional<Format> format = DetectFormat(p);
  if (format != Format::kIps && format != Format::kIps32) return Fail(NotIps(p, format));
  out.wide = format == Format::kIps32;
  // IPS32 differs only in its offsets, one byte wider, and its end marker, "EEOF".
  const std::size_t offset_size = out.wide ? 4 : 3;
  const std::uint32_t eof_marker = out.wide ? kWideEofMarker : kEofMarker;
  const char* const eof_name = out.wide ? "\"EEOF\"" : "\"EOF\"";
  const auto hex = [&](std::uint32_t v) { return "0x" + Hex(v, out.wide ? 8 : 6); };

  out.records.reserve((n - 5) / 8 + 1);  // room for the usual records, without reallocations
  Reader in(p, 5, n);
  for (;;) {
    if (in.PeekBe(offset_size, eof_marker)) break;
    const std::uint64_t rec_pos = in.pos();
    if (in.left() < offset_size) {
      const std::uint64_t left = in.left();
      return Fail(FormatError{
          ErrorKind::kMissingEof, rec_pos,
          std::string("end marker ") + eof_name + " missing: " +
              (left == 0 ? std::string("the file ends here")
                         : "the file ends with " + Plural(left, "stray byte", "stray bytes"))});
    }
    // The offset and the size, read as one: the message counts from the record's start.
    const auto head = in.Take(offset_size + 2, [&](std::uint64_t, std::uint64_t left) {
      return FormatError{ErrorKind::kTruncatedRecord, rec_pos,
                         "record cut short: its offset and size need " +
                             std::to_string(offset_size + 2) + " bytes, " + std::to_string(left) +
                             " left"};
    });
    if (!head) return head.failure();
    Record r{};
    r.offset = static_cast<std::uint32_t>(ReadBe(head->data(), offset_size));
    const std::uint32_t size = static_cast<std::uint32_t>(ReadBe(head->data() + offset_size, 2));
    if (size != 0) {
      const auto data = in.Take(size, [&](std::uint64_t, std::uint64_t left) {
        return FormatError{ErrorKind::kTruncatedRecord, rec_pos,
                           "record for offset " + hex(r.offset) + " cut short: needs " +
                               Plural(size, "data byte", "data bytes") + ", " +
                               std::to_string(left) + " left"};
      });
      if (!data) return data.failure();
      r.length = static_cast<std::uint16_t>(size);
      r.data_pos = static_cast<std::uint32_t>(data->data() - p.data());
    } else {
      const auto run = in.Take(3, [&](std::uint64_t, std::uint64_t left) {
        return FormatError{ErrorKind::kTruncatedRecord, rec_pos,
                           "run record for offset " + hex(r.offset) +
                               " cut short: its length and byte need 3 bytes, " +
                               std::to_string(left) + " left"};
      });
      if (!run) return run.failure();
      const std::uint32_t length = static_cast<std::uint32_t>(ReadBe(run->data(), 2));
      if (length == 0) {
        return Fail(FormatError{ErrorKind::kZeroRun, rec_pos,
                                "run of length 0 for offset " + hex(r.offset)});
      }
      r.length = static_cast<std::uint16_t>(length);
      r.is_run = 1;
      r.data_pos = static_cast<std::uint32_t>(run->data() + 2 - p.data());
      r.value = (*run)[2];
    }
    out.max_end = std::max(out.max_end, r.end());
    out.records.push_back(r);
  }

  out.eof_pos = in.pos();
  in.Skip(offset_size);
  const std::uint64_t after_pos = in.pos();
  const std::uint64_t after = in.left();
  if (after == 0) return out;
  // Three bytes are the final size, whatever they read: "{x}" is also a size near 7.7 MiB.
  if (after == 3 && !out.wide) {
    out.final_size = static_cast<std::uint32_t>(ReadBe(in.here(), 3));
  } else if (after > 3 && IsJsonObject(p.subspan(after_pos))) {
    out.json_pos = after_pos;
  } else {
    return Fail(
        FormatError{ErrorKind::kTrailingBytes, after_pos,
                    Plural(after, "byte", "bytes") + " after " + eof_name +
                        (out.wide ? ": only none or a JSON object (more than 3 bytes) may follow"
                                  : ": only none, 3 (the final size) or a JSON object (more "
                                    "than 3 bytes) may follow")});
  }
  return out;
}

std::uint64_t OutputSize(const Patch& patch, std::uint64_t rom_size) {
  if (patch.final_size) return *patch.final_size;
  return std::max(rom_size, patch.max_end);
}

std::uint64_t BytesCutFromRecords(const Patch& patch) {
  if (!patch.final_size || patch.max_end <= *patch.final_size) return 0;
  // The union of the record extents past the final size.
  const std::uint64_t cut = *patch.final_size;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  for (const Record& r : patch.records) {
    if (r.end() > cut) spans.emplace_back(std::max<std::uint64_t>(r.offset, cut), r.end());
  }
  std::sort(spans.begin(), spans.end());
  std::uint64_t total = 0, covered_to = 0;
  for (auto [a, b] : spans) {
    a = std::max(a, covered_to);
    if (b > a) total += b - a;
    covered_to = std::max(covered_to, b);
  }
  return total;
}

bool ApplyRecords(const Patch& patch, std::uint64_t base, std::span<std::uint8_t> out) {
  bool changed = false;
  const std::uint8_t* const data = patch.bytes.data();
  const std::uint64_t limit = base + out.size();
  for (const Record& r : patch.records) {
    const std::uint64_t from = std::max<std::uint64_t>(r.offset, base);
    const std::uint64_t to = std::min(r.end(), limit);
    if (from >= to) continue;
    std::uint8_t* const dst = out.data() + (from - base);
    const std::size_t n = static_cast<std::size_t>(to - from);
    if (r.is_run) {
      // Most runs fill what is not yet that byte; the test is cheap beside the fill.
      if (!changed) changed = std::any_of(dst, dst + n, [&](auto b) { return b != r.value; });
      std::memset(dst, r.value, n);
    } else {
      const std::uint8_t* const src = data + r.data_pos + (from - r.offset);
      if (!changed) changed = std::memcmp(dst, src, n) != 0;
      std::memcpy(dst, src, n);
    }
  }
  return changed;
}

std::vector<std::uint8_t> Apply(const Patch& patch, Bytes rom) {
  std::vector<std::uint8_t> out(rom.begin(), rom.end());
  for (const Record& r : patch.records) {
    if (r.end() > out.size()) out.resize(r.end(), 0);
    if (r.is_run) {
      std::fill_n(out.begin() + r.offset, r.length, r.value);
    } else {
      std::copy_n(patch.bytes.begin() + r.data_pos, r.length, out.begin() + r.offset);
    }
  }
  if (patch.final_size) out.resize(*patch.final_size, 0);
  return out;
}

std::optional<std::uint8_t> Writes::ByteAt(std::uint64_t offset) const {
  if (patch_.final_size && offset >= *patch_.final_size) return std::nullopt;
  // The last record over a byte is the one that stays.
  for (auto r = patch_.records.rbegin(); r != patch_.records.rend(); ++r) {
    if (offset < r->offset || offset >= r->end()) continue;
    return r->is_run ? r->value : patch_.bytes[r->data_pos + (offset - r->offset)];
  }
  return std::nullopt;
}

bool Writes::WritesIn(std::uint64_t from, std::uint64_t to) const {
  if (patch_.final_size) to = std::min<std::uint64_t>(to, *patch_.final_size);
  return std::any_of(patch_.records.begin(), patch_.records.end(), [&](const Record& r) {
    return r.length > 0 && r.offset < to && r.end() > from;
  });
}

}  // namespace patcher::ips

namespace patcher::ips {

namespace {

void DescribeIps(const Patch& p, PatchInfo& info) {
  info.records = p.records.size();
  for (const Record& r : p.records) TakeIn(info.touches, r.offset, r.length);
  if (p.final_size) {
    info.target.size = *p.final_size;
    // The final size cuts away what records wrote past it.
    if (info.touches && info.touches->first >= *p.final_size) {
      info.touches.reset();
    } else if (info.touches) {
      info.touches->last = std::min<std::uint64_t>(info.touches->last, *p.final_size - 1);
    }
  }
  if (!p.json_pos) return;
  info.name = "EBP";
  // An object that does not read leaves the records whole: the apply run only warns of it.
  const auto metadata =
      ebp::ReadMetadata(p.bytes.subspan(static_cast<std::size_t>(*p.json_pos)), *p.json_pos);
  if (!metadata) return;
  AddText(info, "title", metadata->title);
  AddText(info, "author", metadata->author);
  AddText(info, "description", metadata->description);
}

}  // namespace

Status<FormatError> Home::Describe(Bytes patch, PatchInfo& info) {
  auto p = Parse(patch);
  if (!p) return p.failure();
  DescribeIps(*p, info);
  return {};
}

}  // namespace patcher::ips
