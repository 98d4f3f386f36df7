#include "ips/format/bps/make.h"

#include <divsufsort.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "ips/base/endian.h"
#include "ips/base/text.h"
#include "ips/format/bps/bps.h"
#include "ips/format/crc32.h"
#include "ips/format/number.h"

namespace patcher {
namespace {

using Bytes = std::span<const std::uint8_t>;

// How many bytes match from a and b on, up to max.
std::size_t MatchLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t max) {
  std::size_t k = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; k + 8 <= max; k += 8) {
      std::uint64_t x, y;
      std::memcpy(&x, a + k, 8);
      std::memcpy(&y, b + k, 8);
      if (x != y) return k + static_cast<std::size_t>(std::countr_zero(x ^ y) / 8);
    }
  }
  while (k < max && a[k] == b[k]) ++k;
  return k;
}

struct Match {
  std::uint64_t pos = 0;
  std::uint64_t length = 0;
};

// A part of a text: [begin, end).
struct Range {
  std::uint64_t begin, end;
};

// A suffix array of the suffixes that start in some ranges of a text, with the start of
// each two-byte prefix's range in it, so that a search begins among a few hundred suffixes
// instead of all. Each range is sorted as if the text ended with it, while searches compare
// on the whole text: near a range's end the order can be a little off, so a search may miss
// a match there, and the length it reports is only a hint that the caller checks.
class SuffixIndex {
 public:
  // Sorts; false, with the reason, when the sorter fails.
  bool Build(Bytes text, const std::vector<Range>& ranges, std::string& error) {
    text_ = text;
    std::vector<std::uint8_t> joined;
    Bytes sorted;
    if (ranges.size() == 1) {
      sorted = text.subspan(ranges[0].begin, ranges[0].end - ranges[0].begin);
    } else {
      for (const Range& r : ranges) joined.insert(joined.end(), &text[r.begin], &text[0] + r.end);
      sorted = joined;
    }
    const std::size_t n = sorted.size();
    size_ = n;
    sa_ = std::make_unique_for_overwrite<saidx_t[]>(n);
    if (n != 0 && divsufsort(sorted.data(), sa_.get(), static_cast<saidx_t>(n)) != 0) {
      error = "not enough memory to index the files";
      return false;
    }
    if (n >= kBucketedFrom) {
      // Suffixes sort by their first two bytes; the one-byte suffix at the end, c, sorts just
      // before every suffix that starts with c, between two ranges.
      std::vector<std::uint32_t> count(65536, 0);
      for (std::size_t i = 0; i + 1 < n; ++i) ++count[sorted[i] << 8 | sorted[i + 1]];
      start_.assign(65536, 0);
      end_.assign(65536, 0);
      std::uint32_t sum = 0;
      for (std::uint32_t k = 0; k < 65536; ++k) {
        start_[k] = sum + ((k >> 8) >= sorted[n - 1] ? 1 : 0);
        end_[k] = start_[k] + count[k];
        sum += count[k];
      }
    }
    // Positions in the sorted bytes become positions in the text.
    if (ranges.size() == 1) {
      for (std::size_t r = 0; r < n; ++r) sa_[r] += static_cast<saidx_t>(ranges[0].begin);
    } else {
      std::vector<std::uint64_t> starts;  // where each range begins in the joined bytes
      std::uint64_t at = 0;
      for (const Range& r : ranges) starts.push_back(at), at += r.end - r.begin;
      for (std::size_t r = 0; r < n; ++r) {
        const auto k =
            std::upper_bound(starts.begin(), starts.end(), static_cast<std::uint64_t>(sa_[r])) -
            starts.begin() - 1;
        sa_[r] = static_cast<saidx_t>(ranges[k].begin + (sa_[r] - starts[k]));
      }
    }
    return true;
  }

