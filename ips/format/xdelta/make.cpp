#include "ips/format/xdelta/make.h"

#include <vector>

#include "ips/format/block_cache.h"

// Last: xdelta3.h is C and defines short macros of its own.
extern "C" {
#include <xdelta3.h>
}

namespace patcher::xdelta {
namespace {

// xdelta3's own default: the target in windows of 8 MiB (matches are searched in the 64 MiB
// of the source around them, read as BlockCache::ForXdeltaSource reads it).
constexpr std::size_t kTargetWindow = XD3_DEFAULT_WINSIZE;

struct Stream {
  xd3_stream stream{};
  bool configured = false;
  ~Stream() {
    if (configured) xd3_free_stream(&stream);
  }
};

}  // namespace

Result<EncodeStats, std::string> Encode(const EncodeStreams& streams, const EncodeNames& names,
                                        const EncodeSettings& settings) {
  EncodeStats stats;
  Stream s;
  xd3_stream& stream = s.stream;
  xd3_config config;
  // As xdelta3 -9: the slow string matcher, and checksums. xdelta3 leaves the LZMA preset
  // at 0, whose small dictionary suits the small sections of a window: higher presets
  // allocate and clear tens of MiB for each of them, which costs more than they save.
  xd3_init_config(&config, XD3_ADLER32 | (settings.secondary ? XD3_SEC_LZMA : 0));
  config.winsize = kTargetWindow;
  config.smatch_cfg = XD3_SMATCH_SLOW;
  config.iopt_size = XD3_DEFAULT_IOPT_SIZE;
  config.sprevsz = XD3_DEFAULT_SPREVSZ;
  if (xd3_config_stream(&stream, &config) != 0) return Fail(std::string(xd3_errstring(&stream)));
  s.configured = true;

  // "target//source/": the names, and no outside compression of either file.
  const std::string header = names.target + "//" + names.source + "/";
  xd3_set_appheader(&stream, reinterpret_cast<const std::uint8_t*>(header.data()),
                    static_cast<usize_t>(header.size()));

  BlockCache blocks = BlockCache::ForXdeltaSource(streams.source_size, streams.read_source);
  xd3_source source{};
  source.blksize = static_cast<usize_t>(blocks.block_size());
  source.max_winsize = BlockCache::kXdeltaSourceWindow;
  if (xd3_set_source_and_size(&stream, &source, streams.source_size) != 0) {
    return Fail(std::string(xd3_errstring(&stream)));
  }
  // The target in windows, each read before the one in front of it is handed on, so that
  // the last is known to be the last (flushed with it) and no empty window follows it.
  std::vector<std::uint8_t> chunks[2] = {std::vector<std::uint8_t>(kTargetWindow),
                                         std::vector<std::uint8_t>(kTargetWindow)};
  std::size_t have[2] = {0, 0};
  int next = 0;
  auto first = streams.read_target(chunks[0].data(), kTargetWindow);
  if (!first) return first.failure();
  have[0] = *first;
  bool flushed = false;
  for (;;) {
    const int code = xd3_encode_input(&stream);
    switch (code) {
      case XD3_INPUT: {
        if (flushed) {
          if (xd3_close_stream(&stream) != 0) return Fail(std::string(xd3_errstring(&stream)));
          return stats;
        }
        const int now = next;
        next = 1 - now;
        have[next] = 0;
        if (have[now] == kTargetWindow) {
          auto got = streams.read_target(chunks[next].data(), kTargetWindow);
          if (!got) return got.failure();
          have[next] = *got;
        }
        if (have[next] == 0) {
          flushed = true;
          xd3_set_flags(&stream, stream.flags | XD3_FLUSH);
        }
        xd3_avail_input(&stream, chunks[now].data(), static_cast<usize_t>(have[now]));
        break;
      }
      case XD3_OUTPUT: {
        const Bytes out(stream.next_out, stream.avail_out);
        if (auto written = streams.write_patch(out); !written) return written.failure();
        stats.patch_size += out.size();
        xd3_consume_output(&stream);
        break;
      }
      case XD3_GETSRCBLK:
        if (auto served = blocks.Serve(source); !served) return served.failure();
        break;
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
