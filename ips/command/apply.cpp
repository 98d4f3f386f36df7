// The apply run of one patch, as steps that hand each other what they found: the paths, the
// patch as read, the ROM opened and locked, the result built (build.cpp), the result written
// beside the ROM (deliver.cpp), the backup, and the rename that puts the result in place
// (apply_steps.cpp). Several patches, and runs with steps of their own, go to stack.cpp.
#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apply_steps.h"
#include "ips/base/result.h"
#include "ips/base/text.h"
#include "ips/command/command.h"
#include "ips/command/options.h"
#include "ips/command/outcome.h"
#include "ips/command/report.h"
#include "ips/engine/build.h"
#include "ips/engine/result.h"
#include "ips/format/registry.h"
#include "ips/fs/fs.h"
#include "ips/host/host.h"
#include "rom_checks.h"

namespace patcher {
namespace {

// Whether the file is a whole, valid patch of a format Ips reads, parsed to its end (its own
// checksums included); a file that only starts like one is not.
bool IsValidPatch(const std::string& path) {
  fs::InputFile file;
  if (!file.Open(path) || file.Size() > kMaxPatchSize) return false;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.Size()));
  const auto got = file.Read(bytes.data(), bytes.size());
  if (!got || *got != bytes.size()) return false;
  return patcher::IsValidPatch(bytes);
}

// Files dropped onto the program arrive in no particular order. When exactly one of the two
// is a valid patch and it came first, the two are swapped, and the user told.
void OrderDroppedFiles(ApplyOptions& o) {
  if (IsValidPatch(o.patch) || !IsValidPatch(o.rom)) return;
  std::swap(o.rom, o.patch);
  o.patches = {o.patch};
  Out(Shown(o.patch) + " is the patch and " + Shown(o.rom) +
      " the ROM (dropped files come in any order)");
}

// Whether a result said to differ from the ROM is the ROM after all (IPS records that change
// bytes and then change them back). A result whose CRC32 was known before it was written was
// compared byte by byte already; the others are asked only when the sizes and CRC32s agree,
// which is rare, and answered by the bytes where they are at hand. The ROM's own tail is the
// same by construction. A streamed result of the ROM's size and CRC32 is taken for the ROM.
bool SameAsRom(const Built& built, const Delivered& delivered, const Paths& paths,
               const fs::InputFile& opened) {
  const Findings& found = built.found;
  if (found.crc_after) return false;
  if (delivered.size != found.rom_size ||
      delivered.crc_after != delivered.crc_before.value_or(found.crc_before)) {
    return false;
  }
  const auto* result = std::get_if<InMemoryResult>(&built.result);
  if (!result) return true;
  fs::InputFile rom;
  if (!rom.Open(paths.rom) || rom.Id() != opened.Id()) return false;
  std::vector<std::uint8_t> chunk(kCompareChunk);
  const std::uint64_t n = std::min<std::uint64_t>(result->head.size(), result->size);
  for (std::uint64_t pos = 0; pos < n;) {
    const std::size_t want = std::min<std::uint64_t>(chunk.size(), n - pos);
    const auto got = rom.Read(chunk.data(), want);
    if (!got || *got != want) return false;
    if (std::memcmp(chunk.data(), result->head.data() + pos, want) != 0) return false;
    pos += want;
  }
  return true;
}

// The end of the success line: sizes, CRC32s and what is worth knowing about the ROM.
std::string Details(const Built& built, const Delivered& delivered) {
  const Findings& f = built.found;
  std::string s = "size " + std::to_string(f.rom_size) + " -> " + std::to_string(delivered.size) +
                  " bytes, CRC32 " + CrcText(delivered.crc_before.value_or(f.crc_before)) + " -> " +
                  CrcText(delivered.crc_after);
  if (f.header != 0) {
    s += "; its " + std::to_string(f.header) + "-byte " + (f.header == 512 ? "copier" : "iNES") +
         " header kept in place, CRC32 of the rest " + CrcText(f.body_crc_before) + " -> " +
         CrcText(f.body_crc_after);
  }
  return s + f.notes + delivered.notes;
}