  // The longest match of p[0, m) among the suffixes that start before `before`.
  Match Longest(const std::uint8_t* p, std::size_t m, std::uint64_t before) const {
    Match best;
    if (m < 2) return best;
    const std::size_t n = text_.size();
    std::int64_t first = 0, end = static_cast<std::int64_t>(size_);
    std::size_t known = 0;  // bytes that p shares with every suffix in [first, end)
    if (!start_.empty()) {
      const std::uint32_t key = p[0] << 8 | p[1];
      first = start_[key], end = end_[key];
      known = 2;
    }
    // Binary search for where p would sort, knowing that p shares at least min(left, right)
    // bytes with every suffix between the bounds. The longest match is a neighbour of that
    // place, and the search visits both neighbours.
    std::int64_t lo = first, hi = end - 1;
    std::size_t left = known, right = known;
    std::int64_t at = -1;  // where p sorts: a suffix that p begins, or the first one after p
    while (lo <= hi) {
      const std::int64_t mid = lo + (hi - lo) / 2;
      const std::size_t s = static_cast<std::size_t>(sa_[mid]);
      const std::size_t limit = std::min(m, n - s);
      // Where the order is a little off (see above) the bounds' bytes can promise more than
      // this suffix holds.
      std::size_t k = std::min({left, right, limit});
      k += MatchLength(text_.data() + s + k, p + k, limit - k);
      if (k > best.length && s < before) best = {s, k};
      if (k == m) {
        at = mid;
        break;
      }
      if (k == n - s || text_[s + k] < p[k]) {
        lo = mid + 1;
        left = k;
      } else {
        hi = mid - 1;
        right = k;
      }
    }
    if (before >= n) return best;  // every suffix counts
    // Only earlier suffixes count (the target written so far): the nearest allowed ones on
    // either side of the place found match longest. Look a few places each way.
    constexpr int kLook = 8;
    if (at < 0) at = std::min(lo, end - 1);
    for (std::int64_t r = at, seen = 0; r >= first && seen < kLook; --r, ++seen) {
      const std::size_t s = static_cast<std::size_t>(sa_[r]);
      if (s >= before) continue;
      const std::size_t k = MatchLength(text_.data() + s, p, std::min(m, n - s));
      if (k > best.length) best = {s, k};
      break;
    }
    for (std::int64_t r = at + 1, seen = 0; r < end && seen < kLook; ++r, ++seen) {
      const std::size_t s = static_cast<std::size_t>(sa_[r]);
      if (s >= before) continue;
      const std::size_t k = MatchLength(text_.data() + s, p, std::min(m, n - s));
      if (k > best.length) best = {s, k};
      break;
    }
    return best;
  }

 private:
  // Smaller texts are searched whole: the table would cost more than it saves.
  static constexpr std::size_t kBucketedFrom = 1 << 20;

  Bytes text_;
  std::size_t size_ = 0;  // suffixes sorted
  std::unique_ptr<saidx_t[]> sa_;
  std::vector<std::uint32_t> start_, end_;  // [start_[k], end_[k]): suffixes that begin with k
};

using Kind = bps::Action;
using bps::kSourceCopy;
using bps::kSourceRead;
using bps::kTargetCopy;
using bps::kTargetRead;

// One action, with absolute positions; relative offsets are worked out when writing.
struct Op {
  Kind kind;
  std::uint64_t at;  // where in the target it writes
  std::uint64_t length;
  std::uint64_t from;  // where a copy reads (source or target)
};

std::size_t NumberSize(std::uint64_t v) {
  std::size_t n = 1;
  while (v >= 128) {
    v = (v >> 7) - 1;
    ++n;
  }
  return n;
}

std::uint64_t SignedOffset(std::uint64_t to, std::uint64_t from) {
  return to >= from ? (to - from) << 1 : (from - to) << 1 | 1;
}

// Chooses the actions for target bytes [begin, end): greedy, taking at each place the match
// that saves the most patch bytes, or one target byte more to carry in the patch.
class Matcher {
 public:
  Matcher(Bytes source, Bytes target, const std::vector<SuffixIndex>& in_source,
          const SuffixIndex& in_target)
      : s_(source), t_(target), in_source_(in_source), in_target_(in_target) {}

