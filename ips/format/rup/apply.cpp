#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ips/base/text.h"
#include "ips/digest/digest.h"
#include "ips/engine/rom_reading.h"
#include "ips/format/crc32.h"
#include "ips/format/rup/rup.h"
#include "ips/rom/rom.h"

namespace patcher::rup {
namespace {

using Md5 = std::array<std::uint8_t, 16>;

// The ROM as a RUP entry may see it: whole, or behind a copier header kept in place (512
// bytes, or an iNES header of 16), with the MD5 of what follows the header. Each is taken
// only when the ones before it matched no entry.
struct View {
  std::size_t header;
  Md5 md5;
};

Problem CannotTakeMd5(const std::string& why) {
  return {Trouble::kFile, {Role::kRom, "cannot take the ROM's MD5: " + why + "; nothing written"}};
}

Result<Md5, Problem> Md5Of(Bytes bytes) {
  const auto digest = digest::Of(digest::Algorithm::kMd5, bytes);
  if (!digest) return Fail(CannotTakeMd5(digest.error()));
  Md5 md5;
  std::copy_n(digest->begin(), md5.size(), md5.begin());
  return md5;
}

// The entry the ROM is (forwards: its source; reverting: its target), or, failing that, the
// one the ROM already is the result of.
struct Match {
  const Entry* entry = nullptr;
  std::size_t index = 0;
  std::size_t header = 0;
  bool already = false;
};

std::string Md5Text(const Md5& md5) { return digest::Hex(md5); }

// Appended, not joined with +: GCC 12 warns falsely about the overlap of a joined temporary.
std::string FileName(const Entry& e) {
  std::string name = "\"";
  name += Shown(std::string(e.name.begin(), e.name.end()));
  name += '"';
  return name;
}

}  // namespace

Result<Built, Problem> Home::Apply(const ApplyRequest& request, const MemoryBudget& budget,
                                   const Patch& patch, const PatchSource&, fs::InputFile& rom) {
  WholeRom whole;
  auto built = StartFromWholeRom(budget, rom, whole);
  if (!built) return built;
  Findings& found = built->found;
  InMemoryResult& result = std::get<InMemoryResult>(built->result);
  const Bytes bytes = whole.bytes;

  const std::vector<std::size_t> headers = rom::HeaderCandidates(bytes, bytes.size());
  const auto source_of = [&](const Entry& e) {
    return request.revert ? std::pair{e.target_size, &e.target_md5}
                          : std::pair{e.source_size, &e.source_md5};
  };
  const auto target_of = [&](const Entry& e) {
    return request.revert ? std::pair{e.source_size, &e.source_md5}
                          : std::pair{e.target_size, &e.target_md5};
  };
  // Most runs are one file whose source is the whole ROM, and the two MD5s are most of their
  // time: so the first file the ROM's size fits is applied, and its result's MD5 taken, while
  // another thread takes the ROM's. When the ROM turns out to be something else, the guess is
  // dropped, having cost no time.
  const Entry* guess = nullptr;
  for (const Entry& e : patch.entries) {
    if (!guess && source_of(e).first == bytes.size()) guess = &e;
  }
  struct Guessed {
    Buffer head;
    Md5 md5{};
  };
  std::optional<Guessed> guessed;
  std::optional<Md5> rom_md5;
  if (guess && Fits(budget, SaturatingAdd(target_of(*guess).first, whole.buffer.size()))) {
    Guessed g{Buffer(static_cast<std::size_t>(target_of(*guess).first))};
    std::optional<Result<std::vector<std::uint8_t>, std::string>> rom_digest;
    // Joined however this thread leaves: a std::thread left unjoined would end the program.
    std::jthread other([&] {
      try {
        rom_digest.emplace(digest::Of(digest::Algorithm::kMd5, bytes));
      } catch (const std::bad_alloc&) {
        rom_digest.emplace(Fail(std::string("out of memory")));
      }
    });
    rup::Apply(*guess, bytes, std::span<std::uint8_t>(g.head.data(), g.head.size()),
               request.revert);
    auto made = Md5Of(Bytes(g.head.data(), g.head.size()));
    other.join();
    if (!made) return made.failure();
    if (!*rom_digest) return Fail(CannotTakeMd5(rom_digest->error()));
    g.md5 = *made;
    rom_md5.emplace();
    std::copy_n((*rom_digest)->begin(), rom_md5->size(), rom_md5->begin());
    guessed = std::move(g);
  }

  Match match;
  Md5 whole_md5{};
  for (const std::size_t h : headers) {
    // Only a size some entry has is worth an MD5.
    bool sized = false;
    for (const Entry& e : patch.entries) {
      sized =
          sized || source_of(e).first == bytes.size() - h || target_of(e).first == bytes.size() - h;
    }
    if (!sized && h != 0) continue;
    auto md5 = h == 0 && rom_md5 ? Result<Md5, Problem>(*rom_md5) : Md5Of(bytes.subspan(h));
    if (!md5) return md5.failure();
    if (h == 0) whole_md5 = *md5;
    for (bool want_source : {true, false}) {
      for (std::size_t i = 0; i < patch.entries.size() && !match.entry; ++i) {
        const Entry& e = patch.entries[i];
        const auto [size, want] = want_source ? source_of(e) : target_of(e);
        if (size == bytes.size() - h && *want == *md5) match = {&e, i, h, !want_source};
      }
    }
    if (match.entry) break;
  }

  const std::string title = Text(patch.fields[2]);
  std::string summary = "RUP patch" + (title.empty() ? "" : " \"" + Shown(title) + "\"");
  if (request.revert) summary += " reverted";
  // Said before the ROM is compared, so that a mismatch names the files the patch has.
  const auto expects = [&](const Entry& e) {
    const auto [size, md5] = source_of(e);
    return (e.name.empty() ? std::string() : FileName(e) + ": ") + std::to_string(size) +
           " bytes with MD5 " + Md5Text(*md5);
  };
  std::optional<std::string> mismatch;
  if (!match.entry) {
    std::string wanted;
    for (std::size_t i = 0; i < patch.entries.size() && i < 4; ++i) {
      wanted += (i == 0 ? "" : "; ") + expects(patch.entries[i]);
    }
    if (patch.entries.size() > 4)
      wanted += "; and " + std::to_string(patch.entries.size() - 4) + " more";
    mismatch = std::string(patch.entries.size() == 1
                               ? "it expects "
                               : "none of its " + std::to_string(patch.entries.size()) +
                                     " files is this ROM, it expects ") +
               wanted + "; the ROM has " + std::to_string(bytes.size()) + " bytes with MD5 " +
               Md5Text(whole_md5);
    // --force can only pick the one file there is.
    if (!request.force || patch.entries.size() != 1) {
      return Fail(Problem{Trouble::kWrongRom, AnotherRom(*mismatch + "; nothing written")});
    }
    match = {&patch.entries[0], 0, 0, false};
  }
  const Entry& entry = *match.entry;
  if (patch.entries.size() > 1) {
    summary += ", file " + FileName(entry) + " (" + std::to_string(match.index + 1) + " of " +
               std::to_string(patch.entries.size()) + ")";
  }
  summary += ", " + Plural(entry.records.size(), "record", "records");
  found.summary = summary;
  // The ROM type tells NINJA which console's dump forms to expect; here the MD5s decide, with
  // the same copier headers for every type, so it is only named.
  if (entry.rom_type != 0) {
    found.notes += "; ROM type " + RomTypeName(entry.rom_type) + " (the MD5s decide)";
  }
  found.header = match.header;
  const auto [target_size, target_md5] = target_of(entry);
  if (match.already) {
    found.already_patched = true;
    found.target_size = found.rom_size;
    found.target_crc = found.crc_before;
    KeepRomAsItIs(found, result);
    return built;
  }

  result.size = SaturatingAdd(match.header, target_size);
  const std::uint64_t held = SaturatingAdd(result.size, whole.buffer.size());
  if (!Fits(budget, held)) return Fail(NotEnoughMemory(budget, held));
  const bool as_guessed = guessed && match.entry == guess && match.header == 0;
  Md5 made{};
  if (as_guessed) {
    result.head = std::move(guessed->head);
    made = guessed->md5;
  } else {
    guessed.reset();  // not held beside the result
    result.head = Buffer(static_cast<std::size_t>(result.size));
  }
  std::copy_n(bytes.begin(), match.header, result.head.begin());
  const Bytes body = bytes.subspan(match.header);
  const auto target =
      std::span<std::uint8_t>(result.head.data(), result.head.size()).subspan(match.header);
  if (!as_guessed) {
    rup::Apply(entry, body, target, request.revert);
    if (!mismatch) {
      auto md5 = Md5Of(target);
      if (!md5) return md5.failure();
      made = *md5;
    }
  }
  if (!mismatch) {
    if (made != *target_md5) {
      return Fail(Problem{Trouble::kDamagedPatch,
                          {Role::kPatch, "byte " + std::to_string(entry.at) +
                                             ": the patch is broken: it was made for this ROM, "
                                             "but its result has the MD5 " +
                                             Md5Text(made) + " where the patch promises " +
                                             Md5Text(*target_md5) + "; nothing written"}});
    }
  }
  found.body_crc_before = match.header == 0 ? found.crc_before : Crc32(0, body);
  found.body_crc_after = Crc32(0, target);
  // Without a header the whole result is the target: its CRC32 is already taken.
  found.crc_after = match.header == 0 ? found.body_crc_after
                                      : Crc32(0, Bytes(result.head.data(), result.head.size()));
  found.target_size = target_size;
  found.target_crc = found.body_crc_after;
  found.changed =
      target.size() != body.size() || !std::equal(target.begin(), target.end(), body.begin());
  if (mismatch) found.warnings.push_back(AnotherRom(*mismatch + "; applied because of --force"));
  return built;
}

}  // namespace patcher::rup
