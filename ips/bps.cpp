#include "ips/bps.h"

#include <cstring>
#include <string>

#include "ips/number.h"

namespace ips::bps {
namespace {

enum Action { kSourceRead = 0, kTargetRead = 1, kSourceCopy = 2, kTargetCopy = 3 };

const char* const kActionNames[] = {"source read", "target read", "source copy", "target copy"};

FormatError CutShort(std::uint64_t at, const std::string& what) {
  return FormatError{ErrorKind::kCutShort, at, "BPS patch cut short: " + what};
}

// Why the number at `at` could not be read (DecodeNumber left pos where it stopped).
FormatError NumberError(std::uint64_t at, std::uint64_t pos, std::uint64_t end, const char* what) {
  if (pos >= end) return CutShort(at, std::string("the ") + what + " runs into the checksums");
  return FormatError{ErrorKind::kBadNumber, at, std::string("the ") + what + " is too large"};
}

// Moves a relative offset by a signed step (low bit: sign; the rest: magnitude; "-0" is 0).
// Fails when the result would be negative or overflow.
bool Step(std::uint64_t& offset, std::uint64_t coded) {
  const std::uint64_t magnitude = coded >> 1;
  if (coded & 1) {
    if (magnitude > offset) return false;
    offset -= magnitude;
  } else {
    if (magnitude > ~std::uint64_t{0} - offset) return false;
    offset += magnitude;
  }
  return true;
}

// Walks the actions once. Without a target it only checks them against the patch's own
// declared sizes; with one it also builds the target, reading from `source`.
std::optional<FormatError> Walk(const Patch& p, Bytes source, std::uint8_t* target,
                                std::uint64_t& count) {
  std::uint64_t pos = p.actions_begin;
  std::uint64_t out = 0, source_rel = 0, target_rel = 0;
  count = 0;
  const std::uint64_t end = p.actions_end;
  while (pos < end) {
    const std::uint64_t at = pos;
    std::uint64_t data = 0;
    if (!DecodeNumber(p.bytes, pos, end, data)) return NumberError(at, pos, end, "action");
    const int action = static_cast<int>(data & 3);
    const std::uint64_t length = (data >> 2) + 1;
    if (length > p.target_size - out) {
      return FormatError{ErrorKind::kOutOfRange, at,
                         std::string(kActionNames[action]) + " of " + std::to_string(length) +
                             " bytes at target byte " + std::to_string(out) +
                             " writes past the target size " + std::to_string(p.target_size)};
    }
    // The byte range this action reads from the source, when it does.
    std::uint64_t read_from = 0;
    bool reads_source = false;
    switch (action) {
      case kSourceRead:
        read_from = out;
        reads_source = true;
        break;
      case kTargetRead:
        if (length > end - pos) {
          return CutShort(at, "target read of " + std::to_string(length) + " bytes, " +
                                  std::to_string(end - pos) + " left before the checksums");
        }
        if (target) std::memcpy(target + out, p.bytes.data() + pos, length);
        pos += length;
        break;
      case kSourceCopy:
      case kTargetCopy: {
        std::uint64_t coded = 0;
        const std::uint64_t offset_at = pos;
        if (!DecodeNumber(p.bytes, pos, end, coded)) {
          return NumberError(offset_at, pos, end, "copy's offset");
        }
        std::uint64_t& rel = action == kSourceCopy ? source_rel : target_rel;
        if (!Step(rel, coded)) {
          return FormatError{ErrorKind::kOutOfRange, at,
                             std::string(kActionNames[action]) + " moves before the start of the " +
                                 (action == kSourceCopy ? "source" : "target")};
        }
        if (action == kSourceCopy) {
          read_from = rel;
          reads_source = true;
        } else {
          // Each byte copied must already be written: the copy may overlap its own output,
          // which repeats a pattern, so it goes forward one byte at a time.
          if (rel >= out) {
            return FormatError{ErrorKind::kOutOfRange, at,
                               "target copy from target byte " + std::to_string(rel) +
                                   ", which is not written yet (only " + std::to_string(out) +
                                   " are)"};
          }
          if (target) {
            if (out - rel >= length) {
              std::memcpy(target + out, target + rel, length);
            } else {
              for (std::uint64_t i = 0; i < length; ++i) target[out + i] = target[rel + i];
            }
          }
        }
        rel += length;
        break;
      }
    }
    if (reads_source) {
      // First the patch's own source size (a fault of the patch), then, when building, the
      // ROM's (a ROM other than the patch's source, applied with --force).
      for (const bool rom : {false, true}) {
        if (rom && !target) break;
        const std::uint64_t limit = rom ? source.size() : p.source_size;
        if (read_from > limit || length > limit - read_from) {
          return FormatError{rom ? ErrorKind::kReadsPastRom : ErrorKind::kOutOfRange, at,
                             std::string(kActionNames[action]) + " of " + std::to_string(length) +
                                 " bytes from source byte " + std::to_string(read_from) +
                                 " reads past " + (rom ? "the ROM's end (" : "the source size (") +
                                 std::to_string(limit) + " bytes)"};
        }
      }
      if (target) std::memcpy(target + out, source.data() + read_from, length);
    }
    out += length;
    ++count;
  }
  if (out != p.target_size) {
    return FormatError{ErrorKind::kOutOfRange, end,
                       "the actions write " + std::to_string(out) +
                           " bytes, but the target size is " + std::to_string(p.target_size)};
  }
  return std::nullopt;
}

}  // namespace

std::optional<FormatError> ParseHeader(Bytes bytes, Patch& p) {
  p = Patch{};
  p.bytes = bytes;
  const std::uint64_t n = bytes.size();
  if (auto e = CheckFrame(bytes, "BPS1", 3)) return e;
  const std::uint64_t end = n - kChecksumsSize;
  std::uint64_t pos = 4, metadata_size = 0;
  for (auto [value, what] :
       {std::pair{&p.source_size, "source size"}, std::pair{&p.target_size, "target size"},
        std::pair{&metadata_size, "metadata size"}}) {
    const std::uint64_t at = pos;
    if (!DecodeNumber(bytes, pos, end, *value)) return NumberError(at, pos, end, what);
  }
  if (metadata_size > end - pos) {
    return CutShort(pos, "metadata of " + std::to_string(metadata_size) + " bytes, " +
                             std::to_string(end - pos) + " left before the checksums");
  }
  p.metadata = bytes.subspan(pos, metadata_size);
  p.actions_begin = pos + metadata_size;
  p.actions_end = end;
  p.source_crc = Le32(&bytes[end]);
  p.target_crc = Le32(&bytes[end + 4]);
  p.patch_crc = Le32(&bytes[end + 8]);
  return std::nullopt;
}

std::optional<FormatError> Check(Patch& p) { return Walk(p, {}, nullptr, p.action_count); }

std::optional<FormatError> Parse(Bytes bytes, Patch& p) {
  if (auto e = ParseHeader(bytes, p)) return e;
  return Check(p);
}

std::optional<FormatError> CheckAndApply(Patch& p, Bytes source, std::span<std::uint8_t> target) {
  if (target.size() != p.target_size) {
    return FormatError{ErrorKind::kOutOfRange, 0, "the buffer for the target has the wrong size"};
  }
  auto error = Walk(p, source, target.data(), p.action_count);
  // A fault of the patch itself further on outranks a ROM too short for it: --force does not
  // make an invalid patch valid.
  if (error && error->kind == ErrorKind::kReadsPastRom) {
    if (auto invalid = Check(p)) return invalid;
  }
  return error;
}

std::optional<FormatError> Apply(const Patch& patch, Bytes source,
                                 std::vector<std::uint8_t>& target) {
  target.assign(patch.target_size, 0);
  return Apply(patch, source, std::span<std::uint8_t>(target));
}

std::optional<FormatError> Apply(const Patch& patch, Bytes source, std::span<std::uint8_t> target) {
  if (target.size() != patch.target_size) {
    return FormatError{ErrorKind::kOutOfRange, 0, "the buffer for the target has the wrong size"};
  }
  std::uint64_t count = 0;
  return Walk(patch, source, target.data(), count);
}

}  // namespace ips::bps
