/*
 * Recognises a patch's format from its first bytes and names common non-patch files, then parses
 * IPS and IPS32 into a list of records that point back into the caller's patch buffer. Parse
 * checks the header, reads records from byte 5 until the end marker, then accepts only nothing, a
 * 3-byte final size or a JSON object after it. It also records max_end and final_size, which
 * OutputSize and BytesCutFromRecords use later. ApplyRecords writes the records clipped to one
 * window of the output, so the output can be produced in pieces; Apply builds the whole result in
 * one vector.
 */
#include "ips/format.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace ips {
namespace {

// Parse reads the next offset-sized field before each record and stops when it equals this value,
// so no record can start at this offset.
constexpr std::uint32_t kEofMarker = 0x454F46;        // "EOF" read as an offset
constexpr std::uint32_t kWideEofMarker = 0x45454F46;  // "EEOF", the same in IPS32

// These readers are big-endian and do no bounds checks; each caller first checks that enough bytes
// are left.
std::uint32_t Be16(const std::uint8_t* p) { return std::uint32_t{p[0]} << 8 | p[1]; }
std::uint32_t Be24(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}
std::uint32_t Be32(const std::uint8_t* p) { return std::uint32_t{p[0]} << 24 | Be24(p + 1); }

bool StartsWith(Bytes b, std::string_view prefix) {
  return b.size() >= prefix.size() && std::memcmp(b.data(), prefix.data(), prefix.size()) == 0;
}

// An offset as the patch's authors write it: "0x001234" (or "0x00001234" in IPS32).
std::string Hex(std::uint32_t v, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s = "0x" + std::string(digits, '0');
  // Hex digits are filled from the right, least significant first, and bits beyond `digits` are
  // dropped: for v = 0x1234 and 6 digits, i = 0 writes '4' at index 7, giving "0x001234".
  for (int i = 0; i < digits; ++i) s[1 + digits - i] = kDigits[(v >> (4 * i)) & 0xF];
  return s;
}

bool IsBlank(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A JSON object that some tools append after "EOF": "{" up to a "}" that ends the file
// (blanks allowed after it). Its content is not read.
bool IsJsonObject(Bytes b) {
  // Only trailing blanks are trimmed; the '{' must be the very first byte. For "{}\n", end is 2,
  // so the check passes.
  std::size_t end = b.size();
  while (end > 0 && IsBlank(b[end - 1])) --end;
  return end >= 2 && b[0] == '{' && b[end - 1] == '}';
}

std::string Plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The first bytes of a file that is not IPS, shown printable for the message.
std::string Shown(Bytes b) {
  std::string s = "\"";
  // Shows at most 5 bytes. Quotes and backslashes are escaped as hex too, so the quoted text stays
  // unambiguous: a zero byte shows as \x00.
  for (std::size_t i = 0; i < 5 && i < b.size(); ++i) {
    std::uint8_t c = b[i];
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      s += static_cast<char>(c);
    } else {
      static const char kDigits[] = "0123456789ABCDEF";
      s += "\\x";
      s += kDigits[c >> 4];
      s += kDigits[c & 0xF];
    }
  }
  return s + "\"";
}

}  // namespace

const char* ErrorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kEmpty:
      return "empty";
    case ErrorKind::kBadHeader:
      return "bad header";
    case ErrorKind::kOtherFormat:
      return "other format";
    case ErrorKind::kTruncatedRecord:
      return "record cut short";
    case ErrorKind::kZeroRun:
      return "run of length 0";
    case ErrorKind::kMissingEof:
      return "missing EOF";
    case ErrorKind::kTrailingBytes:
      return "bytes after EOF";
    case ErrorKind::kTooLarge:
      return "too large";
    case ErrorKind::kCutShort:
      return "cut short";
    case ErrorKind::kBadNumber:
      return "number too large";
    case ErrorKind::kOutOfRange:
      return "out of range";
    case ErrorKind::kBadChecksum:
      return "bad checksum";
    case ErrorKind::kReadsPastRom:
      return "reads past the ROM";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

