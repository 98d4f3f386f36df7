#pragma once

// Reading a patch front to back: one cursor that knows where it is and where its bytes end,
// so that no format does its own arithmetic on positions, and every failure names the byte
// it happened at. The format says in its own words what was cut short or too large: the
// reader hands it the position where the item began and what was left.
#include <cstdint>
#include <string>

#include "ips/base/endian.h"
#include "ips/format/number.h"
#include "ips/format/patch.h"

namespace patcher {

// The words for a Reader's `cut_short` when an item needs more than is left: "FORMAT patch
// cut short: WHAT needs more than the N bytes left".
inline auto NeedsMore(const char* format, const char* what) {
  return [format, what](std::uint64_t at, std::uint64_t left) {
    return CutShort(format, at,
                    std::string(what) + " needs more than the " + std::to_string(left) +
                        (left == 1 ? " byte left" : " bytes left"));
  };
}

class Reader {
 public:
  // Reads bytes[pos, end).
  Reader(Bytes bytes, std::uint64_t pos, std::uint64_t end) : bytes_(bytes), pos_(pos), end_(end) {}
  explicit Reader(Bytes bytes) : Reader(bytes, 0, bytes.size()) {}

  std::uint64_t pos() const { return pos_; }
  std::uint64_t end() const { return end_; }
  std::uint64_t left() const { return end_ - pos_; }
  bool at_end() const { return pos_ >= end_; }
  const std::uint8_t* here() const { return bytes_.data() + pos_; }

  // Whether the next `size` bytes read as the big-endian number `value`, without moving.
  bool PeekBe(std::size_t size, std::uint64_t value) const {
    return left() >= size && ReadBe(here(), size) == value;
  }

  // A big-endian number of `size` bytes. cut_short(at, left) words the error when fewer
  // bytes are left.
  template <typename CutShort>
  Parsed<std::uint64_t> Be(std::size_t size, CutShort cut_short) {
    if (left() < size) return Fail(cut_short(pos_, left()));
    const std::uint64_t v = ReadBe(here(), size);
    pos_ += size;
    return v;
  }

  // The next n bytes, as they stand in the patch.
  template <typename CutShort>
  Parsed<Bytes> Take(std::uint64_t n, CutShort cut_short) {
    if (left() < n) return Fail(cut_short(pos_, left()));
    const Bytes taken = bytes_.subspan(pos_, n);
    pos_ += n;
    return taken;
  }

  void Skip(std::uint64_t n) { pos_ += n; }

  enum class NumberFault { kCutShort, kTooLarge };

  // One variable-length number of BPS and UPS (number.h). fault(at, kind) words the error,
  // `at` being where the number began.
  template <typename Fault>
  Parsed<std::uint64_t> Number(Fault fault) {
    const std::uint64_t at = pos_;
    std::uint64_t value = 0;
    if (DecodeNumber(bytes_, pos_, end_, value)) return value;
    return Fail(fault(at, pos_ >= end_ ? NumberFault::kCutShort : NumberFault::kTooLarge));
  }

 private:
  Bytes bytes_;
  std::uint64_t pos_;
  std::uint64_t end_;
};

}  // namespace patcher
