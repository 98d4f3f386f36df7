#pragma once

// Making xdelta patches with xdelta3's own encoder, as xdelta3 -e -9 makes them: LZMA
// secondary compression (or none, as xdelta3 -S none), an Adler-32 of each window, and an
// application header with the two files' names. Both files are read as the encoder asks, so memory
// stays bounded whatever their sizes. Portable: the caller supplies the bytes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "ips/base/result.h"
#include "ips/engine/make.h"
#include "ips/format/patch.h"
#include "ips/format/xdelta/xdelta.h"

namespace patcher::xdelta {

struct EncodeStreams {
  // n bytes of the source (ORIGINAL) from `offset` on.
  std::function<Status<std::string>(std::uint64_t offset, std::uint8_t* buffer, std::size_t n)>
      read_source;
  std::uint64_t source_size = 0;
  // Up to n bytes of the target (MODIFIED), in order; 0 at its end.
  std::function<Result<std::size_t, std::string>(std::uint8_t* buffer, std::size_t n)> read_target;
  // The patch's bytes, in order.
  std::function<Status<std::string>(Bytes bytes)> write_patch;
};

// The names the application header records (base names, no folders).
struct EncodeNames {
  std::string source, target;
};

struct EncodeStats {
  std::uint64_t windows = 0;
  std::uint64_t patch_size = 0;
};

struct EncodeSettings {
  // LZMA secondary compression of each window's sections, as xdelta3 makes by default.
  // Without it the patch is larger, but patchers that cannot decompress the sections (many
  // web patchers) read it.
  bool secondary = true;
};

// Makes the whole patch. The text of an error says why (no file names).
Result<EncodeStats, std::string> Encode(const EncodeStreams& streams, const EncodeNames& names,
                                        const EncodeSettings& settings);

}  // namespace patcher::xdelta

namespace patcher::xdelta {

// The maker of this home, for the table of makers (registry.h): the patch made by Encode as
// both files are read, written as it is made, in bounded memory whatever their sizes.
struct Maker {
  using Home = xdelta::Home;
  static Result<Made, Problem> Stream(const MakeRequest& request, MakeFiles& files);
};

}  // namespace patcher::xdelta