// Step 5: the result written beside where it goes when the run writes it (with -o always,
// even when it is the ROM as it is), else only its CRC32 taken.
Result<Delivered, ExitStatus> Deliver(const ApplyOptions& o, const Paths& paths, const Built& built,
                                      const fs::InputFile& rom, fs::OutputFile& out) {
  const Findings& found = built.found;
  Delivered delivered;
  if (!o.check && (o.output || (found.changed && !found.already_patched))) {
    if (BacksUp(o)) {
      if (auto s = PlanBackup(paths, rom); !s) return s.failure();
    }
    if (auto s = WriteResult(o, paths, built, rom, &out, delivered); !s) return s.failure();
  } else {
    if (auto s = WriteResult(o, paths, built, rom, nullptr, delivered); !s) return s.failure();
  }
  delivered.changed = found.changed && !SameAsRom(built, delivered, paths, rom);
  return delivered;
}

// The ROM is already what the patch makes: said, and with -o copied there as it is.
int AlreadyPatched(const ApplyOptions& o, const Paths& paths, const Findings& found, OpenRom& rom,
                   fs::OutputFile& out, Outcome& outcome) {
  outcome.result = "already_patched";
  outcome.patches.back().already_applied = true;
  outcome.patches.back().crc32_after.reset();
  outcome.size_after = found.target_size;
  outcome.crc32_after = found.target_crc;
  const std::string patch_name = Shown(o.patch), rom_name = Shown(o.rom);
  const std::string what =
      (o.revert
           ? rom_name + ": already the original: it is what reverting " + patch_name + " gives ("
           : rom_name + ": already patched: it is what " + patch_name + " makes (") +
      SizeAndCrc(found.target_size, found.target_crc) + "); ";
  const std::string line =
      rom_name + (o.revert ? " is already the original of " : " is already patched with ") +
      patch_name;
  if (!o.output || o.check) {
    Warn(what + "nothing written");
    Say(o, line + "; nothing written");
    return kExitPatched;
  }
  const std::string copied = "copied to " + Shown(*o.output) + " as it is";
  Warn(what + copied);
  if (auto s = Commit(o, paths, rom, out, false); !s) return s.error();
  outcome.written = *o.output;
  Say(o, line + "; " + copied);
  return kExitPatched;
}

// Step 6: the result put in place with the original kept, or, when nothing is to be
// replaced, only said.
int Finish(const ApplyOptions& o, const Paths& paths, const Built& built,
           const Delivered& delivered, OpenRom& rom, fs::OutputFile& out, Outcome& outcome) {
  const std::string patch_name = Shown(o.patch), rom_name = Shown(o.rom);
  const std::string& summary = built.found.summary;
  const std::string details = Details(built, delivered);
  if (o.check) {
    if (!delivered.changed) Warn(patch_name + ": the patch would change nothing in " + rom_name);
    outcome.result = "checked";
    Say(o, "checked " + patch_name + " against " + rom_name + ": " + summary + " would apply, " +
               details + "; nothing written");
    return kExitPatched;
  }
  if (!delivered.changed && !o.output) {
    // A result written before the bytes showed it to be the ROM is removed with `out`.
    Warn(patch_name + ": the patch changes nothing in " + rom_name + "; left as it was");
    outcome.result = "unchanged";
    Say(o, "" + rom_name + " unchanged: " + summary + " applied, " + details);
    return kExitPatched;
  }
  std::string backup_note;
  if (auto s = BackUpAndCommit(o, paths, rom, out, outcome, backup_note); !s) return s.error();
  outcome.result = delivered.changed ? "patched" : "unchanged";
  if (!delivered.changed) Warn(patch_name + ": the patch changes nothing in " + rom_name);
  Say(o, "patched " + Shown(paths.shown) + ": " + summary + " applied, " + details + backup_note);
  return kExitPatched;
}

