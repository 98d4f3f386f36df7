#include "ips/format/aps/aps.h"

#include <algorithm>
#include <cstring>

#include "ips/base/endian.h"
#include "ips/base/text.h"
#include "ips/format/reader.h"

namespace patcher::aps {
namespace {

auto CutShort(const char* what) { return NeedsMore("APS", what); }

std::string Hex8(std::uint64_t v) { return "0x" + Hex(v, 8); }

// The N64 kind, from "APS10" on.
Parsed<Patch> ParseN64(Bytes p) {
  Patch out;
  out.kind = Kind::kN64;
  Reader in(p, 5, p.size());
  const auto type = in.Be(1, CutShort("the patch type"));
  if (!type) return type.failure();
  if (*type > 1) {
    return Fail(FormatError{
        ErrorKind::kBadHeader, 5,
        "APS patch type " + std::to_string(*type) + " is neither 0 (simple) nor 1 (N64 image)"});
  }
  const auto encoding = in.Be(1, CutShort("the encoding"));
  if (!encoding) return encoding.failure();
  if (*encoding != 0) {
    return Fail(FormatError{
        ErrorKind::kBadHeader, 6,
        "APS encoding " + std::to_string(*encoding) + " is not 0, the only one there is"});
  }
  const auto description = in.Take(kN64DescriptionSize, CutShort("the description"));
  if (!description) return description.failure();
  out.description = *description;
  out.has_image = *type == 1;
  if (out.has_image) {
    const auto order = in.Be(1, CutShort("the image format"));
    if (!order) return order.failure();
    if (*order > 1) {
      return Fail(FormatError{
          ErrorKind::kBadHeader, in.pos() - 1,
          "image format " + std::to_string(*order) + " is neither 0 (V64) nor 1 (Z64)"});
    }
    out.v64 = *order == 0;
    // The cartridge id, country and CRC, as the image's header holds them, then 5 bytes kept
    // free: the field widths add up to the output size at byte 74.
    const auto id = in.Take(2 + 1 + 8 + 5, CutShort("the N64 image fields"));
    if (!id) return id.failure();
    std::copy_n(id->begin(), 2, out.id.cart_id.begin());
    out.id.country = (*id)[2];
    std::copy_n(id->begin() + 3, 8, out.id.crc.begin());
  }
  const auto size = in.Take(4, CutShort("the output size"));
  if (!size) return size.failure();
  out.output_size = static_cast<std::uint32_t>(ReadLe(size->data(), 4));
  while (!in.at_end()) {
    N64Record r;
    r.at = in.pos();
    const auto head = in.Take(5, CutShort("a record's offset and length"));
    if (!head) return head.failure();
    r.offset = static_cast<std::uint32_t>(ReadLe(head->data(), 4));
    const std::uint8_t length = (*head)[4];
    if (length != 0) {
      const auto data = in.Take(length, CutShort("a record's data"));
      if (!data) return data.failure();
      r.data = *data;
      r.length = length;
    } else {
      const auto run = in.Take(2, CutShort("a run's byte and length"));
      if (!run) return run.failure();
      if ((*run)[1] == 0) {
        return Fail(FormatError{ErrorKind::kZeroRun, r.at + 6,
                                "run at " + Hex8(r.offset) + " has length 0"});
      }
      r.data = run->first(1);
      r.length = (*run)[1];
    }
    // A record past the output size would write what the patch itself cuts away.
    if (std::uint64_t{r.offset} + r.length > out.output_size) {
      return Fail(FormatError{ErrorKind::kOutOfRange, r.at,
                              "record writes bytes " + Hex8(r.offset) + " to " +
                                  Hex8(std::uint64_t{r.offset} + r.length - 1) +
                                  ", past the output size of " + std::to_string(out.output_size) +
                                  " bytes"});
    }
    out.records.push_back(r);
  }
  return out;
}

// The GBA kind, from "APS1" on.
Parsed<Patch> ParseGba(Bytes p) {
  Patch out;
  out.kind = Kind::kGba;
  Reader in(p, 4, p.size());
  const auto sizes = in.Take(8, CutShort("the source and target sizes"));
  if (!sizes) return sizes.failure();
  out.source_size = static_cast<std::uint32_t>(ReadLe(sizes->data(), 4));
  out.target_size = static_cast<std::uint32_t>(ReadLe(sizes->data() + 4, 4));
  const std::uint64_t size = std::max(out.source_size, out.target_size);
  std::uint64_t next = 0;  // where the next block may start: blocks are in order, apart
  while (!in.at_end()) {
    GbaBlock b;
    b.at = in.pos();
    const auto head = in.Take(8, CutShort("a block's offset and CRC-16s"));
    if (!head) return head.failure();
    b.offset = static_cast<std::uint32_t>(ReadLe(head->data(), 4));
    b.source_crc = static_cast<std::uint16_t>(ReadLe(head->data() + 4, 2));
    b.target_crc = static_cast<std::uint16_t>(ReadLe(head->data() + 6, 2));
    const auto data = in.Take(kGbaBlockSize, CutShort("a block's 65536 XOR bytes"));
    if (!data) return data.failure();
    b.xor_bytes = *data;
    if (b.offset >= size) {
      return Fail(FormatError{ErrorKind::kOutOfRange, b.at,
                              "block at " + Hex8(b.offset) +
                                  " starts past the end of both files (" + std::to_string(size) +
                                  " bytes)"});
    }
    // Blocks in order and apart, as they are made: each byte is changed by one block only,
    // so that each block's CRC-16s say what the ROM holds there.
    if (b.offset < next) {
      return Fail(FormatError{
          ErrorKind::kOutOfRange, b.at,
          "block at " + Hex8(b.offset) + " overlaps or comes before the block before it"});
    }
    next = std::uint64_t{b.offset} + kGbaBlockSize;
    out.blocks.push_back(b);
  }
  return out;
}

bool FitsGbaLayout(Bytes p) {
  return p.size() >= kGbaHeaderSize && (p.size() - kGbaHeaderSize) % kGbaRecordSize == 0;
}

}  // namespace

Parsed<Patch> Parse(Bytes p) {
  if (!StartsWith(p, "APS1")) {
    return Fail(
        FormatError{ErrorKind::kBadHeader, 0, "not an APS patch: it does not start with \"APS1\""});
  }
  const bool n64_magic = StartsWith(p, "APS10");
  if (n64_magic && p.size() >= 7 && p[5] <= 1 && p[6] == 0) {
    auto n64 = ParseN64(p);
    if (n64 || !FitsGbaLayout(p)) return n64;
  }
  if (FitsGbaLayout(p) || !n64_magic) return ParseGba(p);
  return ParseN64(p);
}

// The CRC-16 of a byte followed by k zero bytes, for k = 0..15, from a start of 0. The CRC is
// linear and its state is the next two bytes' worth of input, so sixteen bytes at a time are
// sixteen lookups that do not wait on each other: far faster than one lookup a byte, each
// waiting on the one before, over the whole ROM that each block check covers.
using Crc16Tables = std::array<std::array<std::uint16_t, 256>, 16>;

const Crc16Tables& Crc16TablesOf() {
  static const Crc16Tables kTables = [] {
    Crc16Tables t{};
    for (unsigned i = 0; i < 256; ++i) {
      auto c = static_cast<std::uint16_t>(i << 8);
      for (int k = 0; k < 8; ++k)
        c = static_cast<std::uint16_t>(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
      t[0][i] = c;
    }
    for (std::size_t k = 1; k < t.size(); ++k) {
      for (unsigned i = 0; i < 256; ++i) {
        const std::uint16_t c = t[k - 1][i];
        t[k][i] = static_cast<std::uint16_t>(c << 8 ^ t[0][c >> 8]);
      }
    }
    return t;
  }();
  return kTables;
}

std::uint16_t Crc16(Bytes data, std::uint16_t crc) {
  const Crc16Tables& t = Crc16TablesOf();
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  for (; n >= 16; n -= 16, p += 16) {
    crc = static_cast<std::uint16_t>(
        t[15][p[0] ^ (crc >> 8)] ^ t[14][p[1] ^ (crc & 0xFF)] ^ t[13][p[2]] ^ t[12][p[3]] ^
        t[11][p[4]] ^ t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^ t[7][p[8]] ^ t[6][p[9]] ^
        t[5][p[10]] ^ t[4][p[11]] ^ t[3][p[12]] ^ t[2][p[13]] ^ t[1][p[14]] ^ t[0][p[15]]);
  }
  for (; n > 0; --n, ++p) crc = static_cast<std::uint16_t>(crc << 8 ^ t[0][(crc >> 8 ^ *p)]);
  return crc;
}

std::array<std::uint8_t, kGbaBlockSize> GbaBlockOf(Bytes file, std::uint64_t offset) {
  std::array<std::uint8_t, kGbaBlockSize> block{};
  if (offset < file.size()) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(kGbaBlockSize, file.size() - offset));
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(offset), n, block.begin());
  }
  return block;
}

