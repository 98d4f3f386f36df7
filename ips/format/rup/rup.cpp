/*
 * Reads a RUP patch into entries with their records and overflow, and applies one entry in either
 * direction. It also turns header fields and ROM type bytes into text. Parse checks the magic, the
 * header size and the encoding byte, and slices the eight text fields. It then reads commands
 * until a 0, attaches each record to the latest entry, and refuses records reaching past the part
 * both files share. Apply clamps every write to the output span, so an input or output of another
 * size than the entry's is cut or zero-filled rather than refused. Home::Describe parses first,
 * then copies the fields, the facts of each file and, for a patch of one file, the touched ranges
 * into PatchInfo.
 */
#include "ips/format/rup/rup.h"

#include <algorithm>

#include "ips/base/endian.h"
#include "ips/base/text.h"
#include "ips/format/reader.h"

namespace patcher::rup {
namespace {

auto CutShort(const char* what) { return NeedsMore("RUP", what); }

// A number: its length in a byte, then that many bytes, little-endian. More than 8 bytes
// would be larger than any file, unless the extra ones are zero.
Parsed<std::uint64_t> Number(Reader& in, const char* what) {
  // The command's start is kept so that an oversized number is reported where its length byte is.
  const std::uint64_t at = in.pos();
  const auto length = in.Be(1, CutShort(what));
  if (!length) return length.failure();
  const auto bytes = in.Take(*length, CutShort(what));
  if (!bytes) return bytes.failure();
  // Only bytes past the eighth must be zero. For example, a length of 9 whose last byte is 0 reads
  // as the first 8 bytes.
  for (std::size_t i = 8; i < bytes->size(); ++i) {
    if ((*bytes)[i] != 0) {
      return Fail(FormatError{ErrorKind::kBadNumber, at, std::string(what) + " is too large"});
    }
  }
  return ReadLe(bytes->data(), std::min<std::size_t>(bytes->size(), 8));
}

Status<FormatError> ReadEntry(Reader& in, Entry& e) {
  const auto name_length = Number(in, "a file name's length");
  if (!name_length) return name_length.failure();
  const auto name = in.Take(*name_length, CutShort("a file name"));
  if (!name) return name.failure();
  // Entries whose names need a given length are checked here only against the bytes left in the
  // patch.
  e.name = *name;
  const auto type = in.Be(1, CutShort("the ROM type"));
  if (!type) return type.failure();
  e.rom_type = static_cast<std::uint8_t>(*type);
  const auto source_size = Number(in, "the source size");
  if (!source_size) return source_size.failure();
  const auto target_size = Number(in, "the target size");
  if (!target_size) return target_size.failure();
  e.source_size = *source_size;
  e.target_size = *target_size;
  const auto md5s = in.Take(32, CutShort("the two MD5s"));
  if (!md5s) return md5s.failure();
  std::copy_n(md5s->begin(), 16, e.source_md5.begin());
  std::copy_n(md5s->begin() + 16, 16, e.target_md5.begin());
  // Equal sizes carry no overflow mode and no overflow bytes, so the entry ends here.
  if (e.source_size == e.target_size) return {};
  const bool shrinks = e.source_size > e.target_size;
  const std::uint64_t mode_at = in.pos();
  const auto mode = in.Be(1, CutShort("the overflow mode"));
  if (!mode) return mode.failure();
  const char want = shrinks ? 'M' : 'A';
  if (*mode != static_cast<std::uint64_t>(want)) {
    return Fail(FormatError{ErrorKind::kBadHeader, mode_at,
                            "overflow mode is the byte 0x" + Hex(*mode, 2) + ", not \"" + want +
                                "\" for a " + (shrinks ? "target shorter" : "target longer") +
                                " than its source"});
  }
  const std::uint64_t over_at = in.pos();
  const auto length = Number(in, "the overflow's length");
  if (!length) return length.failure();
  // The direction picked by shrinks makes this subtraction never wrap.
  const std::uint64_t expected =
      shrinks ? e.source_size - e.target_size : e.target_size - e.source_size;
  if (*length != expected) {
    return Fail(FormatError{ErrorKind::kOutOfRange, over_at,
                            "overflow of " + std::to_string(*length) + " bytes where the sizes " +
                                "differ by " + std::to_string(expected)});
  }
  const auto over = in.Take(*length, CutShort("the overflow bytes"));
  if (!over) return over.failure();
  e.overflow.resize(over->size());
  // The overflow is stored inverted. Undoing it here lets Apply copy the bytes as they are.
  std::transform(over->begin(), over->end(), e.overflow.begin(),
                 [](std::uint8_t b) { return static_cast<std::uint8_t>(b ^ 0xFF); });
  return {};
}

}  // namespace

Parsed<Patch> Parse(Bytes p) {
  Patch out;
  if (!StartsWith(p, "NINJA2")) {
    return Fail(FormatError{ErrorKind::kBadHeader, 0,
                            "not a RUP patch: it does not start with \"NINJA2\""});
  }
  // The magic is checked first, so a short file that is not RUP is reported as not RUP rather than
  // cut short.
  if (p.size() < kHeaderSize) {
    return Fail(FormatError{ErrorKind::kCutShort, p.size(),
                            "RUP patch cut short: its text fields need 2048 bytes, the file has " +
                                std::to_string(p.size())});
  }
  out.encoding = p[kEncodingOffset];
  if (out.encoding > 1) {
    return Fail(FormatError{ErrorKind::kBadHeader, kEncodingOffset,
                            "text encoding " + std::to_string(out.encoding) +
                                " is neither 0 (the system's code page) nor 1 (UTF-8)"});
  }
  // Each field is a view of its fixed place in the header, zero padding included. Text trims it
  // when shown.
  for (std::size_t i = 0; i < std::size(kFields); ++i) {
    out.fields[i] = p.subspan(kFields[i].offset, kFields[i].size);
  }
  // Commands start right after the fixed header.
  Reader in(p, kHeaderSize, p.size());
  for (;;) {
    const std::uint64_t at = in.pos();
    const auto command = in.Be(1, CutShort("the command that ends the patch (0)"));
    if (!command) return command.failure();
    if (*command == 0) break;
    if (*command == 1) {
      Entry e;
      e.at = at;
      if (auto s = ReadEntry(in, e); !s) return s.failure();
      out.entries.push_back(std::move(e));
    } else if (*command == 2) {
      // Records belong to the entry opened most recently, so one before any entry has nowhere to
      // go.
      if (out.entries.empty()) {
        return Fail(
            FormatError{ErrorKind::kBadHeader, at, "XOR record before any file entry (command 1)"});
      }
      Entry& e = out.entries.back();
      Record r;
      r.at = at;
      const auto offset = Number(in, "a record's offset");
      if (!offset) return offset.failure();
      const auto length = Number(in, "a record's length");
      if (!length) return length.failure();
      const auto data = in.Take(*length, CutShort("a record's XOR bytes"));
      if (!data) return data.failure();
      r.offset = *offset;
      r.xor_bytes = *data;
      // The bytes past the smaller file's end are the overflow's: records change only what
      // both files have.
      const std::uint64_t shared = std::min(e.source_size, e.target_size);
      // The first test keeps shared - r.offset from wrapping. For example, with shared 100, a
      // 3-byte record at 98 is refused because 3 > 100 - 98.
      if (r.offset > shared || r.xor_bytes.size() > shared - r.offset) {
        return Fail(FormatError{ErrorKind::kOutOfRange, at,
                                "record of " + Plural(r.xor_bytes.size(), "byte", "bytes") +
                                    " at offset " + std::to_string(r.offset) +
                                    " reaches past the " + std::to_string(shared) +
                                    " bytes both files have"});
      }
      e.records.push_back(r);
    } else {
      return Fail(FormatError{ErrorKind::kBadHeader, at,
                              "unknown command 0x" + Hex(*command, 2) +
                                  " (1 opens a file, 2 is a record, 0 ends the patch)"});
    }
  }
  // Bytes after the ending 0 are refused, not ignored.
  if (!in.at_end()) {
    return Fail(
        FormatError{ErrorKind::kTrailingBytes, in.pos(),
                    Plural(in.left(), "byte", "bytes") + " after the command that ends the patch"});
  }
  // A patch whose first command is 0 parses this far, so an empty patch is caught here.
  if (out.entries.empty()) {
    return Fail(
        FormatError{ErrorKind::kBadHeader, kHeaderSize, "RUP patch without any file entry"});
  }
  return out;
}

// Copies at most the shared size from input, zeroes the rest of out, XORs each record into out,
// then writes the overflow when out is the longer side. For example, with source 10 and target 13,
// forwards copies 10 bytes, applies the records and writes 3 overflow bytes at 10..12. Reverting
// with a 13-byte input and a 10-byte out copies 10 bytes and XORs; the input's last 3 bytes are
// dropped.
void Apply(const Entry& e, Bytes input, std::span<std::uint8_t> out, bool revert) {
  const std::uint64_t shared = std::min(e.source_size, e.target_size);
  const std::size_t kept =
      static_cast<std::size_t>(std::min<std::uint64_t>({shared, input.size(), out.size()}));
  std::copy_n(input.begin(), kept, out.begin());
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(kept), out.end(), 0);
  for (const Record& r : e.records) {
    // Records are clipped to out. Parse has already kept them within the shared part.
    if (r.offset >= out.size()) continue;
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(r.xor_bytes.size(), out.size() - r.offset));
    std::uint8_t* const dst = out.data() + r.offset;
    for (std::size_t i = 0; i < n; ++i) dst[i] ^= r.xor_bytes[i];
  }
  // Past the shared part: the overflow, when it is the output's (the target's bytes forwards,
  // the source's backwards).
  const bool output_longer = revert ? e.source_size > e.target_size : e.target_size > e.source_size;
  if (output_longer && shared < out.size()) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(e.overflow.size(), out.size() - shared));
    std::copy_n(e.overflow.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(shared));
  }
}

