// A run of several steps: patches, each applied to the result of the one before, and
// transforms of the whole result (an N64 byte order turned, header checksums put right),
// through temporary files beside where the result goes, and one commit at the end.
#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apply_steps.h"
#include "ips/base/text.h"
#include "ips/format/crc32.h"
#include "ips/format/registry.h"
#include "ips/rom/rom.h"
#include "rom_checks.h"

namespace patcher {
namespace {

// Several steps in one run: patches, each applied to the result of the one before and checked
// against it, and transforms of the whole result; the ROM replaced once, at the end, only when
// every step has succeeded.

// What a transform did: a line for the report, and whether it changed anything.
struct TransformDone {
  std::string said;
  bool changed = false;
};

// A step of a run that changes the whole result in memory instead of applying a patch (a
// byte order turned, a header checksum put right).
using Transform = std::function<Result<TransformDone, ExitStatus>(std::vector<std::uint8_t>&)>;

// One step of a run: a patch, with the options its messages use (it is their patch) and the
// patch as read; or, where `transform` is set, a transform.
struct Stage {
  ApplyOptions o;
  PatchFile patch;
  Transform transform;
};

// Says at which step a run of several stopped, after the reason, and ends with its exit status.
int StackStopped(const std::vector<Stage>& stages, std::size_t k, ExitStatus status) {
  std::size_t patches = 0, at = 0;
  const Stage* before = nullptr;
  for (std::size_t i = 0; i < stages.size(); ++i) {
    if (stages[i].transform) continue;
    ++patches;
    if (i < k) before = &stages[i];
    if (i <= k) at = patches;
  }
  std::string line = "stopped";
  if (!stages[k].transform) {
    line += " at patch " + std::to_string(at) + " of " + std::to_string(patches) + " (" +
            Shown(stages[k].o.patch) + ")";
    if (before && status == kExitWrongRom) {
      line += ", which was checked against the result of the patches before it (" +
              Shown(before->o.patch) + " last), not against the ROM itself";
    }
  }
  Err(line + "; nothing was written");
  return status;
}

// The largest file a patch says it reads or makes, where it says so: with the ROM's size, it
// bounds the results a run of several steps holds on the disk.
std::uint64_t SizeNamed(const AnyPatch& patch) {
  std::uint64_t largest = 0;
  for (const Passage& passage : PassagesOf(patch, false)) {
    largest = std::max(largest, passage.from.size.value_or(0));
    if (passage.to) largest = std::max(largest, passage.to->size.value_or(0));
  }
  return largest;
}

// Between two steps the result before and the one being made lie beside the ROM at once:
// twice the larger of the ROM and the largest size a patch names must be free there, checked
// before anything is written.
Step CheckRoomForStack(const Paths& paths, const std::vector<Stage>& stages,
                       const fs::InputFile& rom) {
  std::uint64_t largest = rom.Size();
  std::size_t patches = 0;
  for (const Stage& stage : stages) {
    if (stage.transform) continue;
    ++patches;
    largest = std::max(largest, SizeNamed(stage.patch.parsed));
  }
  const std::uint64_t needed = SaturatingAdd(largest, largest);
  const auto free = fs::FreeSpace(paths.target);
  if (!free) return FileError(paths.shown, "cannot tell how much space is free", free.error());
  if (*free >= needed) return {};
  Err(Shown(paths.shown) + ": " + std::to_string(patches) + (patches == 1 ? " patch" : " patches") +
      " in one run need " + MiB(needed) + " free beside it for the results between steps " +
      "(twice the larger of the ROM and the largest file a patch names), and " + MiB(*free) +
      " are free; nothing was written");
  return Fail(kExitFileError);
}

// Whether two files hold the same bytes (their sizes are known to agree).
bool SameBytes(fs::InputFile& a, fs::InputFile& b) {
  std::vector<std::uint8_t> x(kCompareChunk), y(kCompareChunk);
  for (std::uint64_t pos = 0; pos < a.Size();) {
    const std::size_t want = std::min<std::uint64_t>(x.size(), a.Size() - pos);
    const auto got_a = a.ReadAt(pos, x.data(), want);
    const auto got_b = b.ReadAt(pos, y.data(), want);
    if (!got_a || !got_b || *got_a != want || *got_b != want) return false;
    if (std::memcmp(x.data(), y.data(), want) != 0) return false;
    pos += want;
  }
  return true;
}

// What a step's report adds after the patch's name: its notes, and a copier header kept.
std::string StageNotes(const Findings& f, const Delivered& delivered) {
  std::string s = f.notes + delivered.notes;
  if (f.header != 0) {
    s += "; its " + std::to_string(f.header) + "-byte " + (f.header == 512 ? "copier" : "iNES") +
         " header kept in place";
  }
  return s.empty() ? s : " (" + s.substr(2) + ")";
}

// What one step made.
struct StageDone {
  bool made = false;  // a new result; else the step found its work done
  std::uint32_t crc_before = 0;
  Delivered delivered;
  std::string said;
};

// A patch's step: the result built and written to `out` (or, without it, only measured).
Result<StageDone, ExitStatus> PatchStage(const ApplyOptions& all, const Paths& paths, Stage& stage,
                                         std::uint64_t memory_budget, fs::InputFile& input,
                                         fs::OutputFile* out, Outcome& outcome) {
  // The builders read from the start; a step before may have read this file already and
  // found its work done.
  if (auto rewound = input.Rewind(); !rewound) {
    return FileError(paths.shown, "cannot read", rewound.error());
  }
  auto built = Build(stage.o, {memory_budget, stage.patch.bytes.size()}, stage.patch, input);
  if (!built) return built.failure();
  const Findings& found = built->found;
  StageDone done;
  done.crc_before = found.crc_before;
  done.said = Shown(stage.o.patch);
  outcome.patches.push_back(
      {stage.o.patch, FormatName(stage.patch.format), found.summary, std::nullopt, false});
  if (found.already_patched) {
    // Nothing to do for this one: the next reads the same bytes.
    outcome.patches.back().already_applied = true;
    done.said += all.revert ? " (already undone)" : " (already applied)";
    return done;
  }
  if (auto s = WriteResult(stage.o, paths, *built, input, out, done.delivered); !s) {
    return s.failure();
  }
  done.made = true;
  if (done.delivered.crc_before) done.crc_before = *done.delivered.crc_before;
  done.said += " (" + found.summary + ")" + StageNotes(found, done.delivered) + " -> CRC32 " +
               CrcText(done.delivered.crc_after);
  outcome.patches.back().crc32_after = done.delivered.crc_after;
  return done;
}

// A transform's step: the whole result before it read into memory, changed, and written.
Result<StageDone, ExitStatus> TransformStage(const Paths& paths, const Stage& stage,
                                             std::uint64_t memory_budget, fs::InputFile& input,
                                             fs::OutputFile* out) {
  const std::uint64_t size = input.Size();
  if (size > memory_budget || size > std::numeric_limits<std::size_t>::max()) {
    Err(Shown(paths.shown) + ": not enough memory to hold the " + MiB(size) + " result");
    return Fail(kExitFileError);
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  for (std::uint64_t pos = 0; pos < size;) {
    const std::size_t want = std::min<std::uint64_t>(kCompareChunk, size - pos);
    const auto got = input.ReadAt(pos, bytes.data() + pos, want);
    if (!got) return FileError(paths.shown, "cannot read", got.error());
    if (*got != want) {
      Err(Shown(paths.shown) + ": became shorter while it was read; nothing was written");
      return Fail(kExitFileError);
    }
    pos += want;
  }
  StageDone done;
  done.crc_before = Crc32(0, bytes);
  auto transformed = stage.transform(bytes);
  if (!transformed) return transformed.failure();
  done.said = transformed->said;
  done.made = transformed->changed;
  done.delivered.crc_after = Crc32(0, bytes);
  done.delivered.size = bytes.size();
  if (!done.made || !out) return done;
  if (auto created = out->Create(paths.target, paths.rom); !created) {
    return FileError(paths.shown, "cannot create a file beside it", created.error());
  }
  if (auto written = out->Write(bytes.data(), bytes.size()); !written) {
    return FileError(paths.shown, "cannot write", written.error());
  }
  return done;
}

// Reads every patch of a stack, in the order they are applied.
Result<std::vector<Stage>, ExitStatus> ReadStack(const ApplyOptions& all,
                                                 std::optional<Paths>& paths) {
  std::vector<std::string> order = all.patches;
  // Undoing a stack undoes its last patch first.
  if (all.revert) std::reverse(order.begin(), order.end());
  std::vector<Stage> stages;
  for (const std::string& patch : order) {
    stages.push_back({all, {}, {}});
    stages.back().o.patch = patch;
  }
  for (std::size_t k = 0; k < order.size(); ++k) {
    const ApplyOptions& o = stages[k].o;
    auto resolved = ResolvePaths(o);
    if (!resolved) return Fail(static_cast<ExitStatus>(StackStopped(stages, k, resolved.error())));
    if (!paths) paths = std::move(*resolved);
    auto patch = ReadPatch(o);
    if (!patch) return Fail(static_cast<ExitStatus>(StackStopped(stages, k, patch.error())));
    stages[k].patch = std::move(*patch);
  }
  return stages;
}

// After a patch refused what it was given: when the patches follow one another from this ROM
// in another order than the one given, that order, said as the command line takes it. Returns
// whether it was said.
bool SayOrder(const ApplyOptions& all, const std::vector<Stage>& stages, fs::InputFile& rom) {
  std::vector<const Stage*> given;
  std::vector<const AnyPatch*> patches;
  for (const Stage& stage : stages) {
    if (stage.transform) continue;
    given.push_back(&stage);
    patches.push_back(&stage.patch.parsed);
  }
  if (given.size() < 2) return false;
  auto order = OrderFromRom(patches, all.revert, rom);
  if (!order) return false;
  bool same = true;
  for (std::size_t i = 0; i < order->size(); ++i) same = same && (*order)[i] == i;
  if (same) return false;
  // The stages of --revert are in the order they are undone: the command line names them the
  // other way round.
  if (all.revert) std::reverse(order->begin(), order->end());
  std::string names;
  for (const std::size_t i : *order) {
    names += (names.empty() ? "" : ", ") + Shown(given[i]->o.patch);
  }
  Err(std::string("these patches are in the wrong order for ") + Shown(all.rom) + ": " +
      (all.revert ? "name them in this order (--revert undoes the last first): "
                  : "apply them in this order: ") +
      names + "; each one's checks then pass");
  return true;
}

// The result of the steps before, on the disk, as the next step reads it.
struct Between {
  std::unique_ptr<fs::OutputFile> file;
  std::unique_ptr<fs::InputFile> reader;
};

// The steps applied one after another, each to the result of the one before, and the ROM
// replaced once at the end.
int RunStages(const ApplyOptions& all, const Paths& paths, std::vector<Stage>& stages, OpenRom& rom,
              std::uint64_t memory_budget, Outcome& outcome) {
  if (auto s = CheckRoomForStack(paths, stages, rom.file); !s) return s.error();
  if (BacksUp(all)) {
    if (auto s = PlanBackup(paths, rom.file); !s) return s.error();
  }
  fs::InputFile* input = &rom.file;
  Between result;  // the latest result written; none while every step found its work done
  std::uint64_t size_before = rom.file.Size(), size_after = size_before;
  std::uint32_t crc_before = 0, crc_after = 0;
  std::string steps;
  for (std::size_t k = 0; k < stages.size(); ++k) {
    Stage& stage = stages[k];
    // The last result of a check is only measured.
    const bool write = !(k + 1 == stages.size() && all.check);
    auto out = std::make_unique<fs::OutputFile>();
    auto done = stage.transform ? TransformStage(paths, stage, memory_budget, *input,
                                                 write ? out.get() : nullptr)
                                : PatchStage(all, paths, stage, memory_budget, *input,
                                             write ? out.get() : nullptr, outcome);
    if (!done) {
      if (done.error() == kExitWrongRom && !stage.transform && !SayOrder(all, stages, rom.file) &&
          input == &rom.file) {
        ExplainWrongRom(stage.o, stage.patch.parsed, rom.file, BackupOf(all, paths), memory_budget);
      }
      return StackStopped(stages, k, done.error());
    }
    if (k == 0) crc_before = crc_after = done->crc_before;
    steps += (k == 0 ? "" : ", ") + done->said;
    if (!done->made) continue;
    size_after = done->delivered.size;
    crc_after = done->delivered.crc_after;
    if (!write) break;
    auto reader = std::make_unique<fs::InputFile>();
    if (auto read = out->ReadBack(*reader); !read) {
      FileError(paths.shown, "cannot read back the result of a step", read.error());
      return StackStopped(stages, k, kExitFileError);
    }
    input = reader.get();
    // The result before this one is no longer needed: removed as the new one takes its place.
    result.reader = std::move(reader);
    result.file = std::move(out);
  }

  const std::string rom_name = Shown(all.rom);
  std::size_t patches = 0;
  for (const Stage& stage : stages) patches += stage.transform ? 0 : 1;
  const std::string count = std::to_string(patches) + (patches == 1 ? " patch" : " patches");
  const std::string details = "size " + std::to_string(size_before) + " -> " +
                              std::to_string(size_after) + " bytes, CRC32 " + CrcText(crc_before) +
                              " -> " + CrcText(crc_after);
  const bool changed = size_after != size_before || crc_after != crc_before ||
                       (result.reader && !SameBytes(*result.reader, rom.file));
  outcome.size_before = size_before;
  outcome.size_after = size_after;
  outcome.crc32_before = crc_before;
  outcome.crc32_after = crc_after;
  if (all.check) {
    if (!changed) Warn(steps + " would change nothing in " + rom_name);
    outcome.result = "checked";
    Say(all, "checked " + count + " against " + rom_name + ": " + steps + " would apply, " +
                 details + "; nothing written");
    return kExitPatched;
  }
  if (!changed && !all.output && !result.file) {
    outcome.result = "already_patched";
    Say(all, "" + rom_name + " is already patched with " + steps + "; nothing written");
    return kExitPatched;
  }
  if (!changed && !all.output) {
    Warn(steps + " change nothing in " + rom_name + "; left as it was");
    outcome.result = "unchanged";
    Say(all, "" + rom_name + " unchanged: " + steps + ", " + details);
    return kExitPatched;
  }
  if (!result.file) {
    // Every step found its work done, and -o wants the ROM as it is.
    result.file = std::make_unique<fs::OutputFile>();
    if (auto created = result.file->Create(paths.target, paths.rom); !created) {
      return FileError(paths.shown, "cannot create the output file", created.error()).error;
    }
    if (auto copied = result.file->CopyFrom(rom.file, 0, rom.file.Size()); !copied) {
      return FileError(paths.shown, "cannot write", copied.error()).error;
    }
  }
  result.reader.reset();  // Windows renames no file that is open
  std::string backup_note;
  if (auto s = BackUpAndCommit(all, paths, rom, *result.file, outcome, backup_note); !s) {
    return s.error();
  }
  outcome.result = changed ? "patched" : "unchanged";
  if (!changed) Warn(steps + " change nothing in " + rom_name);
  Say(all, "patched " + Shown(paths.shown) + " with " + count + ": " + steps + "; " + details +
               backup_note);
  return kExitPatched;
}

// A step that turns the result from one N64 byte order into another.
Stage TurnStage(const ApplyOptions& o, rom::N64Order from, rom::N64Order to, std::string why) {
  Stage stage{o, {}, {}};
  stage.transform = [from, to,
                     why](std::vector<std::uint8_t>& bytes) -> Result<TransformDone, ExitStatus> {
    if (!rom::ConvertN64(bytes, from, to)) {
      Err("the result (" + std::to_string(bytes.size()) + " bytes) cannot be turned back to " +
          rom::N64OrderName(to) + ": its size is not a multiple of 4");
      return Fail(kExitInvalidPatch);
    }
    return TransformDone{
        std::string("turned ") + rom::N64OrderName(from) + " -> " + rom::N64OrderName(to) + why,
        true};
  };
  return stage;
}

// The copier header the ROM has, set aside while a patch made for the ROM without one is
// applied, and put back in front of the result.
void AsideAndBack(const ApplyOptions& o, std::size_t size, const std::string& why,
                  std::vector<Stage>& stages) {
  auto kept = std::make_shared<std::vector<std::uint8_t>>();
  Stage aside{o, {}, {}}, back{o, {}, {}};
  aside.transform = [kept, size,
                     why](std::vector<std::uint8_t>& bytes) -> Result<TransformDone, ExitStatus> {
    kept->assign(bytes.begin(),
                 bytes.begin() + static_cast<std::ptrdiff_t>(std::min(size, bytes.size())));
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(kept->size()));
    return TransformDone{
        "its " + std::to_string(size) + "-byte copier header set aside (" + why + ")", true};
  };
  back.transform = [kept](std::vector<std::uint8_t>& bytes) -> Result<TransformDone, ExitStatus> {
    bytes.insert(bytes.begin(), kept->begin(), kept->end());
    return TransformDone{"the copier header put back in front", true};
  };
  stages.insert(stages.begin(), std::move(aside));
  stages.push_back(std::move(back));
}

// Zero bytes put in front of a ROM without a copier header while a patch made for a ROM with
// one is applied, and dropped again from the result. What the patch wrote into them is lost
// with them, and said.
void InFrontAndDropped(const ApplyOptions& o, std::size_t size, const std::string& why,
                       std::vector<Stage>& stages) {
  Stage in_front{o, {}, {}}, dropped{o, {}, {}};
  in_front.transform =
      [size, why](std::vector<std::uint8_t>& bytes) -> Result<TransformDone, ExitStatus> {
    bytes.insert(bytes.begin(), size, 0);
    return TransformDone{
        std::to_string(size) + " zero bytes put in front as a copier header (" + why + ")", true};
  };
  dropped.transform =
      [size](std::vector<std::uint8_t>& bytes) -> Result<TransformDone, ExitStatus> {
    const std::size_t n = std::min(size, bytes.size());
    const auto written =
        std::count_if(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n),
                      [](std::uint8_t b) { return b != 0; });
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    std::string said = "the " + std::to_string(size) + " bytes in front dropped again";
    if (written > 0) {
      said += " (" + Plural(static_cast<std::uint64_t>(written), "byte", "bytes") +
              " of them the patch had made other than zero)";
    }
    return TransformDone{said, true};
  };
  stages.insert(stages.begin(), std::move(in_front));
  stages.push_back(std::move(dropped));
}

// Steps that move the ROM into the layout the first patch was made for, and the result back
// into the ROM's own.
void MoveAround(const ApplyOptions& o, const LayoutPlan& plan, std::vector<Stage>& stages) {
  if (plan.rom.order && plan.made_for.order) {
    // A patch that names its ROM's CRC32 says the order itself; the others by their signs.
    const std::string reason =
        ", the order " + Shown(stages.front().o.patch) +
        (plan.why.empty() ? " was made from" : " was made for (" + plan.why + ")");
    stages.insert(stages.begin(), TurnStage(o, *plan.rom.order, *plan.made_for.order, reason));
    stages.push_back(TurnStage(o, *plan.made_for.order, *plan.rom.order, ", the ROM's own order"));
  } else if (plan.rom.copier > plan.made_for.copier) {
    AsideAndBack(o, plan.rom.copier - plan.made_for.copier, plan.why, stages);
  } else if (plan.rom.copier < plan.made_for.copier) {
    InFrontAndDropped(o, plan.made_for.copier - plan.rom.copier, plan.why, stages);
  }
}

// The step of --fix-checksum: the console's header checksums in the result put right, where
// the header's place is certain.
Stage FixChecksumStage(const ApplyOptions& o) {
  Stage stage{o, {}, {}};
  stage.transform = [](std::vector<std::uint8_t>& bytes) -> Result<TransformDone, ExitStatus> {
    const rom::ChecksumReport report = rom::FixChecksums(bytes);
    if (report.console.empty() || !report.unclear.empty() || report.fields.empty()) {
      return TransformDone{"header checksum left as built: " + rom::Describe(report), false};
    }
    std::string changes;
    for (const rom::ChecksumField& f : report.fields) {
      if (f.stored == f.computed) continue;
      changes += (changes.empty() ? "" : ", ") + f.name + " " +
                 Hex(f.stored, static_cast<int>(2 * f.width)) + " -> " +
                 Hex(f.computed, static_cast<int>(2 * f.width));
    }
    if (changes.empty()) return TransformDone{report.console + " header checksums right", false};
    return TransformDone{"header checksum put right: " + changes, true};
  };
  return stage;
}

}  // namespace

