#include "ips/format/ips/make.h"

#include <algorithm>
#include <limits>

#include "ips/base/endian.h"
#include "ips/base/text.h"
#include "ips/format/ips/ebp.h"

namespace patcher {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint64_t kEofOffset = 0x454F46;  // a record here would read as "EOF"
constexpr std::uint64_t kMaxStart = 0xFFFFFF;
constexpr std::uint64_t kMaxLength = 0xFFFF;
constexpr std::uint32_t kDataHeader = 5;  // offset and size; the data follows
constexpr std::uint32_t kRunCost = 8;     // offset, size 0, length, value
// Between two groups of changed bytes, a gap of unchanged bytes longer than this is never
// written along in one data record: a second record costs its 5-byte header (and maybe one
// byte more where it must start before "EOF"), less than the gap. Only a run record, which
// costs the same at any length, could still span it, and only where the gap's bytes are all
// the run's value.
constexpr std::uint64_t kCutGap = 16;

bool ValidStart(std::uint64_t i) { return i <= kMaxStart && i != kEofOffset; }

// Which bytes of MODIFIED a patch must write: those that differ from ORIGINAL, and past
// ORIGINAL's end those that are not the zero the applier fills in, and the last one (so that
// the output reaches MODIFIED's size).
class Changes {
 public:
  Changes(Bytes original, Bytes modified) : o_(original), m_(modified) {}

  bool Must(std::uint64_t i) const {
    if (i < o_.size()) return m_[i] != o_[i];
    return m_[i] != 0 || i + 1 == m_.size();
  }

  // The first byte at or after i that must be written, or MODIFIED's size when none.
  std::uint64_t Next(std::uint64_t i) const {
    const std::uint64_t common = std::min(o_.size(), m_.size());
    for (; i < common; ++i) {
      if (m_[i] != o_[i]) return i;
    }
    for (; i < m_.size(); ++i) {
      if (Must(i)) return i;
    }
    return m_.size();
  }

  // True when MODIFIED's bytes [a, b) all have one value.
  bool Uniform(std::uint64_t a, std::uint64_t b) const {
    for (std::uint64_t i = a + 1; i < b; ++i) {
      if (m_[i] != m_[a]) return false;
    }
    return true;
  }

 private:
  Bytes o_, m_;
};

// A record to write: MODIFIED's bytes [start, end), as data or as a run of one value.
struct Span {
  std::uint64_t start, end;
  bool run;
};

// The cheapest records for the changed bytes in [first, last], exactly, by dynamic
// programming over the output positions: cost[j] is the fewest patch bytes that write every
// changed byte before j with records that end at or before j. A data record [i, j) costs
// 5 + (j - i), taken at the best start i in the last 0xFFFF positions (a sliding-window
// minimum of cost[i] - i); a run record costs 8, and since cost never decreases with j the
// best run starts as early as the run of equal bytes ending at j allows.
void Cheapest(const Changes& changes, Bytes m, std::uint64_t first, std::uint64_t last,
              std::vector<std::uint32_t>& cost, std::vector<std::uint32_t>& from,
              std::vector<std::uint64_t>& window, std::vector<Span>& out) {
  // A record for bytes past 0xFFFFFF starts at 0xFFFFFF at the latest; one for the byte at
  // 0x454F46 starts a byte earlier.
  std::uint64_t lo = std::min(first, kMaxStart);
  if (lo == kEofOffset) --lo;
  const std::uint64_t hi = last + 1;
  const std::size_t n = hi - lo;
  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  // from[j]: how cost[j] is reached: kSkip (byte j - 1 needs no record) or a record's start,
  // relative to lo, with kRunFlag for a run record.
  constexpr std::uint32_t kSkip = 0xFFFFFFFFu;
  constexpr std::uint32_t kRunFlag = 0x80000000u;
  cost.assign(n + 1, kNone);
  from.assign(n + 1, kSkip);
  cost[0] = 0;
  window.clear();  // starts i, with cost[i] - i increasing from head on
  std::size_t head = 0;
  auto key = [&](std::uint64_t i) {
    return static_cast<std::int64_t>(cost[i - lo]) - static_cast<std::int64_t>(i);
  };
  std::uint64_t run_start = lo;  // m[run_start, j) all have one value
  for (std::uint64_t j = lo + 1; j <= hi; ++j) {
    const std::uint64_t i = j - 1;  // the newest possible start
    if (ValidStart(i) && cost[i - lo] != kNone) {
      while (window.size() > head && key(window.back()) >= key(i)) window.pop_back();
      window.push_back(i);
    }
    if (i > lo && m[i] != m[i - 1]) run_start = i;

    std::uint32_t best = kNone, how = kSkip;
    if (!changes.Must(i)) best = cost[i - lo];
    while (window.size() > head && window[head] + kMaxLength < j) ++head;
    if (window.size() > head) {
      const std::uint64_t s = window[head];
      const std::uint32_t c =
          static_cast<std::uint32_t>(key(s) + static_cast<std::int64_t>(j)) + kDataHeader;
      if (c < best) best = c, how = static_cast<std::uint32_t>(s - lo);
    }
    std::uint64_t s = std::max(run_start, j > kMaxLength ? j - kMaxLength : 0);
    if (s == kEofOffset) ++s;
    if (s < j && s <= kMaxStart && cost[s - lo] != kNone && cost[s - lo] + kRunCost < best) {
      best = cost[s - lo] + kRunCost;
      how = static_cast<std::uint32_t>(s - lo) | kRunFlag;
    }
    cost[j - lo] = best;
    from[j - lo] = how;
  }

  const std::size_t begin = out.size();
  for (std::uint64_t j = hi; j > lo;) {
    const std::uint32_t how = from[j - lo];
    if (how == kSkip) {
      --j;
      continue;
    }
    const std::uint64_t s = lo + (how & ~kRunFlag);
    out.push_back({s, j, (how & kRunFlag) != 0});
    j = s;
  }
  std::reverse(out.begin() + begin, out.end());
}

// An offset as messages show it: "0x01F3A0".
std::string Hex(std::uint64_t v) { return "0x" + patcher::Hex(v, 6); }

}  // namespace

