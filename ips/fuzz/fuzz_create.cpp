// libFuzzer target over the patch makers: any two files give an IPS, a BPS, a UPS, an APS
// (both kinds) and a RUP patch that, applied to the first, give the second exactly (and the
// UPS and RUP patches, reverted on the second, the first); the second cut or zero-filled to
// the first's size gives a PPF patch, made in chunks, that applies and reverts exactly. The
// second, taken as a JSON object, is an EBP patch's metadata when the maker takes it: the
// records read the same after it, and the object reads back.
// Input: two bytes that choose where the input splits (the rest modulo its size), then the
// bytes of ORIGINAL followed by those of MODIFIED.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "ips/format/aps/aps.h"
#include "ips/format/aps/make.h"
#include "ips/format/bps/bps.h"
#include "ips/format/bps/make.h"
#include "ips/format/ips/ebp.h"
#include "ips/format/ips/ips.h"
#include "ips/format/ips/make.h"
#include "ips/format/ppf/make.h"
#include "ips/format/ppf/ppf.h"
#include "ips/format/rup/make.h"
#include "ips/format/rup/rup.h"
#include "ips/format/ups/make.h"
#include "ips/format/ups/ups.h"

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

  const auto made_ips = patcher::CreateIps(original, modified);
  Check(made_ips.ok());  // small files: IPS always reaches
  const patcher::IpsCreated& ips_made = *made_ips;
  const auto ips_patch = patcher::ips::Parse(ips_made.patch);
  Check(ips_patch.ok());
  Check(ips_patch->records.size() == ips_made.records);
  Check(patcher::ips::Apply(*ips_patch, original) == modified);

  if (modified.size() >= original.size()) {  // else IPS needs its final size, EBP has none
    const auto text = patcher::ebp::MetadataText(std::string(modified.begin(), modified.end()));
    if (text.ok()) {
      std::vector<std::uint8_t> ebp = ips_made.patch;
      ebp.insert(ebp.end(), text->begin(), text->end());
      const auto ebp_patch = patcher::ips::Parse(ebp);
      Check(ebp_patch.ok() && ebp_patch->json_pos == ips_made.patch.size());
      Check(ebp_patch->records.size() == ips_made.records);
      Check(patcher::ips::Apply(*ebp_patch, original) == modified);
      const auto json = std::span<const std::uint8_t>(ebp).subspan(ips_made.patch.size());
      Check(patcher::ebp::ReadMetadata(json, ips_made.patch.size()).ok());
    }
  }

  const patcher::UpsCreated ups_made = patcher::CreateUps(original, modified);
  const auto ups_patch = patcher::ups::Parse(ups_made.patch);
  Check(ups_patch.ok() && ups_patch->hunk_count == ups_made.hunks);
  Check(patcher::ups::Apply(*ups_patch, original, false) == modified);
  Check(patcher::ups::Apply(*ups_patch, modified, true) == original);

  const auto made_bps = patcher::CreateBps(original, modified, {});
  Check(made_bps.ok());
  const patcher::BpsCreated& bps_made = *made_bps;
  const auto bps_patch = patcher::bps::Parse(bps_made.patch);
  Check(bps_patch.ok());
  Check(bps_patch->action_count == bps_made.actions);
  const auto target = patcher::bps::Apply(*bps_patch, original);
  Check(target.ok() && *target == modified);

  std::vector<std::uint8_t> same_size = modified;
  same_size.resize(original.size(), 0);
  const std::size_t chunk = split % 13 + 1;
  std::vector<std::uint8_t> ppf_bytes = patcher::PpfHeader({}, true);
  std::size_t records = 0;
  for (std::size_t pos = 0; pos < original.size(); pos += chunk) {
    const std::size_t n = std::min(chunk, original.size() - pos);
    records += patcher::AppendPpfRecords(
        pos, std::span<const std::uint8_t>(original).subspan(pos, n),
        std::span<const std::uint8_t>(same_size).subspan(pos, n), true, ppf_bytes);
  }
  const auto ppf_patch = patcher::ppf::Parse(ppf_bytes);
  Check(ppf_patch.ok());
  Check(ppf_patch->records.size() == records);
  std::optional<patcher::ppf::Mismatch> mismatch;
  Check(patcher::ppf::Apply(*ppf_patch, original, false, &mismatch) == same_size && !mismatch);
  Check(patcher::ppf::Apply(*ppf_patch, same_size, true, &mismatch) == original && !mismatch);

  const auto made_gba = patcher::CreateApsGba(original, modified);
  Check(made_gba.ok());
  const auto gba = patcher::aps::Parse(made_gba->patch);
  Check(gba.ok() && gba->kind == patcher::aps::Kind::kGba);
  Check(gba->blocks.size() == made_gba->records);
  std::vector<std::uint8_t> gba_out(gba->target_size);
  patcher::aps::ApplyGba(*gba, original, gba_out);
  Check(gba_out == modified);

  const auto made_n64 = patcher::CreateApsN64(original, modified);
  Check(made_n64.ok());
  const auto n64 = patcher::aps::Parse(made_n64->patch);
  Check(n64.ok() && n64->kind == patcher::aps::Kind::kN64);
  Check(n64->records.size() == made_n64->records);
  std::vector<std::uint8_t> n64_out(n64->output_size);
  patcher::aps::ApplyN64(*n64, original, n64_out);
  Check(n64_out == modified);

  const auto made_rup = patcher::CreateRup(original, modified, {});
  Check(made_rup.ok());
  const auto rup = patcher::rup::Parse(made_rup->patch);
  Check(rup.ok() && rup->entries.size() == 1);
  const patcher::rup::Entry& entry = rup->entries.front();
  Check(entry.records.size() == made_rup->records);
  std::vector<std::uint8_t> forward(entry.target_size), back(entry.source_size);
  patcher::rup::Apply(entry, original, forward, false);
  patcher::rup::Apply(entry, modified, back, true);
  Check(forward == modified && back == original);
  return 0;
}
