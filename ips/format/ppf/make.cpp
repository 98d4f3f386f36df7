#include "ips/format/ppf/make.h"

#include <algorithm>
#include <cstring>

#include "ips/base/endian.h"

namespace patcher {
namespace {

constexpr std::size_t kDescriptionSize = 50;
constexpr std::size_t kRecordHead = 9;  // an 8-byte offset and a length
constexpr std::size_t kMaxRecord = 255;

}  // namespace

std::vector<std::uint8_t> PpfHeader(std::span<const std::uint8_t> block, bool undo) {
  constexpr std::size_t kFlags = 6 + kDescriptionSize;
  std::vector<std::uint8_t> header(kFlags + 4 + block.size(), ' ');
  std::memcpy(header.data(), "PPF30\x02", 6);
  header[kFlags] = 0;  // a BIN image
  header[kFlags + 1] = block.empty() ? 0 : 1;
  header[kFlags + 2] = undo ? 1 : 0;
  header[kFlags + 3] = 0;  // unused
  std::copy(block.begin(), block.end(), header.begin() + kFlags + 4);
  return header;
}

std::size_t AppendPpfRecords(std::uint64_t base, std::span<const std::uint8_t> original,
                             std::span<const std::uint8_t> modified, bool undo,
                             std::vector<std::uint8_t>& patch) {
  const std::size_t n = original.size();
  // What one unchanged byte inside a record costs: itself, and its undo byte.
  const std::size_t per_byte = undo ? 2 : 1;
  std::size_t records = 0;
  for (std::size_t i = 0; i < n;) {
    if (original[i] == modified[i]) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    std::size_t end = i + 1;  // past the last changed byte taken
    while (end < n && end - start < kMaxRecord) {
      // The next changed byte, looked for only as far as joining it still pays.
      std::size_t next = end;
      while (next < n && original[next] == modified[next] &&
             (next - end + 1) * per_byte < kRecordHead) {
        ++next;
      }
      if (next == n || original[next] == modified[next] || next + 1 - start > kMaxRecord) break;
      end = next + 1;
    }
    AppendLe(patch, base + start, 8);
    patch.push_back(static_cast<std::uint8_t>(end - start));
    patch.insert(patch.end(), modified.begin() + static_cast<std::ptrdiff_t>(start),
                 modified.begin() + static_cast<std::ptrdiff_t>(end));
    if (undo) {
      patch.insert(patch.end(), original.begin() + static_cast<std::ptrdiff_t>(start),
                   original.begin() + static_cast<std::ptrdiff_t>(end));
    }
    ++records;
    i = end;
  }
  return records;
}

}  // namespace patcher
