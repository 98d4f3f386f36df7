#pragma once

// CRC-32 (IEEE 802.3, the checksum that patch authors publish for ROMs), computed
// incrementally and combinable, so that a file streamed in chunks gets the same value.
#include <cstddef>
#include <cstdint>
#include <span>

namespace patcher {

// Continues a CRC-32 over more bytes: start with crc = 0 for an empty input.
std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes);

// The CRC-32 of A followed by B, given crc(A), crc(B) and the length of B.
std::uint32_t Crc32Combine(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t length_b);

}  // namespace patcher
