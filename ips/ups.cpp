#include "ips/ups.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "ips/number.h"

namespace ips::ups {
namespace {

FormatError CutShort(std::uint64_t at, const std::string& what) {
  return FormatError{ErrorKind::kCutShort, at, "UPS patch cut short: " + what};
}

// Calls visit(position, xor_bytes) for the bytes of every hunk before the zero that ends it,
// in order. Fails at the first number or hunk that is not valid. A hunk is taken whole (its
// end found by memchr, its bytes XORed as one block): byte by byte, the walk would cost more
// than reading the ROM.
template <typename Visit>
std::optional<FormatError> Walk(const Patch& p, std::uint64_t& hunks, Visit visit) {
  const std::uint64_t end = p.hunks_end;
  const std::uint64_t size = std::max(p.input_size, p.output_size);
  std::uint64_t pos = p.hunks_begin, at_file = 0;
  bool at_end = false;  // a hunk's ending zero lay at or past the end: no hunk may follow
  hunks = 0;
  while (pos < end) {
    const std::uint64_t at = pos;
    std::uint64_t skip = 0;
    if (!DecodeNumber(p.bytes, pos, end, skip)) {
      if (pos >= end) return CutShort(at, "a hunk's offset runs into the checksums");
      return FormatError{ErrorKind::kBadNumber, at, "a hunk's offset is too large"};
    }
    if (at_end || skip > size - at_file) {
      return FormatError{
          ErrorKind::kOutOfRange, at,
          "hunk starts past the end of both files (" + std::to_string(size) + " bytes)"};
    }
    at_file += skip;
    const std::uint8_t* const bytes = p.bytes.data() + pos;
    const void* zero = pos < end ? std::memchr(bytes, 0, end - pos) : nullptr;
    const std::uint64_t length =
        zero ? static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(zero) - bytes)
             : end - pos;
    // Every byte before the zero changes the file, so none may lie past both files' end.
    if (length > size - at_file) {
      return FormatError{ErrorKind::kOutOfRange, pos + (size - at_file),
                         "hunk changes byte " + std::to_string(size) +
                             ", past the end of both files (" + std::to_string(size) + " bytes)"};
    }
    if (!zero) return CutShort(at, "a hunk has no ending zero before the checksums");
    visit(at_file, Bytes(bytes, length));
    pos += length + 1;
    // Past the ending zero, counted without overflow even for a file of 2^64 - 1 bytes.
    at_file += length;
    if (at_file == size) {
      at_end = true;
    } else {
      ++at_file;
    }
    ++hunks;
  }
  return std::nullopt;
}

}  // namespace

std::optional<FormatError> Parse(Bytes bytes, Patch& p) {
  p = Patch{};
  p.bytes = bytes;
  const std::uint64_t n = bytes.size();
  if (auto e = CheckFrame(bytes, "UPS1", 2)) return e;
  const std::uint64_t end = n - kChecksumsSize;
  std::uint64_t pos = 4;
  for (std::uint64_t* size : {&p.input_size, &p.output_size}) {
    const std::uint64_t at = pos;
    const char* what = size == &p.input_size ? "input size" : "output size";
    if (!DecodeNumber(bytes, pos, end, *size)) {
      if (pos >= end) return CutShort(at, std::string("the ") + what + " runs into the checksums");
      return FormatError{ErrorKind::kBadNumber, at, std::string("the ") + what + " is too large"};
    }
  }
  p.hunks_begin = pos;
  p.hunks_end = end;
  p.input_crc = Le32(&bytes[end]);
  p.output_crc = Le32(&bytes[end + 4]);
  p.patch_crc = Le32(&bytes[end + 8]);
  return Walk(p, p.hunk_count, [](std::uint64_t, Bytes) {});
}

std::vector<std::uint8_t> Apply(const Patch& patch, Bytes input, bool reverse) {
  std::vector<std::uint8_t> out(reverse ? patch.input_size : patch.output_size);
  Apply(patch, input, std::span<std::uint8_t>(out));
  return out;
}

void Apply(const Patch& patch, Bytes input, std::span<std::uint8_t> out) {
  const std::uint64_t size = out.size();
  const std::uint64_t kept = std::min<std::uint64_t>(size, input.size());
  std::copy_n(input.begin(), kept, out.begin());
  std::fill(out.begin() + kept, out.end(), 0);
  std::uint64_t hunks = 0;
  Walk(patch, hunks, [&](std::uint64_t at, Bytes x) {
    if (at >= size) return;
    std::uint8_t* const dst = out.data() + at;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(x.size(), size - at));
    for (std::size_t i = 0; i < n; ++i) dst[i] ^= x[i];
  });
}

}  // namespace ips::ups
