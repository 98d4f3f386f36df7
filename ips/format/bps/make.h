#pragma once

// Making BPS patches: a delta from one byte buffer to another, with the bytes that stand
// still read from the source in place (SourceRead), bytes found elsewhere copied from the
// source or from the target already written (SourceCopy, TargetCopy), and the rest carried in
// the patch (TargetRead). Matches are found through suffix arrays (libdivsufsort) of the
// source and of the target, sorted and searched on two threads. Portable: no file access.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ips/base/result.h"
#include "ips/engine/make.h"
#include "ips/format/bps/bps.h"

namespace patcher {

struct BpsCreated {
  std::vector<std::uint8_t> patch;
  std::size_t actions = 0;
};

// Makes the BPS patch from `source` to `target` carrying `metadata`. Fails only for inputs of
// 2 GiB or more, beyond what the suffix sorter indexes; the text says so.
Result<BpsCreated, std::string> CreateBps(std::span<const std::uint8_t> source,
                                          std::span<const std::uint8_t> target,
                                          std::span<const std::uint8_t> metadata,
                                          const Progress& progress = {});

}  // namespace patcher

namespace patcher::bps {

// The maker of this home, for the table of makers (registry.h): the patch carries the
// metadata file as it is.
struct Maker {
  using Home = bps::Home;
  static Result<Made, Problem> Make(const MakeRequest& request, const MakeInputs& in);
};

}  // namespace patcher::bps
