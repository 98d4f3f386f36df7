#pragma once

// Small VCDIFF patches built by hand, for what Debian's xdelta3 program will not make: a copy
// from past 4 GiB of a sparse ROM, an application header that asks for outside compression.
#include <cstdint>
#include <initializer_list>
#include <string>

#include "ips/tests/test_files.h"

namespace patcher::test {

// VCDIFF's integers: base 128, most significant digit first.
inline Buf VcdiffInteger(std::uint64_t v) {
  Buf digits{static_cast<std::uint8_t>(v & 0x7F)};
  for (v >>= 7; v > 0; v >>= 7) {
    digits.insert(digits.begin(), static_cast<std::uint8_t>(0x80 | (v & 0x7F)));
  }
  return digits;
}

inline Buf Cat(std::initializer_list<Buf> parts) {
  Buf all;
  for (const Buf& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A patch of one window, without checksums, that copies `length` bytes of the source from
// `position` on, with an application header when one is given.
inline Buf CopyFromSource(std::uint64_t position, std::uint64_t length,
                          const std::string& app_header = "") {
  const auto n = VcdiffInteger;
  const Buf inst = Cat({Buf{19}, n(length)});  // COPY of a size that follows, address "self"
  const Buf addr = n(0);
  const Buf delta = Cat({n(length), Buf{0}, n(0), n(inst.size()), n(addr.size()), inst, addr});
  const Buf header = app_header.empty() ? Buf{0xD6, 0xC3, 0xC4, 0, 0}
                                        : Cat({Buf{0xD6, 0xC3, 0xC4, 0, 4}, n(app_header.size()),
                                               Buf(app_header.begin(), app_header.end())});
  // Window indicator 1: the window copies from the source.
  return Cat({header, Buf{1}, n(length), n(position), n(delta.size()), delta});
}

}  // namespace patcher::test