// The patch applied to the ROM as it is.
int PatchAsItIs(const ApplyOptions& o, const Paths& paths, PatchFile& patch, OpenRom& rom,
                std::uint64_t memory_budget, Outcome& outcome) {
  auto built = Build(o, {memory_budget, patch.bytes.size()}, patch, rom.file);
  if (!built) {
    if (built.error() == kExitWrongRom) {
      ExplainWrongRom(o, patch.parsed, rom.file, BackupOf(o, paths), memory_budget);
    }
    return built.error();
  }
  fs::OutputFile out;  // removed again unless committed
  auto delivered = Deliver(o, paths, *built, rom.file, out);
  if (!delivered) return delivered.error();
  const Findings& found = built->found;
  outcome.patches.push_back(
      {o.patch, FormatName(patch.format), found.summary, delivered->crc_after, false});
  outcome.size_before = found.rom_size;
  outcome.crc32_before = delivered->crc_before.value_or(found.crc_before);
  outcome.size_after = delivered->size;
  outcome.crc32_after = delivered->crc_after;
  if (found.already_patched) return AlreadyPatched(o, paths, found, rom, out, outcome);
  return Finish(o, paths, *built, *delivered, rom, out, outcome);
}

// The run: resolve the paths, read the patch, lock the ROM, build the result, deliver it,
// then put it in place and report.
int PatchRom(const ApplyOptions& o, std::uint64_t memory_budget, Outcome& outcome) {
  auto paths = ResolvePaths(o);
  if (!paths) return paths.error();
  auto patch = ReadPatch(o);
  if (!patch) return patch.error();
  OpenRom rom;
  if (auto s = LockRom(o, *paths, rom); !s) return s.error();
  // Step 4: the ROM read and the result built (build.cpp).
  // A Nintendo 64 ROM in another byte order than the patch was made from takes steps of its
  // own: turned, patched and turned back.
  if (const auto turn = N64OrderFor(patch->parsed, o.revert, rom.file, memory_budget)) {
    return PatchInLayout(o, *paths, std::move(*patch), rom, TurnOf(*turn), memory_budget, outcome);
  }
  // A patch without checksums, for a ROM in another layout than it was made for, likewise; one
  // that cannot be told is applied as it is, and warned of once the run has done so.
  auto plan = PlanLayout(o, patch->parsed, patch->format, rom.file, memory_budget);
  if (!plan) return plan.error();
  if (plan->Moves()) {
    return PatchInLayout(o, *paths, std::move(*patch), rom, *plan, memory_budget, outcome);
  }
  if (auto rewound = rom.file.Rewind(); !rewound) {
    return FileError(paths->shown, "cannot read", rewound.error()).error;
  }
  const int status = PatchAsItIs(o, *paths, *patch, rom, memory_budget, outcome);
  if (status == kExitPatched && !plan->warning.empty()) Warn(plan->warning);
  return status;
}

// The run, with one patch or several, and an allocation the machine refused turned into a
// message.
int PatchAll(const ApplyOptions& o, std::uint64_t budget, Outcome& outcome) {
  try {
    // One patch alone, the common case, streams its result straight to its place.
    const bool alone = o.patches.size() == 1 && !o.fix_checksum;
    return alone ? PatchRom(o, budget, outcome) : PatchStack(o, budget, outcome);
  } catch (const std::bad_alloc&) {
    // A patch may describe a result far larger than this machine's memory.
    Err(Shown(o.rom) + ": not enough memory to build the patched ROM; nothing was written");
    return kExitFileError;
  }
}

}  // namespace

int Run(const std::vector<std::string>& args, const Setting& setting) {
  SaidLines said;
  KeepLines keep(said);
  auto options = ParseApplyOptions(args);
  if (!options) {
    // A script that asked for JSON gets it for a wrong command line too.
    const auto end = std::find(args.begin(), args.end(), "--");
    if (options.error() != kExitPatched && std::find(args.begin(), end, "--json") != end) {
      host::WriteStdout(OutcomeJson(ApplyOptions{}, Outcome{}, said, options.error()));
    }
    return options.error();
  }
  ApplyOptions& o = *options;
  if (setting.dropped && args.size() == 2) OrderDroppedFiles(o);
  std::uint64_t budget =
      setting.memory_budget != 0 ? setting.memory_budget : host::MemoryAvailable();
  // A system that does not tell leaves the allocation itself to fail.
  if (budget == 0) budget = ~std::uint64_t{0};
  Outcome outcome;
  const int status = PatchAll(o, budget, outcome);
  WarnLeftBehind();
  if (o.json) host::WriteStdout(OutcomeJson(o, outcome, said, status));
  return status;
}

}  // namespace patcher
