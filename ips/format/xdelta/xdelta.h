#pragma once

// xdelta patches: VCDIFF (RFC 3284) with xdelta3's additions (secondary compression of the
// sections, an application header, an Adler-32 of each target window). The header is read
// here; the windows are decoded by xdelta3's own library as a stream: the patch fed in
// pieces, the source asked for block by block, the target handed on window by window, so
// that neither file need fit in memory. Portable: the caller supplies the bytes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "ips/format/home.h"
#include "ips/format/patch.h"

namespace patcher::xdelta {

// "D6 C3 C4" and the version byte 0.
constexpr char kMagic[] = "\xD6\xC3\xC4";

// The secondary compressors xdelta3 writes, by their id in the header.
enum Secondary : std::uint8_t { kNone = 0, kDjw = 1, kLzma = 2, kFgk = 16 };

// What the patch says of itself before its first window.
struct Header {
  Secondary secondary = kNone;
  bool has_app_header = false;
  // From the application header: the names of the file the patch makes and of its source,
  // as xdelta3 recorded them ("" when it did not).
  std::string target_name, source_name;
  std::uint64_t windows_begin = 0;  // where the first window starts
};

// Reads the header from the patch's first bytes (all of it must be in `head`: at most its
// first 64 KiB are needed). Refuses a custom code table, an unknown secondary compressor and
// an application header that asks for the files to be compressed by an outside program.
Parsed<Header> ParseHeader(Bytes head);

// What decoding needs from the caller. Each returns an error text (no file name) on failure.
struct Streams {
  // Up to n bytes of the patch, in order; 0 at its end.
  std::function<Result<std::size_t, std::string>(std::uint8_t* buffer, std::size_t n)> read_patch;
  // n bytes of the source from `offset` on (offset + n is at most source_size).
  std::function<Status<std::string>(std::uint64_t offset, std::uint8_t* buffer, std::size_t n)>
      read_source;
  std::uint64_t source_size = 0;
  // The target's bytes, in order; left empty, they are dropped.
  std::function<Status<std::string>(Bytes bytes)> write_target;
};

struct DecodeSettings {
  bool verify = true;               // check each window's Adler-32
  std::uint64_t lzma_memlimit = 0;  // per LZMA decoder; 0: no limit
  // Stop once the first window that copies from the source is decoded (and checked): a
  // trial of one way of reading the source, whose target is not wanted.
  bool stop_after_source_window = false;
};

enum class DecodeFault {
  kDamaged,      // the patch is not valid VCDIFF: exit 1
  kNoWindow,     // the patch ends after its header, before any window (cut short): exit 1
  kWrongSource,  // a window's Adler-32 or a copy past the source's end: another ROM, exit 3
  kMemory,       // more memory than allowed: exit 2
  kStream,       // one of the streams failed: its text says why; exit 2
};

struct DecodeError {
  DecodeFault fault = DecodeFault::kStream;
  std::uint64_t window = 0;        // the window being decoded (0 for the first)
  std::uint64_t patch_offset = 0;  // how far the patch had been read
  std::string what;
};

// What a whole decoding went through.
struct DecodeStats {
  std::uint64_t windows = 0;
  std::uint64_t checked_windows = 0;  // those that carried an Adler-32 (none with xdelta3 -n)
  std::uint64_t target_size = 0;
  // The target lengths of the last window and of the largest.
  std::uint64_t last_window = 0, largest_window = 0;
};

// Whether a patch that decoded whole may have been cut short between two windows: such a
// stream looks complete, but ends on a full window (encoders cut the target into windows of
// one size and the last is usually shorter), and its target is shorter than the source. One
// window alone is taken for full only at a power-of-two length, the size encoders cut at.
bool MayBeCutBetweenWindows(const DecodeStats& stats, std::uint64_t source_size);

// What the windows of a whole patch say of themselves, read without decoding them: --info
// has no source to decode against.
struct Windows {
  std::uint64_t count = 0;
  std::uint64_t checked = 0;      // those that carry an Adler-32 of their target
  std::uint64_t target_size = 0;  // the sum of their targets' lengths
};

// Walks the windows of the whole patch from `header.windows_begin` to its end, each skipped by
// its own length; the error says where one is cut short or its indicator is unknown, or that
// there is no window at all (a patch cut right after its header).
Parsed<Windows> WalkWindows(Bytes patch, const Header& header);

// Decodes the whole patch. The target's bytes are handed on as they are made, a window at a
// time once its Adler-32 is checked, so on an error part of it has been written: the caller
// must not use it. A patch without any window is refused (kNoWindow).
Result<DecodeStats, DecodeError> Decode(const Streams& streams, const DecodeSettings& settings);

// The format's verbs, for the table of formats (registry.h). Only the header is checked before
// the ROM is read: the windows need the ROM, and they are decoded as the result is written.
struct Home : HomeDefaults<Header> {
  static constexpr bool kForces = true;
  static Parsed<Patch> Read(Bytes patch) { return ParseHeader(patch); }
  static Status<FormatError> Check(Bytes patch) { return Walked(ParseHeader(patch)); }
  static ApplyVerb Apply;
  static DescribeVerb Describe;
  static std::uint64_t Tables(const Patch&) { return 0; }
};

}  // namespace patcher::xdelta
