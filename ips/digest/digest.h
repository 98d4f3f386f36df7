#pragma once

// Message digests from the platform's own well-kept implementations: nettle on Linux, the
// system's CNG (BCrypt) on Windows. One header, one source a platform. A new algorithm is one
// more enumerator and one more case in each source.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ips/base/result.h"

namespace patcher::digest {

enum class Algorithm {
  kMd5,   // 16 bytes
  kSha1,  // 20 bytes
};

// How many bytes a digest of the algorithm has.
std::size_t SizeOf(Algorithm algorithm);

// A digest taken over data given in parts. Errors (only Windows' implementation has any: the
// system may refuse an algorithm) are one line of text naming the call that failed.
class Hasher {
 public:
  static Result<Hasher, std::string> Start(Algorithm algorithm);
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  ~Hasher();

  Status<std::string> Update(std::span<const std::uint8_t> data);
  // The digest of everything given; the Hasher is used up.
  Result<std::vector<std::uint8_t>, std::string> Finish();

 private:
  // The platform's own: nettle's contexts, or the system's handles. Defined in its source with
  // the one function that deletes it, so that the rest of a Hasher is written once, in
  // digest_common.cpp.
  struct State;
  struct DeleteState {
    void operator()(State* state) const;
  };
  using StatePtr = std::unique_ptr<State, DeleteState>;

  Hasher(Algorithm algorithm, StatePtr state);
  Algorithm algorithm_;
  StatePtr state_;
};

// The digest of `data` in one call.
Result<std::vector<std::uint8_t>, std::string> Of(Algorithm algorithm,
                                                  std::span<const std::uint8_t> data);

// A digest as lowercase hexadecimal, as md5sum and sha1sum write it.
std::string Hex(std::span<const std::uint8_t> digest);

}  // namespace patcher::digest