std::uint16_t GbaBlockCrc16(Bytes file, std::uint64_t offset) {
  static constexpr std::array<std::uint8_t, kGbaBlockSize> kZeros{};
  const std::size_t n =
      offset < file.size()
          ? static_cast<std::size_t>(std::min<std::uint64_t>(kGbaBlockSize, file.size() - offset))
          : 0;
  const std::uint16_t crc = Crc16(file.subspan(n == 0 ? 0 : offset, n));
  return Crc16(Bytes(kZeros).first(kGbaBlockSize - n), crc);
}

void ApplyGba(const Patch& patch, Bytes source, std::span<std::uint8_t> out) {
  const std::size_t kept = std::min(out.size(), source.size());
  std::copy_n(source.begin(), kept, out.begin());
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(kept), out.end(), 0);
  for (const GbaBlock& b : patch.blocks) {
    if (b.offset >= out.size()) continue;
    const std::size_t n = std::min<std::size_t>(kGbaBlockSize, out.size() - b.offset);
    std::uint8_t* const dst = out.data() + b.offset;
    const std::uint8_t* const x = b.xor_bytes.data();
    // Eight bytes at a time: a byte loop over the whole ROM costs more than the rest of a run.
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t word, mask;
      std::memcpy(&word, dst + i, 8);
      std::memcpy(&mask, x + i, 8);
      word ^= mask;
      std::memcpy(dst + i, &word, 8);
    }
    for (; i < n; ++i) dst[i] ^= x[i];
  }
}

