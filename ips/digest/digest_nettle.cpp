#include <nettle/md5.h>
#include <nettle/sha1.h>

#include "ips/digest/digest.h"

namespace patcher::digest {

struct Hasher::State {
  md5_ctx md5;
  sha1_ctx sha1;
};

void Hasher::DeleteState::operator()(State* state) const { delete state; }

Result<Hasher, std::string> Hasher::Start(Algorithm algorithm) {
  StatePtr state(new State);
  switch (algorithm) {
    case Algorithm::kMd5:
      md5_init(&state->md5);
      break;
    case Algorithm::kSha1:
      sha1_init(&state->sha1);
      break;
  }
  return Hasher(algorithm, std::move(state));
}

Status<std::string> Hasher::Update(std::span<const std::uint8_t> data) {
  switch (algorithm_) {
    case Algorithm::kMd5:
      md5_update(&state_->md5, data.size(), data.data());
      break;
    case Algorithm::kSha1:
      sha1_update(&state_->sha1, data.size(), data.data());
      break;
  }
  return {};
}

Result<std::vector<std::uint8_t>, std::string> Hasher::Finish() {
  std::vector<std::uint8_t> out(SizeOf(algorithm_));
  switch (algorithm_) {
    case Algorithm::kMd5:
      md5_digest(&state_->md5, out.size(), out.data());
      break;
    case Algorithm::kSha1:
      sha1_digest(&state_->sha1, out.size(), out.data());
      break;
  }
  return out;
}

}  // namespace patcher::digest
