#pragma once

// Fixed-size numbers in patch files: big-endian in IPS, little-endian in BPS and UPS.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace patcher {

// The `size` bytes at p as one big-endian number (size at most 8).
inline std::uint64_t ReadBe(const std::uint8_t* p, std::size_t size) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < size; ++i) v = v << 8 | p[i];
  return v;
}

// The `size` bytes at p as one little-endian number (size at most 8).
inline std::uint64_t ReadLe(const std::uint8_t* p, std::size_t size) {
  std::uint64_t v = 0;
  for (std::size_t i = size; i > 0; --i) v = v << 8 | p[i - 1];
  return v;
}

inline void AppendBe(std::vector<std::uint8_t>& out, std::uint64_t v, std::size_t size) {
  for (std::size_t i = size; i > 0; --i)
    out.push_back(static_cast<std::uint8_t>(v >> (8 * (i - 1))));
}

inline void AppendLe(std::vector<std::uint8_t>& out, std::uint64_t v, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace patcher
