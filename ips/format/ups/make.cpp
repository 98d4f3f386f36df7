#include "ips/format/ups/make.h"

#include <algorithm>

#include "ips/base/endian.h"
#include "ips/base/text.h"
#include "ips/format/crc32.h"
#include "ips/format/number.h"

namespace patcher {

UpsCreated CreateUps(std::span<const std::uint8_t> original,
                     std::span<const std::uint8_t> modified) {
  UpsCreated made;
  std::vector<std::uint8_t>& out = made.patch;
  out = {'U', 'P', 'S', '1'};
  EncodeNumber(original.size(), out);
  EncodeNumber(modified.size(), out);
  const std::size_t size = std::max(original.size(), modified.size());
  const auto at = [](std::span<const std::uint8_t> file, std::size_t i) -> std::uint8_t {
    return i < file.size() ? file[i] : 0;
  };
  // A hunk is a stretch of changed bytes, ended by a zero: the first byte after it that is
  // unchanged (or the end of both files). Its offset counts the unchanged bytes since the
  // last hunk's zero.
  std::size_t next = 0;  // the first byte the last hunk's zero did not cover
  for (std::size_t i = 0; i < size;) {
    if (at(original, i) == at(modified, i)) {
      ++i;
      continue;
    }
    EncodeNumber(i - next, out);
    for (; i < size && at(original, i) != at(modified, i); ++i) {
      out.push_back(static_cast<std::uint8_t>(at(original, i) ^ at(modified, i)));
    }
    out.push_back(0);
    next = i + 1;
    ++made.hunks;
  }
  AppendLe(out, Crc32(0, original), 4);
  AppendLe(out, Crc32(0, modified), 4);
  AppendLe(out, Crc32(0, out), 4);
  return made;
}

}  // namespace patcher

namespace patcher::ups {

Result<Made, Problem> Maker::Make(const MakeRequest&, const MakeInputs& in) {
  UpsCreated made = CreateUps(in.original, in.modified);
  Made out;
  out.what = "UPS patch of " + std::to_string(made.patch.size()) + " bytes, " +
             Plural(made.hunks, "hunk", "hunks");
  out.patch = std::move(made.patch);
  return out;
}

}  // namespace patcher::ups