std::string Text(Bytes field) {
  // The cut comes at the first zero, or at the field's end when the field has none.
  const auto zero = std::find(field.begin(), field.end(), 0);
  std::size_t n = static_cast<std::size_t>(zero - field.begin());
  while (n > 0 && IsBlank(field[n - 1])) --n;
  return std::string(field.begin(), field.begin() + static_cast<std::ptrdiff_t>(n));
}

std::string RomTypeName(std::uint8_t type) {
  static const char* const kNames[] = {"raw file",  "NES",      "Famicom Disk System", "SNES",
                                       "N64",       "Game Boy", "Master System",       "Mega Drive",
                                       "PC Engine", "Lynx"};
  // Type numbers past the table are shown as their number instead of being refused.
  if (type < std::size(kNames)) return kNames[type];
  return "type " + std::to_string(type);
}

}  // namespace patcher::rup

namespace patcher::rup {

namespace {

// Adds every text field, then one RupFile per entry, and sums the record counts over all entries.
void DescribeRup(const Patch& p, PatchInfo& info) {
  for (std::size_t i = 0; i < std::size(kFields); ++i) {
    AddText(info, kFields[i].key, Text(p.fields[i]));
  }
  for (const Entry& e : p.entries) {
    RupFile file{AsText(e.name), RomTypeName(e.rom_type), {}, {}, e.records.size()};
    file.source = FileFacts{e.source_size, std::nullopt, e.source_md5};
    file.target = FileFacts{e.target_size, std::nullopt, e.target_md5};
    info.records += e.records.size();
    info.files.push_back(std::move(file));
  }
  // With one file, the patch's source and target are that file's; with more, each entry's.
  if (p.entries.size() != 1) return;
  const Entry& e = p.entries[0];
  info.source = info.files[0].source;
  info.target = info.files[0].target;
  // Ranges come from each record's bytes. A growing target adds its tail past the source; a
  // shrinking one adds nothing.
  for (const Record& r : e.records) TakeIn(info.touches, r.offset, r.xor_bytes.size());
  if (e.target_size > e.source_size)
    TakeIn(info.touches, e.source_size, e.target_size - e.source_size);
}

}  // namespace

Status<FormatError> Home::Describe(Bytes patch, PatchInfo& info) {
  // A patch that fails Parse leaves info unfilled and returns Parse's error.
  auto p = Parse(patch);
  if (!p) return p.failure();
  DescribeRup(*p, info);
  return {};
}

}  // namespace patcher::rup
