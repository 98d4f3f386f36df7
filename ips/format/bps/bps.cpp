/*
 * Reads, checks and applies BPS patches. ParseHeader reads the frame and notes where the actions
 * lie. Walk is the single pass over the actions: with a null target it only checks them against
 * the patch's declared sizes, and with a target it also builds it. Check, Parse, CheckAndApply and
 * both Apply overloads are thin layers over these two, differing in whether a target is built and
 * whether the action count is stored in the patch. Describe parses fully, then fills a PatchInfo
 * from the header fields and that count.
 */
#include "ips/format/bps/bps.h"

#include <cstring>
#include <string>

#include "ips/format/number.h"
#include "ips/format/reader.h"

namespace patcher::bps {
namespace {

// Indexed by the Action value (0 to 3), so its order must follow the enum's.
const char* const kActionNames[] = {"source read", "target read", "source copy", "target copy"};

FormatError CutShort(std::uint64_t at, const std::string& what) {
  return patcher::CutShort("BPS", at, what);
}

// Words the error of a number that could not be read.
auto NumberFault(const char* what) {
  // The lambda is handed to Reader::Number, which reports whether the number ran out of bytes or
  // grew too large; each case gets its own wording.
  return [what](std::uint64_t at, Reader::NumberFault fault) {
    if (fault == Reader::NumberFault::kCutShort) {
      return CutShort(at, std::string("the ") + what + " runs into the checksums");
    }
    return FormatError{ErrorKind::kBadNumber, at, std::string("the ") + what + " is too large"};
  };
}

// Moves a relative offset by a signed step (low bit: sign; the rest: magnitude; "-0" is 0).
// Fails when the result would be negative or overflow.
bool Step(std::uint64_t& offset, std::uint64_t coded) {
  // Example: coded 7 gives magnitude 3 with the sign bit set, so the offset moves back 3; coded 6
  // moves it forward 3; coded 1 is "-0" and leaves it unchanged.
  const std::uint64_t magnitude = coded >> 1;
  if (coded & 1) {
    if (magnitude > offset) return false;
    offset -= magnitude;
  } else {
    // The sum is checked against the headroom left below the maximum, so offset + magnitude never
    // wraps.
    if (magnitude > ~std::uint64_t{0} - offset) return false;
    offset += magnitude;
  }
  return true;
}

// Walks the actions once. Without a target it only checks them against the patch's own
// declared sizes; with one it also builds the target, reading from `source`.
Status<FormatError> Walk(const Patch& p, Bytes source, std::uint8_t* target, std::uint64_t& count) {
  Reader in(p.bytes, p.actions_begin, p.actions_end);
  // out counts the target bytes written so far. source_rel and target_rel are the decoder's
  // positions for the two copy kinds; both start at 0.
  std::uint64_t out = 0, source_rel = 0, target_rel = 0;
  count = 0;
  while (!in.at_end()) {
    const std::uint64_t at = in.pos();
    const auto data = in.Number(NumberFault("action"));
    if (!data) return data.failure();
    const Action action = static_cast<Action>(*data & 3);
    // Example: data 13 (binary 1101) is action 1 (target read) with length 3 + 1 = 4. A length of
    // zero cannot be coded.
    const std::uint64_t length = (*data >> 2) + 1;
    // out never exceeds target_size, so this subtraction cannot underflow and the test cannot
    // overflow.
    if (length > p.target_size - out) {
      return Fail(FormatError{ErrorKind::kOutOfRange, at,
                              std::string(kActionNames[action]) + " of " + std::to_string(length) +
                                  " bytes at target byte " + std::to_string(out) +
                                  " writes past the target size " + std::to_string(p.target_size)});
    }
    // The byte range this action reads from the source, when it does.
    std::uint64_t read_from = 0;
    bool reads_source = false;
    switch (action) {
      case kSourceRead:
        // A source read takes the source bytes at the same offset it writes to in the target.
        read_from = out;
        reads_source = true;
        break;
      case kTargetRead: {
        const auto bytes = in.Take(length, [&](std::uint64_t, std::uint64_t left) {
          return CutShort(at, "target read of " + std::to_string(length) + " bytes, " +
                                  std::to_string(left) + " left before the checksums");
        });
        if (!bytes) return bytes.failure();
        if (target) std::memcpy(target + out, bytes->data(), length);
        break;
      }
      case kSourceCopy:
      case kTargetCopy: {
        const auto coded = in.Number(NumberFault("copy's offset"));
        if (!coded) return coded.failure();
        // Each copy kind keeps its own running position; a source copy never moves the target's,
        // and the reverse.
        std::uint64_t& rel = action == kSourceCopy ? source_rel : target_rel;
        if (!Step(rel, *coded)) {
          return Fail(FormatError{ErrorKind::kOutOfRange, at,
                                  std::string(kActionNames[action]) +
                                      " moves before the start of the " +
                                      (action == kSourceCopy ? "source" : "target")});
        }
        if (action == kSourceCopy) {
          read_from = rel;
          reads_source = true;
        } else {
          // Each byte copied must already be written: the copy may overlap its own output,
          // which repeats a pattern, so it goes forward one byte at a time.
          if (rel >= out) {
            return Fail(FormatError{ErrorKind::kOutOfRange, at,
                                    "target copy from target byte " + std::to_string(rel) +
                                        ", which is not written yet (only " + std::to_string(out) +
                                        " are)"});
          }
          if (target) {
            // Example: rel 10, out 12, length 5 gives a distance of 2, which is less than 5. The
            // byte loop then repeats target[10..11] until all 5 bytes are written; memcpy would
            // read bytes not yet written.
            if (out - rel >= length) {
              std::memcpy(target + out, target + rel, length);
            } else {
              for (std::uint64_t i = 0; i < length; ++i) target[out + i] = target[rel + i];
            }
          }
        }
        // The next copy of this kind is coded relative to the end of this one.
        rel += length;
        break;
      }
    }
    if (reads_source) {
      // First the patch's own source size (a fault of the patch), then, when building, the
      // ROM's (a ROM other than the patch's source, applied with --force).
      for (const bool rom : {false, true}) {
        // When only checking there is no ROM, so only the patch's own source size applies.
        if (rom && !target) break;
        const std::uint64_t limit = rom ? source.size() : p.source_size;
        // Written as a subtraction so that read_from + length cannot wrap.
        if (read_from > limit || length > limit - read_from) {
          return Fail(FormatError{rom ? ErrorKind::kReadsPastRom : ErrorKind::kOutOfRange, at,
                                  std::string(kActionNames[action]) + " of " +
                                      std::to_string(length) + " bytes from source byte " +
                                      std::to_string(read_from) + " reads past " +
                                      (rom ? "the ROM's end (" : "the source size (") +
                                      std::to_string(limit) + " bytes)"});
        }
      }
      if (target) std::memcpy(target + out, source.data() + read_from, length);
    }
    out += length;
    ++count;
  }
  // Ending short is a fault too; it also guarantees that a target buffer is filled completely.
  if (out != p.target_size) {
    return Fail(FormatError{ErrorKind::kOutOfRange, in.end(),
                            "the actions write " + std::to_string(out) +
                                " bytes, but the target size is " + std::to_string(p.target_size)});
  }
  return {};
}

Status<FormatError> WrongBufferSize() {
  return Fail(
      FormatError{ErrorKind::kOutOfRange, 0, "the buffer for the target has the wrong size"});
}

}  // namespace

Parsed<Patch> ParseHeader(Bytes bytes) {
  Patch p;
  p.bytes = bytes;
  if (auto frame = CheckFrame(bytes, "BPS1", 3); !frame) return frame.failure();
  // The reader stops before the trailing checksums, so the sizes and the metadata can never run
  // into them.
  Reader in(bytes, 4, bytes.size() - kChecksumsSize);
  std::uint64_t metadata_size = 0;
  // The three numbers are read in this order, which is the header's order.
  for (auto [value, what] :
       {std::pair{&p.source_size, "source size"}, std::pair{&p.target_size, "target size"},
        std::pair{&metadata_size, "metadata size"}}) {
    const auto number = in.Number(NumberFault(what));
    if (!number) return number.failure();
    *value = *number;
  }
  const auto metadata = in.Take(metadata_size, [&](std::uint64_t at, std::uint64_t left) {
    return CutShort(at, "metadata of " + std::to_string(metadata_size) + " bytes, " +
                            std::to_string(left) + " left before the checksums");
  });
  if (!metadata) return metadata.failure();
  p.metadata = *metadata;
  // The actions take everything from here up to the checksums; Walk reads them from this range.
  p.actions_begin = in.pos();
  p.actions_end = in.end();
  const Checksums sums = ReadChecksums(bytes);
  p.source_crc = sums.source;
  p.target_crc = sums.target;
  p.patch_crc = sums.patch;
  return p;
}

// An empty source and a null target make Walk check only; the count is stored in the patch.
Status<FormatError> Check(Patch& p) { return Walk(p, {}, nullptr, p.action_count); }

Parsed<Patch> Parse(Bytes bytes) {
  Parsed<Patch> p = ParseHeader(bytes);
  if (!p) return p;
  if (auto checked = Check(*p); !checked) return checked.failure();
  return p;
}

Status<FormatError> CheckAndApply(Patch& p, Bytes source, std::span<std::uint8_t> target) {
  if (target.size() != p.target_size) return WrongBufferSize();
  // One pass both builds the target and checks the actions, recording the count.
  auto built = Walk(p, source, target.data(), p.action_count);
  // A fault of the patch itself further on outranks a ROM too short for it: --force does not
  // make an invalid patch valid.
  if (!built && built.error().kind == ErrorKind::kReadsPastRom) {
    // A check-only walk runs only after a ROM overrun, so that a fault later in the patch is
    // reported instead.
    if (auto checked = Check(p); !checked) return checked;
  }
  return built;
}

Parsed<std::vector<std::uint8_t>> Apply(const Patch& patch, Bytes source) {
  // The buffer is exactly target_size bytes, as the span overload requires; on failure it is
  // discarded.
  std::vector<std::uint8_t> target(patch.target_size, 0);
  if (auto built = Apply(patch, source, std::span<std::uint8_t>(target)); !built) {
    return built.failure();
  }
  return target;
}

// Unlike CheckAndApply, this takes a const patch, so the action count is computed and then
// dropped.
Status<FormatError> Apply(const Patch& patch, Bytes source, std::span<std::uint8_t> target) {
  if (target.size() != patch.target_size) return WrongBufferSize();
  std::uint64_t count = 0;
  return Walk(patch, source, target.data(), count);
}

}  // namespace patcher::bps

namespace patcher::bps {

Status<FormatError> Home::Describe(Bytes patch, PatchInfo& info) {
  // Parse walks every action, which supplies the count below.
  auto p = Parse(patch);
  if (!p) return p.failure();
  info.record_kind = "actions";
  info.records = p->action_count;
  info.source = FileFacts{p->source_size, p->source_crc, std::nullopt};
  info.target = FileFacts{p->target_size, p->target_crc, std::nullopt};
  info.own_crc32 = p->patch_crc;
  // A BPS target is rebuilt whole, so the whole of it counts as touched.
  info.touches = WholeRange(p->target_size);
  AddText(info, "text", AsText(p->metadata));
  return {};
}

}  // namespace patcher::bps