Result<IpsCreated, IpsCreateError> CreateIps(Bytes original, Bytes modified) {
  IpsCreated out;
  const bool shrinks = modified.size() < original.size();
  if (shrinks && modified.size() > 0xFFFFFF) {
    return Fail(IpsCreateError{IpsCreateErrorKind::kFinalSizeTooLarge, modified.size(),
                               "the modified file is shorter than the original but " +
                                   std::to_string(modified.size()) +
                                   " bytes long; IPS can cut a file to at most 16 MiB (16777215 "
                                   "bytes): make a BPS patch instead"});
  }

  // Groups of changed bytes that no optimal record spans across.
  const Changes changes(original, modified);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> groups;
  std::uint64_t p = changes.Next(0);
  while (p < modified.size()) {
    if (p >= kIpsUnreachable) {
      // A byte past ORIGINAL's end was added, not changed (it may even be a zero).
      std::string where;
      if (p < original.size()) {
        where = "differs at byte " + std::to_string(p) + " (" + Hex(p) + ")";
      } else {
        const std::uint64_t longer = modified.size() - original.size();
        where = "is " + Plural(longer, "byte", "bytes") +
                " longer than the original and runs to byte " +
                std::to_string(modified.size() - 1) + " (" + Hex(modified.size() - 1) + ")";
      }
      return Fail(IpsCreateError{IpsCreateErrorKind::kOutOfReach, p,
                                 "the modified file " + where +
                                     ", beyond the last byte an IPS record can write (" +
                                     Hex(kIpsUnreachable - 1) + "): make a BPS patch instead"});
    }
    const std::uint64_t first = p;
    std::uint64_t last = p;
    for (;;) {
      p = changes.Next(last + 1);
      if (p >= modified.size()) break;
      const std::uint64_t gap = p - last - 1;
      // Bytes past 0xFFFFFF need a record that starts before them: never cut in front of them.
      const bool cut =
          p <= kMaxStart && gap > kCutGap && (gap >= kMaxLength || !changes.Uniform(last + 1, p));
      if (cut) break;
      if (p >= kIpsUnreachable) break;  // reported on the next turn
      last = p;
    }
    groups.emplace_back(first, last);
  }

  std::vector<Span> spans;
  {
    std::vector<std::uint32_t> cost, from;
    std::vector<std::uint64_t> window;
    for (auto [first, last] : groups) {
      Cheapest(changes, modified, first, last, cost, from, window, spans);
    }
  }

  std::vector<std::uint8_t>& patch = out.patch;
  std::size_t size = 5 + 3 + (shrinks ? 3 : 0);
  for (const Span& s : spans) size += s.run ? kRunCost : kDataHeader + (s.end - s.start);
  patch.reserve(size);
  patch.assign({'P', 'A', 'T', 'C', 'H'});
  for (const Span& s : spans) {
    AppendBe(patch, s.start, 3);
    if (s.run) {
      AppendBe(patch, 0, 2);
      AppendBe(patch, s.end - s.start, 2);
      patch.push_back(modified[s.start]);
    } else {
      AppendBe(patch, s.end - s.start, 2);
      patch.insert(patch.end(), modified.begin() + s.start, modified.begin() + s.end);
    }
  }
  patch.insert(patch.end(), {'E', 'O', 'F'});
  if (shrinks) AppendBe(patch, modified.size(), 3);
  out.records = spans.size();
  return out;
}

}  // namespace patcher

namespace patcher::ips {
namespace {

// The IPS patch, with `tail` after its end marker, named `name` on the success line.
Result<Made, Problem> MakeWith(const MakeInputs& in, const char* name, const std::string& tail) {
  auto made = CreateIps(in.original, in.modified);
  if (!made) {
    return Fail(Problem{Trouble::kCannotExpress,
                        {Role::kModified, made.error().what + "; nothing was written"}});
  }
  made->patch.insert(made->patch.end(), tail.begin(), tail.end());
  Made out;
  out.what = std::string(name) + " patch of " + std::to_string(made->patch.size()) + " bytes, " +
             Plural(made->records, "record", "records");
  out.patch = std::move(made->patch);
  return out;
}

}  // namespace

Result<Made, Problem> IpsMaker::Make(const MakeRequest&, const MakeInputs& in) {
  return MakeWith(in, "IPS", "");
}

Result<Made, Problem> EbpMaker::Make(const MakeRequest&, const MakeInputs& in) {
  if (!in.metadata) {
    return Fail(
        Problem{Trouble::kUsage,
                {Role::kNone, "an EBP patch carries a JSON object: give it with --metadata FILE"}});
  }
  const auto text = ebp::MetadataText(std::string(in.metadata->begin(), in.metadata->end()));
  if (!text) {
    // The metadata's faults are the command line's, as for RUP's.
    return Fail(
        Problem{Trouble::kUsage, {Role::kMetadata, text.error() + "; nothing was written"}});
  }
  if (in.modified.size() < in.original.size()) {
    return Fail(Problem{Trouble::kCannotExpress,
                        {Role::kModified,
                         "is shorter than the original, and an EBP patch cannot cut a file (its "
                         "metadata takes the place of IPS's final size); make an IPS or BPS "
                         "patch; nothing was written"}});
  }
  return MakeWith(in, "EBP", *text);
}

}  // namespace patcher::ips
