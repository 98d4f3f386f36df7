#include "ips/format/xdelta/make.h"

#include <optional>
#include <vector>

#include "ips/base/text.h"
#include "ips/format/block_cache.h"
#include "ips/format/crc32.h"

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

namespace patcher::xdelta {

Result<Made, Problem> Maker::Stream(const MakeRequest& request, MakeFiles& files) {
  const char* const kReadOriginal = "cannot read the original";
  const char* const kReadModified = "cannot read the modified file";
  const fs::Error shorter{fs::ErrorCode::kOther, "it became shorter while it was read"};
  fs::InputFile& original = files.original;
  fs::InputFile& modified = files.modified;
  const std::uint64_t skip = files.skip;
  if (skip != 0) {
    std::vector<std::uint8_t> header(static_cast<std::size_t>(skip));
    const auto got = modified.Read(header.data(), header.size());
    if (!got || *got != skip) {
      return Fail(FileProblem(Role::kModified, kReadModified, got ? shorter : got.error()));
    }
  }

  // The original's CRC32 for the report, in a pass of its own: the encoder reads it in
  // blocks as it needs them. The modified file's is taken as the encoder reads it.
  std::uint32_t original_crc = 0, modified_crc = 0;
  std::uint64_t modified_size = 0;
  std::vector<std::uint8_t> chunk(std::size_t{1} << 20);
  for (std::uint64_t pos = skip; pos < original.Size();) {
    const auto got = original.ReadAt(pos, chunk.data(), chunk.size());
    if (!got) return Fail(FileProblem(Role::kOriginal, kReadOriginal, got.error()));
    if (*got == 0) break;
    original_crc = Crc32(original_crc, Bytes(chunk.data(), *got));
    pos += *got;
  }

  // A file error is the problem to report; the encoder is only told to stop.
  std::optional<Problem> failed;
  EncodeStreams streams;
  streams.source_size = original.Size() - skip;
  streams.read_source = [&](std::uint64_t offset, std::uint8_t* buffer,
                            std::size_t n) -> Status<std::string> {
    const auto got = original.ReadAt(skip + offset, buffer, n);
    if (got && *got == n) return {};
    failed = FileProblem(Role::kOriginal, kReadOriginal, got ? shorter : got.error());
    return Fail(std::string());
  };
  streams.read_target = [&](std::uint8_t* buffer,
                            std::size_t n) -> Result<std::size_t, std::string> {
    if (request.progress && modified.Size() > 0) {
      request.progress(static_cast<double>(modified_size) / static_cast<double>(modified.Size()));
    }
    const auto got = modified.Read(buffer, n);
    if (!got) {
      failed = FileProblem(Role::kModified, kReadModified, got.error());
      return Fail(std::string());
    }
    modified_crc = Crc32(modified_crc, Bytes(buffer, *got));
    modified_size += *got;
    return *got;
  };
  streams.write_patch = [&](Bytes bytes) -> Status<std::string> {
    if (auto s = files.patch.Write(bytes.data(), bytes.size()); !s) {
      failed = FileProblem(Role::kPatch, "cannot write it", s.error());
      return Fail(std::string());
    }
    return {};
  };
  const auto stats = Encode(streams, {request.original_name, request.modified_name},
                            {.secondary = !request.no_secondary});
  if (failed) return Fail(*failed);
  if (!stats) {
    return Fail(Problem{Trouble::kFile,
                        {Role::kModified, "cannot make the xdelta patch: " + stats.error() +
                                              "; nothing was written"}});
  }
  Made made;
  made.what = "xdelta patch of " + std::to_string(stats->patch_size) + " bytes, " +
              Plural(stats->windows, "window", "windows") +
              (request.no_secondary ? ", no secondary compression" : "");
  made.original = {original.Size() - skip, original_crc};
  made.modified = {modified_size, modified_crc};
  if (made.original.size == made.modified.size && original_crc == modified_crc) {
    made.warnings.push_back({Role::kOriginal, "and ", " ", Role::kModified,
                             " have the same size and CRC32; the patch changes nothing"});
  }
  return made;
}

}  // namespace patcher::xdelta
