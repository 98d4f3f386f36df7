/*
 * Builds APS patches from an original and a modified file. CreateApsGba writes "APS1", both sizes,
 * then one block for each 64 KiB window where the zero-padded windows differ. CreateApsN64 looks
 * for an N64 header in the source to choose between a type-1 header that carries the image's
 * fields and a simple type-0 header. It then scans the target for bytes that differ from the
 * source and emits run or data records. N64Maker and GbaMaker call these, turn a size failure into
 * a Problem and summarise the patch made.
 */
#include "ips/format/aps/make.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "ips/base/endian.h"
#include "ips/base/text.h"
#include "ips/format/aps/aps.h"
#include "ips/format/patch.h"
#include "ips/rom/rom.h"

namespace patcher {
namespace {

// A run record (7 bytes) pays from this many equal bytes on, against data in a record.
constexpr std::size_t kMinRun = 8;

// Both sizes and every offset are stored in 4 bytes, so each file must stay under 2^32 bytes.
bool TooLarge(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() > std::numeric_limits<std::uint32_t>::max() ||
         b.size() > std::numeric_limits<std::uint32_t>::max();
}

// Matches ApplyN64, which leaves zeros past the ROM's end, so bytes past the source count as
// zeros.
std::uint8_t SourceAt(std::span<const std::uint8_t> source, std::size_t i) {
  return i < source.size() ? source[i] : 0;
}

}  // namespace

Result<ApsCreated, std::string> CreateApsGba(std::span<const std::uint8_t> source,
                                             std::span<const std::uint8_t> target) {
  if (TooLarge(source, target)) return Fail(std::string("APS cannot hold files of 4 GiB or more"));
  ApsCreated made;
  auto& p = made.patch;
  p = {'A', 'P', 'S', '1'};
  AppendLe(p, source.size(), 4);
  AppendLe(p, target.size(), 4);
  // For example, a 100000-byte source and a 70000-byte target give windows at 0 and 65536, with
  // GbaBlockOf padding each file with zeros.
  const std::size_t size = std::max(source.size(), target.size());
  for (std::size_t at = 0; at < size; at += aps::kGbaBlockSize) {
    const auto s = aps::GbaBlockOf(source, at);
    const auto t = aps::GbaBlockOf(target, at);
    // An unchanged window needs no block, because ApplyGba keeps the copied source bytes there.
    if (s == t) continue;
    AppendLe(p, at, 4);
    AppendLe(p, aps::Crc16(s), 2);
    AppendLe(p, aps::Crc16(t), 2);
    for (std::size_t i = 0; i < s.size(); ++i) p.push_back(s[i] ^ t[i]);
    ++made.records;
  }
  return made;
}

Result<ApsCreated, std::string> CreateApsN64(std::span<const std::uint8_t> source,
                                             std::span<const std::uint8_t> target) {
  if (TooLarge(source, target)) return Fail(std::string("APS cannot hold files of 4 GiB or more"));
  ApsCreated made;
  auto& p = made.patch;
  const auto order = rom::DetectN64Order(source);
  const bool v64 = order == rom::N64Order::kByteSwapped;
  // Only an image with an N64 header, in one of the two orders the patch can name (Z64, V64),
  // has what the patch checks.
  aps::N64Id id;
  made.checks_image = false;
  if (order == rom::N64Order::kBigEndian || v64) {
    if (const auto found = aps::IdOf(source, v64)) {
      id = *found;
      made.checks_image = true;
    }
  }
  // "APS10", then the type and encoding 0: the bytes Parse checks before it reads a patch as the
  // N64 kind.
  p = {'A', 'P', 'S', '1', '0', static_cast<std::uint8_t>(made.checks_image ? 1 : 0), 0};
  std::vector<std::uint8_t> description(aps::kN64DescriptionSize, ' ');
  if (made.checks_image) {
    // The image's name, 20 bytes at 0x20, blanks and zeros at its end cut.
    std::string name;
    // Safe to index up to 0x33 because IdOf only succeeds on images of at least 0x40 bytes; the i
    // ^ 1 undoes V64's byte swap.
    for (std::size_t i = 0x20; i < 0x34; ++i) name += static_cast<char>(source[v64 ? i ^ 1 : i]);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
    // Zeros inside the name become blanks so that DescriptionOf does not cut the text at its first
    // zero.
    std::replace(name.begin(), name.end(), '\0', ' ');
    std::copy(name.begin(), name.end(), description.begin());
    made.description = name;
  }
  p.insert(p.end(), description.begin(), description.end());
  if (made.checks_image) {
    // Matches ParseN64, where 0 means V64 and 1 means Z64.
    p.push_back(v64 ? 0 : 1);
    p.insert(p.end(), id.cart_id.begin(), id.cart_id.end());
    p.push_back(id.country);
    p.insert(p.end(), id.crc.begin(), id.crc.end());
    // These 5 free bytes bring the header, with the output size that follows, to kN64HeaderSize
    // (78).
    p.insert(p.end(), 5, 0);
  }
  AppendLe(p, target.size(), 4);
  for (std::size_t i = 0; i < target.size();) {
    if (target[i] == SourceAt(source, i)) {
      ++i;
      continue;
    }
    // A run of one value, or data up to 255 bytes, ending where the files agree again or
    // where a run begins.
    std::size_t run = 1;
    while (i + run < target.size() && run < 255 && target[i + run] == target[i]) ++run;
    // Ten equal bytes become a 7-byte run record instead of 15 bytes of data. Equal bytes that
    // already match the source are rewritten unchanged.
    if (run >= kMinRun) {
      AppendLe(p, i, 4);
      p.push_back(0);
      p.push_back(target[i]);
      p.push_back(static_cast<std::uint8_t>(run));
      i += run;
      ++made.records;
      continue;
    }
    std::size_t n = 0;
    // This loop always takes at least one byte, since target[i] differs from the source there. It
    // stops where the files agree again, at 255 bytes, or before kMinRun equal bytes that the next
    // pass writes as a run.
    while (i + n < target.size() && n < 255 && target[i + n] != SourceAt(source, i + n)) {
      std::size_t same = 1;
      while (i + n + same < target.size() && same < kMinRun &&
             target[i + n + same] == target[i + n])
        ++same;
      if (n > 0 && same >= kMinRun) break;
      ++n;
    }
    AppendLe(p, i, 4);
    // n lies in 1..255 and is never 0, which the reader would take as a run.
    p.push_back(static_cast<std::uint8_t>(n));
    p.insert(p.end(), target.begin() + static_cast<std::ptrdiff_t>(i),
             target.begin() + static_cast<std::ptrdiff_t>(i + n));
    i += n;
    ++made.records;
  }
  return made;
}

}  // namespace patcher