std::optional<N64Id> IdOf(Bytes rom, bool v64) {
  if (rom.size() < 0x40) return std::nullopt;
  // A V64 image holds each pair of bytes swapped.
  const auto at = [&](std::size_t i) { return rom[v64 ? i ^ 1 : i]; };
  N64Id id;
  id.cart_id = {at(0x3C), at(0x3D)};
  id.country = at(0x3E);
  for (std::size_t i = 0; i < 8; ++i) id.crc[i] = at(0x10 + i);
  return id;
}

void ApplyN64(const Patch& patch, Bytes rom, std::span<std::uint8_t> out) {
  const std::size_t kept = std::min(out.size(), rom.size());
  std::copy_n(rom.begin(), kept, out.begin());
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(kept), out.end(), 0);
  for (const N64Record& r : patch.records) {
    std::uint8_t* const dst = out.data() + r.offset;  // inside: checked when read
    if (r.data.size() == r.length) {
      std::copy(r.data.begin(), r.data.end(), dst);
    } else {
      std::fill_n(dst, r.length, r.data[0]);
    }
  }
}

bool N64AlreadyApplied(const Patch& patch, Bytes rom) {
  if (rom.size() != patch.output_size) return false;
  // Records may overlap, a later one over an earlier one: only applying them all tells.
  std::vector<std::uint8_t> out(rom.size());
  ApplyN64(patch, rom, out);
  return std::equal(out.begin(), out.end(), rom.begin());
}

std::string DescriptionOf(const Patch& patch) {
  std::size_t n = patch.description.size();
  while (n > 0 && (patch.description[n - 1] == ' ' || patch.description[n - 1] == 0)) --n;
  // Text ends at its first zero, where it has one.
  const auto zero = std::find(patch.description.begin(), patch.description.begin() + n, 0);
  return std::string(patch.description.begin(), zero);
}

std::optional<std::uint8_t> Writes::ByteAt(std::uint64_t offset) const {
  // The last record over a byte is the one that stays.
  for (auto r = patch_.records.rbegin(); r != patch_.records.rend(); ++r) {
    if (offset < r->offset || offset >= std::uint64_t{r->offset} + r->length) continue;
    return r->data.size() == r->length ? r->data[offset - r->offset] : r->data[0];
  }
  return std::nullopt;
}

bool Writes::WritesIn(std::uint64_t from, std::uint64_t to) const {
  for (const N64Record& r : patch_.records) {
    if (r.length > 0 && r.offset < to && std::uint64_t{r.offset} + r.length > from) return true;
  }
  return false;
}

std::vector<std::uint8_t> Writes::ApplyTo(Bytes input) const {
  std::vector<std::uint8_t> out(patch_.output_size);
  ApplyN64(patch_, input, out);
  return out;
}

}  // namespace patcher::aps

namespace patcher::aps {

namespace {

void DescribeAps(const Patch& p, PatchInfo& info) {
  if (p.kind == Kind::kGba) {
    info.variant = "GBA";
    info.record_kind = "blocks";
    info.records = p.blocks.size();
    info.source.size = p.source_size;
    info.target.size = p.target_size;
    info.block_crc16s = p.blocks.size();
    for (const GbaBlock& b : p.blocks) {
      // A block past the target's end is cut there.
      if (b.offset < p.target_size) {
        TakeIn(info.touches, b.offset,
               std::min<std::uint64_t>(kGbaBlockSize, p.target_size - b.offset));
      }
    }
    return;
  }
  info.variant = "N64";
  info.records = p.records.size();
  info.target.size = p.output_size;
  for (const N64Record& r : p.records) TakeIn(info.touches, r.offset, r.length);
  AddText(info, "description", DescriptionOf(p));
  if (p.has_image) {
    info.n64_header =
        N64Header{AsText(Bytes(p.id.cart_id)), AsText(Bytes(&p.id.country, 1)), p.id.crc, p.v64};
  }
}

}  // namespace

Status<FormatError> Home::Describe(Bytes patch, PatchInfo& info) {
  auto p = Parse(patch);
  if (!p) return p.failure();
  DescribeAps(*p, info);
  return {};
}

}  // namespace patcher::aps
