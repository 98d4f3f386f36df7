// Processors without a faster CRC-32 method here: the table method does all of it.
#include <cstddef>
#include <cstdint>

namespace patcher::detail {

std::size_t Crc32Fast(std::uint32_t&, const std::uint8_t*, std::size_t) { return 0; }

}  // namespace patcher::detail