namespace patcher::aps {
namespace {

Failure<Problem> CannotHold(const std::string& why) {
  return Fail(Problem{Trouble::kCannotExpress, {Role::kModified, why + "; nothing was written"}});
}

}  // namespace

Result<Made, Problem> N64Maker::Make(const MakeRequest&, const MakeInputs& in) {
  auto made = CreateApsN64(in.original, in.modified);
  if (!made) return CannotHold(made.error());
  Made out;
  out.what = "APS (N64) patch of " + std::to_string(made->patch.size()) + " bytes, " +
             Plural(made->records, "record", "records");
  // An image name that is all blanks or zeros leaves the description empty, so none is shown.
  if (made->checks_image && !made->description.empty()) {
    out.what += ", described as \"" + Shown(made->description) + "\"";
  }
  // Without an N64 header in the original there is nothing to check a ROM against.
  if (!made->checks_image) {
    out.warnings.push_back(
        {Role::kOriginal,
         "has no N64 header (its first bytes are neither Z64 nor V64): the patch is a simple "
         "APS patch, which checks nothing of the ROM it is applied to",
         " "});
  }
  out.patch = std::move(made->patch);
  return out;
}

Result<Made, Problem> GbaMaker::Make(const MakeRequest&, const MakeInputs& in) {
  auto made = CreateApsGba(in.original, in.modified);
  if (!made) return CannotHold(made.error());
  Made out;
  out.what = "APS (GBA) patch of " + std::to_string(made->patch.size()) + " bytes, " +
             Plural(made->records, "block", "blocks");
  out.patch = std::move(made->patch);
  return out;
}

}  // namespace patcher::aps