  void Run(std::uint64_t begin, std::uint64_t end, std::vector<Op>& ops,
           std::atomic<std::uint64_t>& done) const {
    // Guesses of the decoder's relative positions, good enough to price a copy.
    std::uint64_t source_next = begin, target_next = 0;
    std::uint64_t literal = begin;  // the bytes [literal, i) go into one TargetRead
    // Where the last few changes from the source in place began, and how far back the last
    // target copy read: edits made to every record of a table, or to every copy of a
    // repeated block, are found again at the same distance.
    std::array<std::uint64_t, kEdits> edits;
    edits.fill(kNone);
    std::uint64_t last_distance = 0;
    auto flush = [&](std::uint64_t i) {
      if (i > literal) ops.push_back({kTargetRead, literal, i - literal, 0});
    };
    std::uint64_t i = begin, reported = begin;
    while (i < end) {
      if (i - reported >= (1u << 16)) {
        done.fetch_add(i - reported, std::memory_order_relaxed);
        reported = i;
      }
      const std::uint64_t left = end - i;
      const std::uint8_t* p = t_.data() + i;
      const std::uint64_t pending = i - literal;

      Op best{kTargetRead, i, 1, 0};
      std::int64_t best_gain = kMinGain - 1;
      auto consider = [&](Kind kind, std::uint64_t from, std::uint64_t length) {
        length = std::min(length, left);  // this half ends there
        if (length == 0) return;
        std::size_t cost = NumberSize((length - 1) << 2);
        if (kind == kSourceCopy) cost += NumberSize(SignedOffset(from, source_next));
        if (kind == kTargetCopy) cost += NumberSize(SignedOffset(from, target_next));
        const std::int64_t gain =
            static_cast<std::int64_t>(length) - static_cast<std::int64_t>(cost);
        if (gain > best_gain) best_gain = gain, best = {kind, i, length, from};
      };
      // The cheap guesses first. Bytes that stand still, and the bytes following the last
      // source copy (past as many source bytes as were replaced since): most of a modified
      // file is one of the two. Runs of one value, or of a few repeating ones, copy from
      // just behind, overlapping what is being written.
      if (i < s_.size()) {
        consider(kSourceRead, i, MatchLength(s_.data() + i, p, std::min(left, s_.size() - i)));
      }
      const std::uint64_t next = source_next + pending;
      if (next < s_.size()) {
        consider(kSourceCopy, next,
                 MatchLength(s_.data() + next, p, std::min(left, s_.size() - next)));
      }
      for (std::uint64_t back = 1; back <= 4 && back <= i; ++back) {
        consider(kTargetCopy, i - back, MatchLength(p - back, p, left));
      }
      // Searching at every byte of a long stretch of new data costs much and finds little:
      // past a while, search at every few bytes only (a match found late loses those bytes).
      const std::uint64_t step = std::min<std::uint64_t>(32, 1 + pending / 64);
      if (best.length < kTakeAtOnce && pending % step == 0) {
        // Searches compare at most kSearched bytes, and their lengths are hints: each match
        // found is measured here in full.
        const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(left, kSearched));
        for (const SuffixIndex& index : in_source_) {
          const Match found = index.Longest(p, m, s_.size());
          if (found.length == 0) continue;
          consider(kSourceCopy, found.pos,
                   MatchLength(s_.data() + found.pos, p, std::min(left, s_.size() - found.pos)));
        }
        const Match found = in_target_.Longest(p, m, i);
        if (found.length != 0) {
          consider(kTargetCopy, found.pos, MatchLength(t_.data() + found.pos, p, left));
        }
      }
      // Repeated edits: the bytes written since a recent edit began, or at the last copy's
      // distance, written again. A copy that overlaps its own output repeats them to the end
      // of the run of repeats in one action. Tried after the search, which wins a tie: a
      // short repeat is as often a chance likeness.
      for (const std::uint64_t edit : edits) {
        if (edit == kNone || edit + pending >= i) continue;
        consider(kTargetCopy, edit + pending, MatchLength(t_.data() + edit + pending, p, left));
      }
      if (last_distance > 4 && last_distance <= i) {
        consider(kTargetCopy, i - last_distance, MatchLength(p - last_distance, p, left));
      }
      if (pending == 0 && best.kind != kSourceRead) {
        std::copy_backward(edits.begin(), edits.end() - 1, edits.end());
        edits[0] = i;
      }
      if (best.kind == kTargetRead) {
        ++i;
        continue;
      }
      flush(i);
      ops.push_back(best);
      if (best.kind == kSourceCopy) source_next = best.from + best.length;
      if (best.kind == kTargetCopy) {
        target_next = best.from + best.length;
        last_distance = i - best.from;
      }
      i += best.length;
      literal = i;
    }
    flush(i);
    done.fetch_add(i - reported, std::memory_order_relaxed);
  }

 private:
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};
  // How many places of recent changes are tried as the start of a repeat.
  static constexpr std::size_t kEdits = 4;
  // A match this long is taken without looking for a longer one.
  static constexpr std::uint64_t kTakeAtOnce = 32;
  // A match pays when it saves this many patch bytes over carrying its bytes.
  static constexpr std::int64_t kMinGain = 2;
  // How far a search compares; longer matches are rare and followed on directly.
  static constexpr std::uint64_t kSearched = 4096;

  Bytes s_, t_;
  const std::vector<SuffixIndex>& in_source_;
  const SuffixIndex& in_target_;
};

