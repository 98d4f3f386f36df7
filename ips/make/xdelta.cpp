/*
 * Encodes an xdelta3 patch that turns a source stream into a target stream, with the slowest and
 * strongest settings. Encode configures an xd3_stream, stores "target//source/" as its application
 * header, then drives xd3_encode_input in a loop, answering each request it returns: XD3_INPUT
 * takes the next chunk of the target, XD3_OUTPUT passes patch bytes to write_patch, and
 * XD3_GETSRCBLK serves source blocks from a BlockCache. Stream frees the xdelta3 stream on every
 * return, but only once configuring it has succeeded.
 */
#include "ips/make/xdelta.h"

#include <vector>

#include "ips/format/block_cache.h"

// Last: xdelta3.h is C and defines short macros of its own.
extern "C" {
#include <xdelta3.h>
}

namespace patcher::xdelta {
namespace {

// xdelta3's own defaults: the target in windows of 8 MiB, matches searched in the 64 MiB of
// the source around them, read in blocks of 2 MiB.
constexpr std::size_t kTargetWindow = XD3_DEFAULT_WINSIZE;
constexpr std::size_t kSourceBlock = std::size_t{2} << 20;
// With the 64 MiB source window and 2 MiB blocks, 32 blocks are kept.
constexpr std::size_t kSourceBlocksKept = XD3_DEFAULT_SRCWINSZ / kSourceBlock;

struct Stream {
  xd3_stream stream{};
  bool configured = false;
  ~Stream() {
    if (configured) xd3_free_stream(&stream);
  }
};

}  // namespace

Result<EncodeStats, std::string> Encode(const EncodeStreams& streams, const EncodeNames& names) {
  EncodeStats stats;
  Stream s;
  xd3_stream& stream = s.stream;
  xd3_config config;
  // As xdelta3 -9: the slow string matcher, level 9 for LZMA too, and checksums.
  xd3_init_config(&config, XD3_ADLER32 | XD3_SEC_LZMA | XD3_COMPLEVEL_9);
  config.winsize = kTargetWindow;
  config.smatch_cfg = XD3_SMATCH_SLOW;
  config.iopt_size = XD3_DEFAULT_IOPT_SIZE;
  config.sprevsz = XD3_DEFAULT_SPREVSZ;
  if (xd3_config_stream(&stream, &config) != 0) return Fail(std::string(xd3_errstring(&stream)));
  // Set only after configuring succeeds, so the destructor never frees a stream that was never set
  // up.
  s.configured = true;

  // "target//source/": the names, and no outside compression of either file.
  const std::string header = names.target + "//" + names.source + "/";
  xd3_set_appheader(&stream, reinterpret_cast<const std::uint8_t*>(header.data()),
                    static_cast<usize_t>(header.size()));

  xd3_source source{};
  source.blksize = static_cast<usize_t>(kSourceBlock);
  source.max_winsize = XD3_DEFAULT_SRCWINSZ;
  if (xd3_set_source_and_size(&stream, &source, streams.source_size) != 0) {
    return Fail(std::string(xd3_errstring(&stream)));
  }
  BlockCache blocks(kSourceBlock, kSourceBlocksKept, streams.source_size, streams.read_source);
  std::vector<std::uint8_t> chunk(kTargetWindow);
  bool flushed = false;
  for (;;) {
    const int code = xd3_encode_input(&stream);
    switch (code) {
      case XD3_INPUT: {
        // XD3_FLUSH was set on the last input, so asking for more means everything has been
        // encoded.
        if (flushed) {
          if (xd3_close_stream(&stream) != 0) return Fail(std::string(xd3_errstring(&stream)));
          return stats;
        }
        auto got = streams.read_target(chunk.data(), chunk.size());
        if (!got) return got.failure();
        // A short read marks the end of the target. A 16 MiB target read in 8 MiB chunks gets a
        // third read of 0 bytes, which sets the flush with empty input.
        if (*got < chunk.size()) {
          flushed = true;
          xd3_set_flags(&stream, stream.flags | XD3_FLUSH);
        }
        xd3_avail_input(&stream, chunk.data(), static_cast<usize_t>(*got));
        break;
      }
      case XD3_OUTPUT: {
        // These bytes stay valid only until xd3_consume_output, so they are written out first.
        const Bytes out(stream.next_out, stream.avail_out);
        if (auto written = streams.write_patch(out); !written) return written.failure();
        stats.patch_size += out.size();
        xd3_consume_output(&stream);
        break;
      }
      case XD3_GETSRCBLK: {
        auto block = blocks.Get(source.getblkno);
        if (!block) return block.failure();
        // Setting curblkno tells xdelta3 that the requested block is now loaded. The last block
        // may be shorter.
        source.curblkno = source.getblkno;
        source.curblk = block->data();
        source.onblk = static_cast<usize_t>(block->size());
        break;
      }
      case XD3_GOTHEADER:
      case XD3_WINSTART:
        break;
      case XD3_WINFINISH:
        ++stats.windows;
        break;
      default:
        return Fail(std::string(xd3_errstring(&stream)));
    }
  }
}

}  // namespace patcher::xdelta
