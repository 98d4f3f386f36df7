#pragma once

// Making BPS patches: a delta from one byte buffer to another, with the bytes that stand
// still read from the source in place (SourceRead), bytes found elsewhere copied from the
// source or from the target already written (SourceCopy, TargetCopy), and the rest carried in
// the patch (TargetRead). Matches are found through suffix arrays (libdivsufsort) of the
// source and of the target, sorted and searched on two threads. Portable: no file access.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ips/base/result.h"

namespace patcher {

struct BpsCreated {
  std::vector<std::uint8_t> patch;
  std::size_t actions = 0;
};

// Called now and then with the share of the work done, from 0 to 1; may be empty.
using Progress = std::function<void(double done)>;

// Makes the BPS patch from `source` to `target` carrying `metadata`. Fails only for inputs of
// 2 GiB or more, beyond what the suffix sorter indexes; the text says so.
Result<BpsCreated, std::string> CreateBps(std::span<const std::uint8_t> source,
                                          std::span<const std::uint8_t> target,
                                          std::span<const std::uint8_t> metadata,
                                          const Progress& progress = {});

}  // namespace patcher