// The four prefixes differ, so the order of the tests does not matter. Recognising "PATCH" and
// "IPS32" takes 5 bytes.
std::optional<Format> DetectFormat(Bytes f) {
  if (StartsWith(f, "PATCH")) return Format::kIps;
  if (StartsWith(f, "IPS32")) return Format::kIps32;
  if (StartsWith(f, "BPS1")) return Format::kBps;
  if (StartsWith(f, "UPS1")) return Format::kUps;
  return std::nullopt;
}

const char* FormatName(Format format) {
  switch (format) {
    case Format::kIps:
      return "IPS";
    case Format::kIps32:
      return "IPS32";
    case Format::kBps:
      return "BPS";
    case Format::kUps:
      return "UPS";
  }
  return "?";
}

std::optional<std::string> DetectOtherFormat(Bytes f) {
  if (StartsWith(f, "PPF")) return "a PPF patch (PlayStation), which Ips does not read";
  if (f.size() >= 3 && f[0] == 0xD6 && f[1] == 0xC3 && f[2] == 0xC4) {
    return "an xdelta/VCDIFF patch (use xdelta3)";
  }
  if (StartsWith(f, "PK\x03\x04")) return "a ZIP archive (extract the patch from it first)";
  if (StartsWith(f, "Rar!")) return "a RAR archive (extract the patch from it first)";
  if (StartsWith(f, "7z\xBC\xAF")) return "a 7z archive (extract the patch from it first)";
  if (f.size() >= 2 && f[0] == 0x1F && f[1] == 0x8B) {
    return "a gzip file (decompress it first)";
  }
  // A saved web page: markup at the start, after an optional byte-order mark and blanks.
  std::size_t i = 0;
  // A UTF-8 byte-order mark is skipped. Blanks are skipped only up to position 4096, which keeps
  // the whole scan within the first 4 KiB.
  if (StartsWith(f, "\xEF\xBB\xBF")) i = 3;
  while (i < f.size() && i < 4096 && IsBlank(f[i])) ++i;
  if (i < f.size() && f[i] == '<') {
    std::string head;
    // Up to 16 bytes are lowercased so that tags match in any case: "<!DOCTYPE HTML>" matches
    // "<!doctype html".
    for (std::size_t j = i; j < f.size() && head.size() < 16; ++j) {
      std::uint8_t c = f[j];
      head += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    for (const char* tag :
         {"<!doctype html", "<html", "<head", "<!--", "<?xml", "<body", "<meta"}) {
      if (head.compare(0, std::strlen(tag), tag) == 0) {
        return "a saved web page, not the patch itself (download the file the page links to)";
      }
    }
  }
  return std::nullopt;
}

std::optional<FormatError> Parse(Bytes p, Patch& out) {
  // Resetting first ensures nothing from an earlier parse survives. On an error, out keeps the
  // records read up to that point.
  out = Patch{};
  out.bytes = p;
  const std::uint64_t n = p.size();
  if (n == 0) return FormatError{ErrorKind::kEmpty, 0, "the file is empty"};
  // Capping at 4 GiB guarantees that every position in the patch fits the 32-bit data_pos.
  if (n > 0xFFFFFFFFu) {
    return FormatError{ErrorKind::kTooLarge, 0, "4 GiB or larger: not an IPS patch"};
  }
  const std::optional<Format> format = DetectFormat(p);
  if (format != Format::kIps && format != Format::kIps32) {
    // A plain other format is named before a BPS or UPS header is reported, and both come before
    // the short-"PATCH" case.
    if (auto other = DetectOtherFormat(p)) {
      return FormatError{ErrorKind::kOtherFormat, 0,
                         "not a patch Ips reads (IPS, IPS32, BPS, UPS): this is " + *other};
    }
    if (format) {
      return FormatError{
          ErrorKind::kBadHeader, 0,
          std::string("not an IPS patch: this is a ") + FormatName(*format) + " patch"};
    }
    // A file shorter than the header that matches as far as it goes: for "PAT", n is 3, so the
    // error points at byte 3. A truncated "IPS32" is not caught here.
    if (n < 5 && std::memcmp(p.data(), "PATCH", n) == 0) {
      return FormatError{
          ErrorKind::kBadHeader, n,
          "header \"PATCH\" cut short: the file ends after " + Plural(n, "byte", "bytes")};
    }
    return FormatError{ErrorKind::kBadHeader, 0,
                       "not a patch Ips reads (IPS, IPS32, BPS, UPS): it starts with " + Shown(p)};
  }
  out.wide = format == Format::kIps32;
  // IPS32 differs only in its offsets, one byte wider, and its end marker, "EEOF".
  const std::uint64_t offset_size = out.wide ? 4 : 3;
  const std::uint32_t eof_marker = out.wide ? kWideEofMarker : kEofMarker;
  const char* const eof_name = out.wide ? "\"EEOF\"" : "\"EOF\"";
  auto read_offset = [&](std::uint64_t at) { return out.wide ? Be32(&p[at]) : Be24(&p[at]); };
  auto hex = [&](std::uint32_t v) { return Hex(v, out.wide ? 8 : 6); };

  // n is at least 5 here because the header matched. The estimate assumes about 8 bytes per
  // record.
  out.records.reserve((n - 5) / 8 + 1);  // room for the usual records, without reallocations
  std::uint64_t pos = 5;
  for (;;) {
    const std::uint64_t left = n - pos;
    // The end-marker test comes first, so a trailing marker is never read as a record.
    if (left >= offset_size && read_offset(pos) == eof_marker) break;
    if (left < offset_size) {
      return FormatError{
          ErrorKind::kMissingEof, pos,
          std::string("end marker ") + eof_name + " missing: " +
              (left == 0 ? std::string("the file ends here")
                         : "the file ends with " + Plural(left, "stray byte", "stray bytes"))};
    }
    const std::uint64_t rec_pos = pos;
    // A record needs its offset plus a 2-byte size before its data can be checked.
    if (left < offset_size + 2) {
      return FormatError{ErrorKind::kTruncatedRecord, rec_pos,
                         "record cut short: its offset and size need " +
                             std::to_string(offset_size + 2) + " bytes, " + std::to_string(left) +
                             " left"};
    }
    Record r{};
    r.offset = read_offset(pos);
    std::uint32_t size = Be16(&p[pos + offset_size]);
    pos += offset_size + 2;
    // A size of 0 marks a run record: a 2-byte length and one fill byte follow. A data record of
    // size 3 takes 3 + 2 + 3 = 8 bytes in IPS.
    if (size != 0) {
      if (n - pos < size) {
        return FormatError{ErrorKind::kTruncatedRecord, rec_pos,
                           "record for offset " + hex(r.offset) + " cut short: needs " +
                               Plural(size, "data byte", "data bytes") + ", " +
                               std::to_string(n - pos) + " left"};
      }
      r.length = static_cast<std::uint16_t>(size);
      // The cast fits because n < 4 GiB was checked above.
      r.data_pos = static_cast<std::uint32_t>(pos);
      pos += size;
    } else {
      if (n - pos < 3) {
        return FormatError{ErrorKind::kTruncatedRecord, rec_pos,
                           "run record for offset " + hex(r.offset) +
                               " cut short: its length and byte need 3 bytes, " +
                               std::to_string(n - pos) + " left"};
      }
      std::uint32_t run = Be16(&p[pos]);
      if (run == 0) {
        return FormatError{ErrorKind::kZeroRun, rec_pos,
                           "run of length 0 for offset " + hex(r.offset)};
      }
      r.length = static_cast<std::uint16_t>(run);
      r.is_run = 1;
      // For a run, data_pos points at the fill byte, which is also copied into value.
      r.data_pos = static_cast<std::uint32_t>(pos + 2);
      r.value = p[pos + 2];
      pos += 3;
    }
    // end() is computed in 64 bits, so a 32-bit IPS32 offset plus its length cannot wrap.
    out.max_end = std::max(out.max_end, r.end());
    out.records.push_back(r);
  }

  out.eof_pos = pos;
  // after_pos skips the end marker itself; eof_pos keeps where the marker starts.
  const std::uint64_t after_pos = pos + offset_size;
  const std::uint64_t after = n - after_pos;
  if (after == 0) return std::nullopt;
  // Three bytes are the final size, whatever they read: "{x}" is also a size near 7.7 MiB.
  if (after == 3 && !out.wide) {
    out.final_size = Be24(&p[after_pos]);
  } else if (after > 3 && IsJsonObject(p.subspan(after_pos))) {
    out.json_pos = after_pos;
  } else {
    return FormatError{ErrorKind::kTrailingBytes, after_pos,
                       Plural(after, "byte", "bytes") + " after " + eof_name +
                           (out.wide ? ": only none or a JSON object (more than 3 bytes) may follow"
                                     : ": only none, 3 (the final size) or a JSON object (more "
                                       "than 3 bytes) may follow")};
  }
  return std::nullopt;
}

std::uint64_t OutputSize(const Patch& patch, std::uint64_t rom_size) {
  // A final size overrides both the ROM and the records. With a ROM of 1000 bytes and max_end
  // 1200, the output is 1200 without a final size, or exactly 800 with a final size of 800.
  if (patch.final_size) return *patch.final_size;
  return std::max(rom_size, patch.max_end);
}

std::uint64_t BytesCutFromRecords(const Patch& patch) {
  // Nothing is cut when there is no final size or every record ends at or before it.
  if (!patch.final_size || patch.max_end <= *patch.final_size) return 0;
  // The union of the record extents past the final size.
  const std::uint64_t cut = *patch.final_size;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  for (const Record& r : patch.records) {
    // Each span is clipped to start at the cut, so only the part past the final size counts.
    if (r.end() > cut) spans.emplace_back(std::max<std::uint64_t>(r.offset, cut), r.end());
  }
  std::sort(spans.begin(), spans.end());
  std::uint64_t total = 0, covered_to = 0;
  // Sorted spans are merged by sweeping once, so overlapping bytes count once. With a cut of 10
  // and spans [10,20) and [15,30), the first adds 10 and moves covered_to to 20; the second starts
  // at 20 and adds 10, for a total of 20.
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
  // The window covers output positions [base, limit), and out[0] is position base.
  const std::uint64_t limit = base + out.size();
  for (const Record& r : patch.records) {
    const std::uint64_t from = std::max<std::uint64_t>(r.offset, base);
    const std::uint64_t to = std::min(r.end(), limit);
    // The record lies wholly outside this window; another call covers it.
    if (from >= to) continue;
    std::uint8_t* const dst = out.data() + (from - base);
    const std::size_t n = static_cast<std::size_t>(to - from);
    if (r.is_run) {
      // Most runs fill what is not yet that byte; the test is cheap beside the fill.
      if (!changed) changed = std::any_of(dst, dst + n, [&](auto b) { return b != r.value; });
      std::memset(dst, r.value, n);
    } else {
      // The source is shifted by as much as the start was clipped, so a record cut at the window's
      // left edge copies its matching middle part.
      const std::uint8_t* const src = data + r.data_pos + (from - r.offset);
      if (!changed) changed = std::memcmp(dst, src, n) != 0;
      std::memcpy(dst, src, n);
    }
  }
  return changed;
}

std::vector<std::uint8_t> Apply(const Patch& patch, Bytes rom) {
  // The output starts as the ROM and grows with zeros whenever a record reaches past it. Records
  // apply in file order, so a later one overwrites an earlier one.
  std::vector<std::uint8_t> out(rom.begin(), rom.end());
  for (const Record& r : patch.records) {
    if (r.end() > out.size()) out.resize(r.end(), 0);
    if (r.is_run) {
      std::fill_n(out.begin() + r.offset, r.length, r.value);
    } else {
      std::copy_n(patch.bytes.begin() + r.data_pos, r.length, out.begin() + r.offset);
    }
  }
  // A final size cuts a longer result or extends a shorter one with zeros, matching OutputSize.
  if (patch.final_size) out.resize(*patch.final_size, 0);
  return out;
}

}  // namespace ips