// The first half's last action often goes on past the seam (a long copy, or repeats cut in
// two): it is extended as far as its bytes still match, over the second half's actions, which
// are dropped where it covers them whole and shortened where it covers their start.
void JoinAtSeam(Bytes source, Bytes target, std::vector<Op>& first, std::vector<Op>& second) {
  if (first.empty() || second.empty()) return;
  Op& last = first.back();
  const std::uint64_t end = last.at + last.length;
  const std::uint64_t left = target.size() - end;
  const std::uint8_t* p = target.data() + end;
  std::uint64_t reach = 0;
  if (last.kind == kSourceRead || last.kind == kSourceCopy) {
    const std::uint64_t from = (last.kind == kSourceRead ? last.at : last.from) + last.length;
    if (from < source.size()) {
      reach = MatchLength(source.data() + from, p, std::min(left, source.size() - from));
    }
  } else if (last.kind == kTargetCopy) {
    reach = MatchLength(target.data() + last.from + last.length, p, left);
  }
  if (reach == 0) return;
  last.length += reach;
  std::size_t covered = 0;
  for (; covered < second.size(); ++covered) {
    Op& op = second[covered];
    if (op.at + op.length > end + reach) {
      // Covered in part: what is left starts later, and so does what it reads.
      const std::uint64_t cut = end + reach - op.at;
      if (cut > 0) {
        op.at += cut;
        op.length -= cut;
        if (op.kind == kSourceCopy || op.kind == kTargetCopy) op.from += cut;
      }
      break;
    }
  }
  second.erase(second.begin(), second.begin() + static_cast<std::ptrdiff_t>(covered));
}

// Writes the patch: the header, the actions (joining neighbours that continue each other,
// as the two halves' seam leaves them) and the three CRC-32s.
std::size_t Write(Bytes source, Bytes target, Bytes metadata, const std::vector<Op>& ops,
                  std::vector<std::uint8_t>& out) {
  out.assign({'B', 'P', 'S', '1'});
  EncodeNumber(source.size(), out);
  EncodeNumber(target.size(), out);
  EncodeNumber(metadata.size(), out);
  out.insert(out.end(), metadata.begin(), metadata.end());
  std::uint64_t source_rel = 0, target_rel = 0;
  std::size_t actions = 0;
  for (std::size_t k = 0; k < ops.size();) {
    Op op = ops[k++];
    for (; k < ops.size() && ops[k].kind == op.kind; ++k) {
      const bool contiguous =
          op.kind == kSourceRead || op.kind == kTargetRead || ops[k].from == op.from + op.length;
      if (!contiguous) break;
      op.length += ops[k].length;
    }
    EncodeNumber((op.length - 1) << 2 | op.kind, out);
    ++actions;
    if (op.kind == kTargetRead) {
      out.insert(out.end(), target.begin() + op.at, target.begin() + op.at + op.length);
    } else if (op.kind == kSourceCopy) {
      EncodeNumber(SignedOffset(op.from, source_rel), out);
      source_rel = op.from + op.length;
    } else if (op.kind == kTargetCopy) {
      EncodeNumber(SignedOffset(op.from, target_rel), out);
      target_rel = op.from + op.length;
    }
  }
  AppendLe(out, Crc32(0, source), 4);
  AppendLe(out, Crc32(0, target), 4);
  AppendLe(out, Crc32(0, out), 4);
  return actions;
}

}  // namespace

// The source is indexed in two halves from this size on.
constexpr std::uint64_t kSplitFrom = 1 << 20;
// Bytes of the target that stand still for this long are left out of its index.
constexpr std::uint64_t kStillFrom = 32;

