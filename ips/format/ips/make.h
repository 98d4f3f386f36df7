#pragma once

// Making IPS patches: the smallest patch the format allows that turns one byte buffer into
// another, with records that do not overlap. Portable: byte spans in, patch bytes out.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ips/base/result.h"
#include "ips/engine/make.h"
#include "ips/format/ips/ips.h"

namespace patcher {

// The furthest an IPS record reaches: it starts at most at 0xFFFFFF and carries at most 0xFFFF
// bytes, so its last byte lies at most at 0x100FFFD.
constexpr std::uint64_t kIpsUnreachable = 0xFFFFFFu + 0xFFFFu;

enum class IpsCreateErrorKind {
  kOutOfReach,        // a byte to write lies at kIpsUnreachable or beyond
  kFinalSizeTooLarge  // MODIFIED is shorter than ORIGINAL but too long for the 24-bit size field
};

struct IpsCreateError {
  IpsCreateErrorKind kind;
  std::uint64_t offset;  // the first byte IPS cannot write, or MODIFIED's size
  std::string what;      // one phrase for the user, suggesting BPS
};

struct IpsCreated {
  std::vector<std::uint8_t> patch;
  std::size_t records = 0;
};

// Makes the IPS patch from `original` to `modified`. Changed bytes become records; a run of
// unchanged bytes is written along when that makes the patch smaller; runs of one byte value
// become run records where that saves bytes; no record starts at 0x454F46 (it would read as
// "EOF"). A shorter MODIFIED is cut by the final-size field; a longer one is written by
// records past ORIGINAL's end, whose gaps the applier fills with zeros.
Result<IpsCreated, IpsCreateError> CreateIps(std::span<const std::uint8_t> original,
                                             std::span<const std::uint8_t> modified);

}  // namespace patcher

namespace patcher::ips {

// The makers of this home, for the table of makers (registry.h). IPS patches:
struct IpsMaker {
  using Home = ips::Home;
  static Result<Made, Problem> Make(const MakeRequest& request, const MakeInputs& in);
};

// EBP patches: IPS patches with the JSON object given as metadata after their end marker,
// where an IPS patch would keep a final size, so that a modified file shorter than the
// original cannot be made one.
struct EbpMaker {
  using Home = ips::Home;
  static Result<Made, Problem> Make(const MakeRequest& request, const MakeInputs& in);
};

}  // namespace patcher::ips