int PatchStack(const ApplyOptions& all, std::uint64_t memory_budget, Outcome& outcome) {
  std::optional<Paths> paths;
  auto stages = ReadStack(all, paths);
  if (!stages) return stages.error();
  OpenRom rom;
  if (auto s = LockRom(all, *paths, rom); !s) return s.error();
  // A Nintendo 64 ROM in another byte order than the first patch was made from is patched in
  // that order and written back in its own; a patch without checksums, in the layout its
  // signs (or --as) say it was made for.
  std::string warning;
  if (const auto turn =
          N64OrderFor(stages->front().patch.parsed, all.revert, rom.file, memory_budget)) {
    MoveAround(all, TurnOf(*turn), *stages);
  } else {
    const Stage& first = stages->front();
    auto plan =
        PlanLayout(first.o, first.patch.parsed, first.patch.format, rom.file, memory_budget);
    if (!plan) return StackStopped(*stages, 0, plan.error());
    if (plan->Moves()) MoveAround(all, *plan, *stages);
    warning = plan->warning;
  }
  if (all.fix_checksum) stages->push_back(FixChecksumStage(all));
  const int status = RunStages(all, *paths, *stages, rom, memory_budget, outcome);
  if (status == kExitPatched && !warning.empty()) Warn(warning);
  return status;
}

int PatchInLayout(const ApplyOptions& o, const Paths& paths, PatchFile patch, OpenRom& rom,
                  const LayoutPlan& plan, std::uint64_t memory_budget, Outcome& outcome) {
  std::vector<Stage> stages;
  stages.push_back({o, std::move(patch), {}});
  MoveAround(o, plan, stages);
  return RunStages(o, paths, stages, rom, memory_budget, outcome);
}

}  // namespace patcher
