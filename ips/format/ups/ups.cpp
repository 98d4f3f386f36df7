#include "ips/format/ups/ups.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "ips/format/number.h"
#include "ips/format/reader.h"

namespace patcher::ups {
namespace {

FormatError CutShort(std::uint64_t at, const std::string& what) {
  return patcher::CutShort("UPS", at, what);
}

// Calls visit(position, xor_bytes) for the bytes of every hunk before the zero that ends it,
// in order. Fails at the first number or hunk that is not valid. A hunk is taken whole (its
// end found by memchr, its bytes XORed as one block): byte by byte, the walk would cost more
// than reading the ROM.
// The error of a number that could not be read.
auto NumberFault(const char* what) {
  return [what](std::uint64_t at, Reader::NumberFault fault) {
    if (fault == Reader::NumberFault::kCutShort) {
      return CutShort(at, std::string(what) + " runs into the checksums");
    }
    return FormatError{ErrorKind::kBadNumber, at, std::string(what) + " is too large"};
  };
}

template <typename Visit>
Status<FormatError> Walk(const Patch& p, std::uint64_t& hunks, Visit visit) {
  Reader in(p.bytes, p.hunks_begin, p.hunks_end);
  const std::uint64_t size = std::max(p.input_size, p.output_size);
  std::uint64_t at_file = 0;
  bool at_end = false;  // a hunk's ending zero lay at or past the end: no hunk may follow
  hunks = 0;
  while (!in.at_end()) {
    const std::uint64_t at = in.pos();
    const auto skip = in.Number(NumberFault("a hunk's offset"));
    if (!skip) return skip.failure();
    if (at_end || *skip > size - at_file) {
      return Fail(FormatError{
          ErrorKind::kOutOfRange, at,
          "hunk starts past the end of both files (" + std::to_string(size) + " bytes)"});
    }
    at_file += *skip;
    const std::uint8_t* const bytes = in.here();
    const void* zero = in.at_end() ? nullptr : std::memchr(bytes, 0, in.left());
    const std::uint64_t length =
        zero ? static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(zero) - bytes)
             : in.left();
    // Every byte before the zero changes the file, so none may lie past both files' end.
    if (length > size - at_file) {
      return Fail(FormatError{ErrorKind::kOutOfRange, in.pos() + (size - at_file),
                              "hunk changes byte " + std::to_string(size) +
                                  ", past the end of both files (" + std::to_string(size) +
                                  " bytes)"});
    }
    if (!zero) return Fail(CutShort(at, "a hunk has no ending zero before the checksums"));
    visit(at_file, Bytes(bytes, length));
    in.Skip(length + 1);
    // Past the ending zero, counted without overflow even for a file of 2^64 - 1 bytes.
    at_file += length;
    if (at_file == size) {
      at_end = true;
    } else {
      ++at_file;
    }
    ++hunks;
  }
  return {};
}

}  // namespace

Parsed<Patch> Parse(Bytes bytes) {
  Patch p;
  p.bytes = bytes;
  if (auto frame = CheckFrame(bytes, "UPS1", 2); !frame) return frame.failure();
  Reader in(bytes, 4, bytes.size() - kChecksumsSize);
  for (auto [size, what] :
       {std::pair{&p.input_size, "the input size"}, std::pair{&p.output_size, "the output size"}}) {
    const auto number = in.Number(NumberFault(what));
    if (!number) return number.failure();
    *size = *number;
  }
  p.hunks_begin = in.pos();
  p.hunks_end = in.end();
  const Checksums sums = ReadChecksums(bytes);
  p.input_crc = sums.source;
  p.output_crc = sums.target;
  p.patch_crc = sums.patch;
  if (auto walked = Walk(p, p.hunk_count, [](std::uint64_t, Bytes) {}); !walked) {
    return walked.failure();
  }
  return p;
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
  // The patch was checked when it was read: the walk cannot fail.
  std::uint64_t hunks = 0;
  (void)Walk(patch, hunks, [&](std::uint64_t at, Bytes x) {
    if (at >= size) return;
    std::uint8_t* const dst = out.data() + at;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(x.size(), size - at));
    for (std::size_t i = 0; i < n; ++i) dst[i] ^= x[i];
  });
}

}  // namespace patcher::ups

namespace patcher::ups {

Status<FormatError> Home::Describe(Bytes patch, PatchInfo& info) {
  auto p = Parse(patch);
  if (!p) return p.failure();
  info.record_kind = "hunks";
  info.records = p->hunk_count;
  info.source = FileFacts{p->input_size, p->input_crc, std::nullopt};
  info.target = FileFacts{p->output_size, p->output_crc, std::nullopt};
  info.own_crc32 = p->patch_crc;
  info.touches = WholeRange(p->output_size);
  return {};
}

}  // namespace patcher::ups
