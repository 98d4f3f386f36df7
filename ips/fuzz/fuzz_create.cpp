// libFuzzer target over the patch makers: any two files give an IPS and a BPS patch that,
// applied to the first, give the second exactly.
// Input: two bytes that choose where the input splits (the rest modulo its size), then the
// bytes of ORIGINAL followed by those of MODIFIED.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ips/bps.h"
#include "ips/create_bps.h"
#include "ips/create_ips.h"
#include "ips/format.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::span<const std::uint8_t> rest(data + 2, size - 2);
  const std::size_t split = (std::size_t{data[0]} << 8 | data[1]) % (rest.size() + 1);
  const std::vector<std::uint8_t> original(rest.begin(), rest.begin() + split);
  const std::vector<std::uint8_t> modified(rest.begin() + split, rest.end());

  ips::IpsCreated ips_made;
  Check(!ips::CreateIps(original, modified, ips_made));  // small files: IPS always reaches
  ips::Patch ips_patch;
  Check(!ips::Parse(ips_made.patch, ips_patch));
  Check(ips_patch.records.size() == ips_made.records);
  Check(ips::Apply(ips_patch, original) == modified);

  ips::BpsCreated bps_made;
  Check(!ips::CreateBps(original, modified, {}, bps_made));
  ips::bps::Patch bps_patch;
  Check(!ips::bps::Parse(bps_made.patch, bps_patch));
  Check(bps_patch.action_count == bps_made.actions);
  std::vector<std::uint8_t> target;
  Check(!ips::bps::Apply(bps_patch, original, target));
  Check(target == modified);
  return 0;
}
