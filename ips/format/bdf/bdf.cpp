#include "ips/format/bdf/bdf.h"

#include <bzlib.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "ips/base/endian.h"

namespace patcher::bdf {
namespace {

// bsdiff's numbers: the magnitude in the low 63 bits, the sign in the top one.
std::int64_t SignMagnitude(const std::uint8_t* p) {
  const std::uint64_t raw = ReadLe(p, 8);
  const auto magnitude = static_cast<std::int64_t>(raw & ~(std::uint64_t{1} << 63));
  return raw >> 63 ? -magnitude : magnitude;
}

// Moves a position in the old file by delta, kept within +-2^62 (far beyond any file) so that
// no sum on it overflows; false when it would leave that.
bool Move(std::int64_t& pos, std::int64_t delta) {
  constexpr std::int64_t kFar = std::int64_t{1} << 62;
  std::int64_t moved = 0;
  if (__builtin_add_overflow(pos, delta, &moved) || moved > kFar || moved < -kFar) return false;
  pos = moved;
  return true;
}

FormatError Error(ErrorKind kind, std::uint64_t at, std::string what) {
  return FormatError{kind, at, std::move(what)};
}

// One of the three blocks, decompressed as it is read.
class Block {
 public:
  Block(Bytes compressed, std::uint64_t at, const char* name)
      : compressed_(compressed), at_(at), name_(name) {}
  ~Block() {
    if (started_) BZ2_bzDecompressEnd(&stream_);
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  Status<FormatError> Start() {
    stream_ = {};
    // Small mode off: the fast decoder, about 3.5 MiB at most a block.
    if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK) {
      return Fail(Error(ErrorKind::kTooLarge, at_, "not enough memory to decompress it"));
    }
    started_ = true;
    stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(compressed_.data()));
    stream_.avail_in = 0;
    return {};
  }

  // Exactly n bytes into out; the block ending sooner is an error.
  Status<FormatError> Read(std::uint8_t* out, std::size_t n) {
    const std::size_t got = ReadSome(out, n);
    if (failed_) return Fail(*failed_);
    if (got != n) {
      return Fail(Error(ErrorKind::kCutShort, Where(),
                        std::string("the ") + name_ + " block ends before the patch's end"));
    }
    return {};
  }

  // Whether the block has nothing left: its bzip2 stream ends, and where its length says.
  Status<FormatError> ExpectEnd() {
    std::uint8_t extra;
    const std::size_t got = ReadSome(&extra, 1);
    if (failed_) return Fail(*failed_);
    if (got != 0) {
      return Fail(Error(ErrorKind::kTrailingBytes, Where(),
                        std::string("the ") + name_ + " block holds more than the patch uses"));
    }
    if (consumed() != compressed_.size()) {
      return Fail(Error(ErrorKind::kTrailingBytes, Where(),
                        std::string("the ") + name_ +
                            " block's bzip2 data ends before the length the header gives it"));
    }
    return {};
  }

 private:
  std::uint64_t consumed() const {
    return (std::uint64_t{stream_.total_in_hi32} << 32) | stream_.total_in_lo32;
  }
  std::uint64_t Where() const { return at_ + consumed(); }

  // Up to n bytes; fewer only at the stream's end. Sets failed_ on an error.
  std::size_t ReadSome(std::uint8_t* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n && !ended_) {
      if (stream_.avail_in == 0) {
        // At most 1 GiB at a time: avail_in is 32 bits wide.
        const std::uint64_t left = compressed_.size() - fed_;
        const auto part = static_cast<unsigned>(std::min<std::uint64_t>(left, 1u << 30));
        stream_.next_in =
            const_cast<char*>(reinterpret_cast<const char*>(compressed_.data() + fed_));
        stream_.avail_in = part;
        fed_ += part;
      }
      const auto want = static_cast<unsigned>(std::min<std::size_t>(n - done, 1u << 30));
      stream_.next_out = reinterpret_cast<char*>(out + done);
      stream_.avail_out = want;
      const bool input_left = stream_.avail_in > 0;
      const int r = BZ2_bzDecompress(&stream_);
      done += want - stream_.avail_out;
      if (r == BZ_STREAM_END) {
        ended_ = true;
      } else if (r != BZ_OK) {
        failed_ = Error(r == BZ_MEM_ERROR ? ErrorKind::kTooLarge : ErrorKind::kBadChecksum, Where(),
                        std::string("the ") + name_ + " block is not valid bzip2 data" +
                            (r == BZ_DATA_ERROR_MAGIC ? " (no bzip2 header)" : ""));
        return done;
      } else if (!input_left && stream_.avail_out == want) {
        // No input was left to give and none came out: the compressed data is cut short.
        failed_ = Error(ErrorKind::kCutShort, Where(),
                        std::string("the ") + name_ + " block's bzip2 data is cut short");
        return done;
      }
    }
    return done;
  }

  Bytes compressed_;
  std::uint64_t at_;  // where the block starts in the patch
  const char* name_;
  bz_stream stream_{};
  bool started_ = false;
  bool ended_ = false;
  std::uint64_t fed_ = 0;
  std::optional<FormatError> failed_;
};

}  // namespace

