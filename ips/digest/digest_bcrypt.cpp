#include <windows.h>
// after windows.h, which it needs
#include <bcrypt.h>

#include <algorithm>
#include <climits>

#include "ips/digest/digest.h"
#include "text/utf.h"
#include "win32_error/win32_error.h"

extern "C" ULONG NTAPI RtlNtStatusToDosError(LONG status);

namespace patcher::digest {
namespace {

// "BCryptHashData failed: The parameter is incorrect (error 87), status 0xC000000D": the
// system's text for the status where it has one, and the status itself.
std::string Failed(const char* call, NTSTATUS status) {
  char code[16];
  snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  const std::wstring text = romwright::SystemMessage(RtlNtStatusToDosError(status));
  return std::string(call) +
         " failed: " + (text.empty() ? std::string() : romwright::EncodeUtf8(text) + ", ") +
         "status " + code;
}

const wchar_t* NameOf(Algorithm algorithm) {
  switch (algorithm) {
    case Algorithm::kMd5:
      return BCRYPT_MD5_ALGORITHM;
    case Algorithm::kSha1:
      return BCRYPT_SHA1_ALGORITHM;
  }
  return L"";
}

}  // namespace

struct Hasher::State {
  BCRYPT_ALG_HANDLE provider = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    // Nothing is left to report at the end: a failure here frees nothing less.
    if (hash) BCryptDestroyHash(hash);
    if (provider) BCryptCloseAlgorithmProvider(provider, 0);
  }
};

void Hasher::DeleteState::operator()(State* state) const { delete state; }

Result<Hasher, std::string> Hasher::Start(Algorithm algorithm) {
  StatePtr state(new State);
  NTSTATUS status = BCryptOpenAlgorithmProvider(&state->provider, NameOf(algorithm), nullptr, 0);
  if (!BCRYPT_SUCCESS(status)) {
    state->provider = nullptr;
    return Fail(Failed("BCryptOpenAlgorithmProvider", status));
  }
  // Without a buffer of our own the system keeps the hash object (Windows 7 and later).
  status = BCryptCreateHash(state->provider, &state->hash, nullptr, 0, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(status)) {
    state->hash = nullptr;
    return Fail(Failed("BCryptCreateHash", status));
  }
  return Hasher(algorithm, std::move(state));
}

Status<std::string> Hasher::Update(std::span<const std::uint8_t> data) {
  // BCryptHashData takes at most ULONG bytes a call.
  while (!data.empty()) {
    const ULONG n = static_cast<ULONG>(std::min<std::size_t>(data.size(), ULONG_MAX));
    const NTSTATUS status = BCryptHashData(state_->hash, const_cast<PUCHAR>(data.data()), n, 0);
    if (!BCRYPT_SUCCESS(status)) return Fail(Failed("BCryptHashData", status));
    data = data.subspan(n);
  }
  return {};
}

Result<std::vector<std::uint8_t>, std::string> Hasher::Finish() {
  std::vector<std::uint8_t> out(SizeOf(algorithm_));
  const NTSTATUS status =
      BCryptFinishHash(state_->hash, out.data(), static_cast<ULONG>(out.size()), 0);
  if (!BCRYPT_SUCCESS(status)) return Fail(Failed("BCryptFinishHash", status));
  return out;
}

}  // namespace patcher::digest
