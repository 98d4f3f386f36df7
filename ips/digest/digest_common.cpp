#include "ips/digest/digest.h"

namespace patcher::digest {

std::size_t SizeOf(Algorithm algorithm) {
  switch (algorithm) {
    case Algorithm::kMd5:
      return 16;
    case Algorithm::kSha1:
      return 20;
  }
  return 0;
}

Hasher::Hasher(Algorithm algorithm, StatePtr state)
    : algorithm_(algorithm), state_(std::move(state)) {}
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;
Hasher::~Hasher() = default;

Result<std::vector<std::uint8_t>, std::string> Of(Algorithm algorithm,
                                                  std::span<const std::uint8_t> data) {
  auto hasher = Hasher::Start(algorithm);
  if (!hasher) return hasher.failure();
  if (auto s = hasher->Update(data); !s) return s.failure();
  return hasher->Finish();
}

std::string Hex(std::span<const std::uint8_t> digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (const std::uint8_t b : digest) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

}  // namespace patcher::digest