Parsed<Patch> Parse(Bytes patch) {
  // The magic is checked by whoever chose this format.
  if (patch.size() < kHeaderSize) {
    return Fail(Error(ErrorKind::kCutShort, patch.size(),
                      "the BDF header is cut short: it takes 32 bytes"));
  }
  const std::int64_t control = SignMagnitude(patch.data() + 8);
  const std::int64_t diff = SignMagnitude(patch.data() + 16);
  const std::int64_t new_size = SignMagnitude(patch.data() + 24);
  const std::uint64_t room = patch.size() - kHeaderSize;
  if (control < 0 || static_cast<std::uint64_t>(control) > room) {
    return Fail(Error(ErrorKind::kOutOfRange, 8,
                      "the control block's length " + std::to_string(control) +
                          " does not fit in the patch's " + std::to_string(room) +
                          " bytes after its header"));
  }
  if (diff < 0 || static_cast<std::uint64_t>(diff) > room - static_cast<std::uint64_t>(control)) {
    return Fail(Error(ErrorKind::kOutOfRange, 16,
                      "the difference block's length " + std::to_string(diff) +
                          " does not fit in the patch after its control block"));
  }
  if (new_size < 0) {
    return Fail(Error(ErrorKind::kBadNumber, 24,
                      "the new file's size is negative (" + std::to_string(new_size) + ")"));
  }
  Patch p;
  const auto c = static_cast<std::size_t>(control), d = static_cast<std::size_t>(diff);
  p.control = patch.subspan(kHeaderSize, c);
  p.diff = patch.subspan(kHeaderSize + c, d);
  p.extra = patch.subspan(kHeaderSize + c + d);
  p.new_size = static_cast<std::uint64_t>(new_size);
  return p;
}

Parsed<Stats> Apply(const Patch& patch, Bytes old, const std::function<bool(Bytes)>& write) {
  const std::uint64_t control_at = kHeaderSize;
  const std::uint64_t diff_at = control_at + patch.control.size();
  Block control(patch.control, control_at, "control");
  Block diff(patch.diff, diff_at, "difference");
  Block extra(patch.extra, diff_at + patch.diff.size(), "extra");
  for (Block* b : {&control, &diff, &extra}) {
    if (auto s = b->Start(); !s) return s.failure();
  }
  Stats stats;
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  std::uint64_t new_pos = 0;
  // Where the old file is read: it may stand before its start or past its end, whose bytes
  // count as zeros.
  std::int64_t old_pos = 0;
  const auto old_size = static_cast<std::int64_t>(old.size());
  while (new_pos < patch.new_size) {
    std::array<std::uint8_t, 24> triple;
    if (auto s = control.Read(triple.data(), triple.size()); !s) return s.failure();
    const std::int64_t add = SignMagnitude(triple.data());
    const std::int64_t copy = SignMagnitude(triple.data() + 8);
    const std::int64_t seek = SignMagnitude(triple.data() + 16);
    const std::uint64_t left = patch.new_size - new_pos;
    const std::string which = "triple " + std::to_string(stats.triples + 1);
    if (add < 0 || copy < 0 || static_cast<std::uint64_t>(add) > left ||
        static_cast<std::uint64_t>(copy) > left - static_cast<std::uint64_t>(add)) {
      return Fail(Error(ErrorKind::kOutOfRange, control_at,
                        which + " of the control block (add " + std::to_string(add) + ", copy " +
                            std::to_string(copy) + ") reaches past the new file's " +
                            std::to_string(patch.new_size) + " bytes"));
    }
    ++stats.triples;
    // Checked before the bytes are added, so that every position read below is in range.
    std::int64_t next_old = old_pos;
    if (!Move(next_old, add) || !Move(next_old, seek)) {
      return Fail(Error(ErrorKind::kOutOfRange, control_at,
                        which + " of the control block moves " + std::to_string(seek) +
                            " bytes in the old file, far past any file"));
    }
    for (std::int64_t done = 0; done < add;) {
      const auto n = static_cast<std::size_t>(
          std::min<std::int64_t>(add - done, static_cast<std::int64_t>(buffer.size())));
      if (auto s = diff.Read(buffer.data(), n); !s) return s.failure();
      const std::int64_t from = old_pos + done;
      for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t at = from + static_cast<std::int64_t>(i);
        if (at >= 0 && at < old_size) {
          buffer[i] = static_cast<std::uint8_t>(buffer[i] + old[static_cast<std::size_t>(at)]);
        } else {
          ++stats.outside_old;
        }
      }
      if (!write(Bytes(buffer.data(), n))) {
        return Fail(Error(ErrorKind::kOutOfRange, diff_at, "stopped"));
      }
      done += static_cast<std::int64_t>(n);
    }
    for (std::int64_t done = 0; done < copy;) {
      const auto n = static_cast<std::size_t>(
          std::min<std::int64_t>(copy - done, static_cast<std::int64_t>(buffer.size())));
      if (auto s = extra.Read(buffer.data(), n); !s) return s.failure();
      if (!write(Bytes(buffer.data(), n))) {
        return Fail(Error(ErrorKind::kOutOfRange, diff_at, "stopped"));
      }
      done += static_cast<std::int64_t>(n);
    }
    new_pos += static_cast<std::uint64_t>(add) + static_cast<std::uint64_t>(copy);
    old_pos = next_old;
  }
  for (Block* b : {&control, &diff, &extra}) {
    if (auto s = b->ExpectEnd(); !s) return s.failure();
  }
  return stats;
}

Status<FormatError> Check(Bytes patch) {
  auto parsed = Parse(patch);
  if (!parsed) return parsed.failure();
  auto applied = Apply(*parsed, Bytes(), [](Bytes) { return true; });
  if (!applied) return applied.failure();
  return {};
}

}  // namespace patcher::bdf

namespace patcher::bdf {

Status<FormatError> Home::Describe(Bytes patch, PatchInfo& info) {
  auto p = Parse(patch);
  if (!p) return p.failure();
  // Decompressing every block is the only way to count the triples and check them.
  auto stats = bdf::Apply(*p, Bytes(), [](Bytes) { return true; });
  if (!stats) return stats.failure();
  info.record_kind = "triples";
  info.records = stats->triples;
  info.target.size = p->new_size;
  info.touches = WholeRange(p->new_size);
  return {};
}

}  // namespace patcher::bdf
