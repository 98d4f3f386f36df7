/*
 * Reads an xdelta patch's header, walks its windows by their stated lengths without decoding them,
 * and decodes a whole patch through xdelta3's streaming decoder. ParseHeader yields windows_begin,
 * where WalkWindows starts, and Describe chains the two to fill PatchInfo. Decode loops on the
 * codes xd3_decode_input returns: it feeds patch chunks, serves source blocks from a BlockCache,
 * hands target bytes on, and counts windows into the DecodeStats that MayBeCutBetweenWindows later
 * judges. The Stream wrapper frees xdelta3's stream on any return once it was configured.
 */
#include "ips/format/xdelta/xdelta.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "ips/base/text.h"
#include "ips/format/block_cache.h"

// Last: xdelta3.h is C and defines short macros of its own.
extern "C" {
#include <xdelta3.h>
}

namespace patcher::xdelta {
namespace {

// VCDIFF's header indicator.
constexpr std::uint8_t kSecondaryFollows = 0x01;  // VCD_DECOMPRESS
constexpr std::uint8_t kCodeTableFollows = 0x02;  // VCD_CODETABLE
constexpr std::uint8_t kAppHeaderFollows = 0x04;  // VCD_APPHEADER
// VCDIFF's window indicator bit: the window copies from the source.
constexpr usize_t kWindowFromSource = 0x01;
// xdelta3's window indicator bit: the window carries an Adler-32 of its target.
constexpr usize_t kWindowHasAdler32 = 0x04;

// The pieces the patch is fed in.
constexpr std::size_t kPatchChunk = std::size_t{1} << 20;

// VCDIFF's integers: base 128, most significant digit first, every digit but the last with
// its high bit set.
Parsed<std::uint64_t> ReadInteger(Bytes bytes, std::uint64_t& pos, const char* what) {
  // Ten 7-bit digits already exceed 64 bits, and a value above the maximum shifted right by 7
  // would lose bits on the next shift, so both are refused before reading. For example, bytes 0x81
  // 0x00 give 1, then 1 << 7 | 0 = 128.
  std::uint64_t value = 0;
  for (int digits = 0; pos < bytes.size(); ++digits) {
    if (digits == 10 || value > (~std::uint64_t{0} >> 7)) {
      return Fail(FormatError{ErrorKind::kBadNumber, pos, std::string(what) + " is too large"});
    }
    const std::uint8_t b = bytes[pos++];
    value = value << 7 | (b & 0x7F);
    if (!(b & 0x80)) return value;
  }
  // Running out of bytes while every digit read so far had its high bit set leaves the number
  // unfinished.
  return Fail(
      FormatError{ErrorKind::kCutShort, pos, std::string("the header ends inside ") + what});
}

Bytes AsBytes(const std::string& text) {
  return Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The application header xdelta3 writes: "target/compression/source/compression", where a
// compression is the letter of an outside program ("G" for gzip) that packed the file.
Status<FormatError> ReadAppHeader(Bytes text, std::uint64_t at, Header& header) {
  // Starting with one empty field means text without a slash yields a single field, and any count
  // other than four leaves both names empty.
  std::vector<std::string> fields(1);
  for (const std::uint8_t c : text) {
    if (c == '/') {
      fields.emplace_back();
    } else {
      fields.back() += static_cast<char>(c);
    }
  }
  if (fields.size() == 4) {
    // The error quotes the target's compression letter when it has one, else the source's.
    if (!fields[1].empty() || !fields[3].empty()) {
      return Fail(FormatError{
          ErrorKind::kOtherFormat, at,
          "the patch was made from files packed by another program (compression " +
              Quoted(AsBytes(fields[1].empty() ? fields[3] : fields[1])) +
              " in its header), which Ips does not run; unpack the files and make the patch "
              "again"});
    }
    header.target_name = fields[0];
    header.source_name = fields[2];
  }
  // Another layout is no promise of anything: the names stay unknown.
  return {};
}

}  // namespace

Parsed<Header> ParseHeader(Bytes head) {
  // The magic is checked before the length, so a short file that is not VCDIFF is called that
  // rather than cut short.
  if (head.size() < 3 || std::memcmp(head.data(), kMagic, 3) != 0) {
    return Fail(FormatError{ErrorKind::kBadHeader, 0, "not an xdelta (VCDIFF) patch"});
  }
  if (head.size() < 5) {
    return Fail(FormatError{ErrorKind::kCutShort, head.size(), "xdelta header cut short"});
  }
  if (head[3] != 0) {
    return Fail(FormatError{ErrorKind::kBadHeader, 3,
                            "VCDIFF version " + std::to_string(head[3]) +
                                ", which Ips does not read (only version 0)"});
  }
  Header header;
  const std::uint8_t indicator = head[4];
  std::uint64_t pos = 5;
  // Any bit besides the three known ones is refused, so no layout is guessed.
  if (indicator & ~(kSecondaryFollows | kCodeTableFollows | kAppHeaderFollows)) {
    return Fail(FormatError{ErrorKind::kBadHeader, 4, "unknown bits in the header indicator"});
  }
  if (indicator & kSecondaryFollows) {
    if (pos >= head.size()) {
      return Fail(FormatError{ErrorKind::kCutShort, pos, "the header ends before its compressor"});
    }
    const std::uint8_t id = head[pos];
    if (id != kDjw && id != kLzma && id != kFgk) {
      return Fail(FormatError{ErrorKind::kBadHeader, pos,
                              "secondary compressor " + std::to_string(id) +
                                  ", which xdelta3 does not write (DJW 1, LZMA 2, FGK 16)"});
    }
    header.secondary = static_cast<Secondary>(id);
    ++pos;
  }
  if (indicator & kCodeTableFollows) {
    // The error points at the indicator byte, since no table is read.
    return Fail(FormatError{ErrorKind::kBadHeader, 4,
                            "the patch brings a code table of its own, which xdelta3 never "
                            "writes and Ips does not read"});
  }
  if (indicator & kAppHeaderFollows) {
    const std::uint64_t at = pos;
    auto size = ReadInteger(head, pos, "the application header's length");
    if (!size) return size.failure();
    // The length is compared with what remains rather than added to pos, which keeps a huge value
    // from overflowing.
    if (*size > head.size() - pos) {
      return Fail(FormatError{ErrorKind::kCutShort, at,
                              "the application header of " + std::to_string(*size) +
                                  " bytes runs past the end of the patch"});
    }
    header.has_app_header = true;
    // The application header's start is passed as the offset, so its error points at the header
    // text.
    if (auto s = ReadAppHeader(head.subspan(pos, *size), pos, header); !s) return s.failure();
    pos += *size;
  }
  header.windows_begin = pos;
  return header;
}

// Each window is its indicator, an optional segment length and position (read only to be skipped),
// the delta length, and then the target length as the first field of the delta.
Parsed<Windows> WalkWindows(Bytes patch, const Header& header) {
  // VCDIFF's window indicator: the window copies from the source, or from earlier target.
  constexpr std::uint8_t kFromSource = 0x01, kFromTarget = 0x02;
  Windows windows;
  std::uint64_t pos = header.windows_begin;
  while (pos < patch.size()) {
    const std::uint64_t at = pos;
    const std::string what = "window " + std::to_string(windows.count + 1);
    // Only cut-short errors are renamed after the window's header, and a too-large number keeps
    // its own text.
    const auto cut = [&](const Parsed<std::uint64_t>& n) {
      FormatError e = n.error();
      if (e.kind == ErrorKind::kCutShort) e.what = "the patch ends inside " + what + "'s header";
      return Fail(std::move(e));
    };
    const std::uint8_t indicator = patch[pos++];
    if (indicator & ~(kFromSource | kFromTarget | kWindowHasAdler32)) {
      return Fail(
          FormatError{ErrorKind::kBadHeader, at, "unknown bits in " + what + "'s indicator"});
    }
    if (indicator & (kFromSource | kFromTarget)) {
      for (const char* field : {"segment length", "segment position"}) {
        auto n = ReadInteger(patch, pos, field);
        if (!n) return cut(n);
      }
    }
    auto length = ReadInteger(patch, pos, "delta length");
    if (!length) return cut(length);
    if (*length > patch.size() - pos) {
      return Fail(FormatError{
          ErrorKind::kCutShort, at,
          what + " of " + std::to_string(*length) + " bytes runs past the end of the patch"});
    }
    // Bounding the view at the window's end keeps the target length from being read past it. The
    // sum cannot overflow, as the length is at most what remains. pos then jumps to delta.size(),
    // the next window.
    const Bytes delta = patch.subspan(0, static_cast<std::size_t>(pos + *length));
    auto target = ReadInteger(delta, pos, "target length");
    if (!target) return cut(target);
    // The running total is checked before adding, so the sum never wraps.
    if (*target > ~std::uint64_t{0} - windows.target_size) {
      return Fail(FormatError{ErrorKind::kBadNumber, at, what + " makes the target too large"});
    }
    windows.target_size += *target;
    if (indicator & kWindowHasAdler32) ++windows.checked;
    ++windows.count;
    pos = delta.size();
  }
  if (windows.count == 0) {
    return Fail(FormatError{ErrorKind::kCutShort, pos,
                            "the patch is cut short: it ends right after its header, before "
                            "its first window"});
  }
  return windows;
}

bool MayBeCutBetweenWindows(const DecodeStats& stats, std::uint64_t source_size) {
  // For example, one window of 8 MiB with an 8 MiB target against a 16 MiB source counts as
  // possibly cut, while a single window of 100000 bytes does not. n & (n - 1) == 0 tests for a
  // power of two, and n != 0 excludes an empty window.
  if (stats.windows == 0 || stats.target_size >= source_size) return false;
  if (stats.last_window != stats.largest_window) return false;
  const std::uint64_t n = stats.last_window;
  return stats.windows > 1 || (n != 0 && (n & (n - 1)) == 0);
}

namespace {

// xdelta3's stream, freed however the decoding ends.
struct Stream {
  xd3_stream stream{};
  bool configured = false;
  ~Stream() {
    if (configured) xd3_free_stream(&stream);
  }
};

// Faults are told apart by xdelta3's message text. A null message counts as empty, and any message
// not matched counts as a damaged patch.
DecodeFault FaultOf(int code, const char* message) {
  const std::string text = message ? message : "";
  if (code == ENOMEM) return DecodeFault::kMemory;
  if (text == "target window checksum mismatch" || text == "source file too short") {
    return DecodeFault::kWrongSource;
  }
  return DecodeFault::kDamaged;
}

}  // namespace

Result<DecodeStats, DecodeError> Decode(const Streams& streams, const DecodeSettings& settings) {
  DecodeStats stats;
  std::uint64_t window_begin = 0;  // where in the target the current window starts
  std::uint64_t fed = 0;           // bytes of the patch given to the stream so far
  Stream s;
  xd3_stream& stream = s.stream;
  // fed minus avail_in is how much of the patch the decoder had consumed when it failed.
  const auto fail = [&](DecodeFault fault, std::string what) {
    return Fail(DecodeError{fault, stats.windows, fed - stream.avail_in, std::move(what)});
  };

  xd3_config config;
  // Without verification, XD3_ADLER32_NOVER makes xdelta3 skip each window's checksum.
  xd3_init_config(&config, settings.verify ? 0 : XD3_ADLER32_NOVER);
  config.lzma_memlimit = settings.lzma_memlimit;
  if (int code = xd3_config_stream(&stream, &config); code != 0) {
    return fail(code == ENOMEM ? DecodeFault::kMemory : DecodeFault::kDamaged,
                xd3_errstring(&stream));
  }
  // The flag is set only after configuration succeeds, so the destructor never frees a stream that
  // was not set up.
  s.configured = true;

  xd3_source source{};
  // The block size comes from the cache, so each XD3_GETSRCBLK asks for a block the cache can
  // serve whole.
  BlockCache blocks = BlockCache::ForXdeltaSource(streams.source_size, streams.read_source);
  source.blksize = static_cast<usize_t>(blocks.block_size());
  source.max_winsize = BlockCache::kXdeltaSourceWindow;
  if (int code = xd3_set_source_and_size(&stream, &source, streams.source_size); code != 0) {
    return fail(DecodeFault::kDamaged, xd3_errstring(&stream));
  }
  std::vector<std::uint8_t> chunk(kPatchChunk);
  // Once read_patch returns 0, XD3_FLUSH is set and empty input is given, so a later XD3_INPUT
  // means the decoder has taken everything.
  bool flushed = false;
  for (;;) {
    const int code = xd3_decode_input(&stream);
    switch (code) {
      case XD3_INPUT: {
        if (flushed) {
          // All of the patch was read: it must end between two windows.
          if (stream.dec_state != DEC_WININD && stream.dec_state != DEC_VCHEAD) {
            return fail(DecodeFault::kDamaged, "the patch ends inside a window");
          }
          // xdelta3 makes a window even for an empty target: none at all is a patch cut
          // right after its header, which would make an empty file.
          if (stats.windows == 0) {
            return fail(DecodeFault::kNoWindow, "the patch ends before its first window");
          }
          return stats;
        }
        auto got = streams.read_patch(chunk.data(), chunk.size());
        if (!got) return fail(DecodeFault::kStream, got.error());
        if (*got == 0) {
          flushed = true;
          xd3_set_flags(&stream, stream.flags | XD3_FLUSH);
        }
        xd3_avail_input(&stream, chunk.data(), static_cast<usize_t>(*got));
        fed += *got;
        break;
      }
      case XD3_OUTPUT: {
        // target_size grows even when write_target is empty and the bytes are dropped.
        const Bytes out(stream.next_out, stream.avail_out);
        if (streams.write_target) {
          if (auto written = streams.write_target(out); !written) {
            return fail(DecodeFault::kStream, written.error());
          }
        }
        stats.target_size += out.size();
        xd3_consume_output(&stream);
        break;
      }
      case XD3_GETSRCBLK:
        if (auto served = blocks.Serve(source); !served) {
          return fail(DecodeFault::kStream, served.error());
        }
        break;
      case XD3_GOTHEADER:
      case XD3_WINSTART:
        break;
      case XD3_WINFINISH: {
        // A window's length is the growth of target_size since the previous window ended. For
        // example, totals of 8388608 and then 8388708 give a last window of 100.
        if (stream.dec_win_ind & kWindowHasAdler32) ++stats.checked_windows;
        ++stats.windows;
        stats.last_window = stats.target_size - window_begin;
        stats.largest_window = std::max(stats.largest_window, stats.last_window);
        window_begin = stats.target_size;
        // The early return leaves the stats partial: later windows are neither decoded nor
        // counted.
        if (settings.stop_after_source_window && (stream.dec_win_ind & kWindowFromSource)) {
          return stats;
        }
        break;
      }
      default:
        // Every other code is an error, classified by FaultOf from the stream's message.
        return fail(FaultOf(code, stream.msg), xd3_errstring(&stream));
    }
  }
}

}  // namespace patcher::xdelta

namespace patcher::xdelta {

Status<FormatError> Home::Describe(Bytes patch, PatchInfo& info) {
  // --info has no source, so everything reported comes from the header and the window walk. Any
  // failure in either is returned before info is touched.
  auto header = ParseHeader(patch);
  if (!header) return header.failure();
  auto windows = WalkWindows(patch, *header);
  if (!windows) return windows.failure();
  info.record_kind = "windows";
  info.records = windows->count;
  info.target.size = windows->target_size;
  // The whole target is reported as touched, since a window may rewrite any part of it.
  info.touches = WholeRange(windows->target_size);
  info.adler32_windows = windows->checked;
  AddText(info, "target_name", header->target_name);
  AddText(info, "source_name", header->source_name);
  return {};
}

}  // namespace patcher::xdelta