Result<BpsCreated, std::string> CreateBps(Bytes source, Bytes target, Bytes metadata,
                                          const Progress& progress) {
  BpsCreated out;
  constexpr std::uint64_t kLimit = 0x7FFFFFFF;  // the sorter's indices are 32-bit signed
  if (source.size() >= kLimit || target.size() >= kLimit) {
    return Fail(std::string("files of 2 GiB or more cannot be indexed to make a BPS patch"));
  }
  if (progress) progress(0);

  // What to index. The source whole, in two halves when large, so that the sorting shares
  // out evenly over two cores. Of the target only what differs from the source in place:
  // bytes that stand still are in the source too, where a source copy finds them, and
  // sorting them again would nearly double the work.
  std::vector<Range> source_ranges, target_ranges;
  if (source.size() >= kSplitFrom) {
    source_ranges = {{0, source.size() / 2}, {source.size() / 2, source.size()}};
  } else if (!source.empty()) {
    source_ranges = {{0, source.size()}};
  }
  for (std::uint64_t i = 0; i < target.size();) {
    const std::uint64_t same = i < source.size()
                                   ? MatchLength(source.data() + i, target.data() + i,
                                                 std::min(source.size(), target.size()) - i)
                                   : 0;
    if (same >= kStillFrom || i + same == target.size()) {
      i += same;
      continue;
    }
    if (!target_ranges.empty() && target_ranges.back().end == i) {
      target_ranges.back().end = i + same + 1;
    } else {
      target_ranges.push_back({i, i + same + 1});
    }
    i += same + 1;
  }

  // The suffix arrays, largest first, on two threads.
  std::vector<SuffixIndex> in_source(source_ranges.size());
  SuffixIndex in_target;
  struct Job {
    SuffixIndex* index;
    Bytes text;
    std::vector<Range> ranges;
    std::uint64_t size;
    std::string error;
  };
  std::vector<Job> jobs;
  for (std::size_t k = 0; k < source_ranges.size(); ++k) {
    const Range& r = source_ranges[k];
    jobs.push_back({&in_source[k], source, {r}, r.end - r.begin, {}});
  }
  std::uint64_t target_indexed = 0;
  for (const Range& r : target_ranges) target_indexed += r.end - r.begin;
  jobs.push_back({&in_target, target, std::move(target_ranges), target_indexed, {}});
  std::sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.size > b.size; });
  {
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      for (std::size_t k; (k = next++) < jobs.size();) {
        Job& job = jobs[k];
        job.index->Build(job.text, job.ranges, job.error);
      }
    };
    std::thread other(work);
    work();
    other.join();
  }
  for (const Job& job : jobs) {
    if (!job.error.empty()) return Fail(job.error);
  }
  constexpr double kSorted = 0.5;  // the share of the work the sorting takes, roughly
  if (progress) progress(kSorted);

  // Each half of the target matched on its own core; the seam costs an action or two.
  const Matcher matcher(source, target, in_source, in_target);
  const std::uint64_t mid = target.size() / 2;
  std::vector<Op> first_ops, second_ops;
  std::atomic<std::uint64_t> done{0};
  {
    // The halves on two threads; this one reports the progress meanwhile.
    std::mutex mutex;
    std::condition_variable finished;
    int running = 2;
    auto half = [&](std::uint64_t begin, std::uint64_t end, std::vector<Op>& ops) {
      matcher.Run(begin, end, ops, done);
      std::lock_guard<std::mutex> lock(mutex);
      --running;
      finished.notify_all();
    };
    std::thread first(half, 0, mid, std::ref(first_ops));
    std::thread second(half, mid, target.size(), std::ref(second_ops));
    {
      std::unique_lock<std::mutex> lock(mutex);
      while (
          !finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return running == 0; })) {
        if (progress) {
          progress(kSorted + (1 - kSorted) * static_cast<double>(done) /
                                 static_cast<double>(std::max<std::size_t>(1, target.size())));
        }
      }
    }
    first.join();
    second.join();
  }
  JoinAtSeam(source, target, first_ops, second_ops);
  first_ops.insert(first_ops.end(), second_ops.begin(), second_ops.end());
  out.actions = Write(source, target, metadata, first_ops, out.patch);
  if (progress) progress(1);
  return out;
}

}  // namespace patcher

namespace patcher::bps {

Result<Made, Problem> Maker::Make(const MakeRequest& request, const MakeInputs& in) {
  auto made = CreateBps(in.original, in.modified, in.metadata.value_or(Bytes()), request.progress);
  if (!made) {
    return Fail(Problem{Trouble::kCannotExpress,
                        {Role::kModified, made.error() + "; nothing was written"}});
  }
  Made out;
  out.what = "BPS patch of " + std::to_string(made->patch.size()) + " bytes, " +
             Plural(made->actions, "action", "actions");
  out.patch = std::move(made->patch);
  return out;
}

}  // namespace patcher::bps
