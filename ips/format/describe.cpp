#include "ips/format/describe.h"

#include <algorithm>

namespace patcher {

void TakeIn(std::optional<ByteRange>& range, std::uint64_t offset, std::uint64_t length) {
  if (length == 0) return;
  const std::uint64_t last = offset + length - 1;
  if (!range) {
    range = ByteRange{offset, last};
  } else {
    range->first = std::min(range->first, offset);
    range->last = std::max(range->last, last);
  }
}

std::optional<ByteRange> WholeRange(std::uint64_t size) {
  if (size == 0) return std::nullopt;
  return ByteRange{0, size - 1};
}

std::string AsText(Bytes bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string Trimmed(Bytes bytes) {
  std::size_t n = 0;
  while (n < bytes.size() && bytes[n] != 0) ++n;
  while (n > 0 && IsBlank(bytes[n - 1])) --n;
  return AsText(bytes.first(n));
}

void AddText(PatchInfo& info, const char* key, std::string text) {
  if (!text.empty()) info.metadata.emplace_back(key, std::move(text));
}

}  // namespace patcher
