#pragma once

// A file read in blocks as a decoder or encoder asks for them, the last few kept: the source
// of an xdelta patch, which may be far larger than memory, is read this way whether the patch
// is applied or made.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ips/base/result.h"
#include "ips/format/patch.h"

namespace patcher {

class BlockCache {
 public:
  // Reads n bytes from `offset` on (offset + n at most the file's size), or says why not.
  using Read =
      std::function<Status<std::string>(std::uint64_t offset, std::uint8_t* buffer, std::size_t n)>;

  BlockCache(std::size_t block_size, std::size_t blocks_kept, std::uint64_t file_size, Read read)
      : block_size_(block_size),
        kept_max_(blocks_kept),
        file_size_(file_size),
        read_(std::move(read)) {}

  // Block `number`: block_size bytes, fewer for the last, none past the file's end. The bytes
  // stay valid until the next call.
  Result<Bytes, std::string> Get(std::uint64_t number) {
    auto it = std::find_if(kept_.begin(), kept_.end(),
                           [number](const Block& b) { return b.number == number; });
    if (it != kept_.end()) {
      kept_.splice(kept_.begin(), kept_, it);
    } else {
      // Past the end (a hostile block number too) reads as an empty block.
      const std::uint64_t offset =
          number > file_size_ / block_size_ ? file_size_ : number * block_size_;
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(block_size_, file_size_ - offset));
      Block block;
      if (kept_.size() == kept_max_) {
        block = std::move(kept_.back());  // its buffer is used again
        kept_.pop_back();
      } else {
        // A file smaller than a block needs no more room than it has. Not zeroed: it is
        // read into, and clearing 64 MiB first would cost as much as reading them.
        block.bytes.reset(new std::uint8_t[static_cast<std::size_t>(
            std::min<std::uint64_t>(block_size_, file_size_))]);
      }
      block.number = number;
      block.size = n;
      if (n > 0) {
        if (auto s = read_(offset, block.bytes.get(), n); !s) return s.failure();
      }
      kept_.push_front(std::move(block));
    }
    return Bytes(kept_.front().bytes.get(), kept_.front().size);
  }

  // Answers xdelta3's request for a block (XD3_GETSRCBLK): points its xd3_source at the
  // block it names. A template, so that this header needs no xdelta3.h.
  template <typename Xd3Source>
  Status<std::string> Serve(Xd3Source& source) {
    auto block = Get(source.getblkno);
    if (!block) return block.failure();
    source.curblkno = source.getblkno;
    source.curblk = block->data();
    source.onblk = static_cast<decltype(source.onblk)>(block->size());
    return {};
  }

  // The cache for an xdelta source, read as xdelta3 reads it: one block when it fits in the
  // 64 MiB a window may copy from, else 32 blocks of 2 MiB, the last used kept. Whether one
  // file is one block shapes where xdelta3's encoder looks for matches.
  static BlockCache ForXdeltaSource(std::uint64_t file_size, Read read) {
    return file_size <= kXdeltaSourceWindow
               ? BlockCache(kXdeltaSourceWindow, 1, file_size, std::move(read))
               : BlockCache(kXdeltaSourceWindow / 32, 32, file_size, std::move(read));
  }
  static constexpr std::size_t kXdeltaSourceWindow = std::size_t{64} << 20;
  std::size_t block_size() const { return block_size_; }

 private:
  struct Block {
    std::uint64_t number = 0;
    std::size_t size = 0;
    std::unique_ptr<std::uint8_t[]> bytes;
  };
  std::size_t block_size_;
  std::size_t kept_max_;
  std::uint64_t file_size_;
  Read read_;
  std::list<Block> kept_;  // the most recently used first
};

}  // namespace patcher
