// The steps both apply runs take: the paths, the patch read, the ROM locked, the result written
// beside where it goes, the backup and the rename.
#include "apply_steps.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ips/base/result.h"
#include "ips/engine/buffer.h"
#include "ips/engine/result.h"
#include "ips/format/patch.h"
#include "ips/format/registry.h"
#include "ips/host/host.h"

namespace patcher {
namespace {

// How long a run waits while another run patches the same ROM.
constexpr int kLockWaitMs = 30 * 1000;

// Whether the file's first bytes are those of a patch Ips reads: told the ROM, a user has
// likely given the two files the wrong way round.
bool LooksLikeAPatch(const std::string& path) {
  fs::InputFile file;
  std::uint8_t head[kFormatHeaderSize];
  if (!file.Open(path)) return false;
  const auto got = file.Read(head, sizeof head);
  return got && DetectFormat(Bytes(head, *got)).has_value();
}

// Reads the whole patch file into a buffer with room for the read that finds its end: not
// zeroed, as it is read into, and never moved unless the file grew since its size was taken.
Result<Buffer, ExitStatus> ReadRest(const std::string& name, fs::InputFile& file, Bytes head,
                                    std::size_t& have) {
  Buffer buffer(static_cast<std::size_t>(file.Size()) + 4096);
  std::copy_n(head.data(), head.size(), buffer.data());
  have = head.size();
  for (;;) {
    if (have == buffer.size()) {
      if (have >= kMaxPatchSize + 4096) {
        Err(Shown(name) + ": grew past 256 MiB while it was read");
        return Fail(kExitInvalidPatch);
      }
      Buffer larger(std::min<std::size_t>(2 * buffer.size(), kMaxPatchSize + 4096));
      std::copy_n(buffer.data(), have, larger.data());
      buffer = std::move(larger);
    }
    const std::size_t want = buffer.size() - have;
    const auto got = file.Read(buffer.data() + have, want);
    if (!got) return FileError(name, "cannot read the patch", got.error());
    have += *got;
    if (*got < want) return buffer;
  }
}

// --revert with a format, or a patch, that cannot turn a result back.
Step RefuseRevert(const ApplyOptions& o, const FormatEntry& entry, const AnyPatch& patch) {
  if (!o.revert || entry.reverts(patch)) return {};
  if (entry.reverting == Reverting::kWithUndoData) {
    Err(Shown(o.patch) + ": --revert needs undo data, and this " + entry.name +
        " patch carries none (only a PPF 3.0 patch made with undo data can be reverted)");
  } else {
    Err(Shown(o.patch) + ": --revert undoes " + RevertList() +
        " patches only; this patch is in the " + entry.name + " format");
  }
  return Fail(kExitUsage);
}

// A patch decoded as it is read: its head (all of its header), parsed, and its file kept open
// for the rest. No size limit: such patches are for disc images of gigabytes.
Result<PatchFile, ExitStatus> ReadStreamedHead(const ApplyOptions& o,
                                               std::unique_ptr<fs::InputFile> file, Bytes first,
                                               const FormatEntry& entry) {
  PatchFile patch{Buffer(kStreamedHeadSize), entry.format, {}, nullptr};
  std::copy(first.begin(), first.end(), patch.bytes.data());
  const auto rest =
      file->Read(patch.bytes.data() + first.size(), patch.bytes.size() - first.size());
  if (!rest) return FileError(o.patch, "cannot read the patch", rest.error());
  const std::size_t have = first.size() + *rest;
  auto parsed = entry.read(Bytes(patch.bytes.data(), have));
  if (!parsed) return InvalidPatch(o, parsed.error());
  patch.parsed = std::move(*parsed);
  if (auto s = RefuseRevert(o, entry, patch.parsed); !s) return s.failure();
  // The decoder is given the head again, then the rest from where the file stands.
  Buffer head(have);
  std::copy_n(patch.bytes.data(), have, head.data());
  patch.bytes = std::move(head);
  patch.file = std::move(file);
  return patch;
}

// The result's bytes into the Sink, whichever way they are made.
Done WriteContent(const Built& built, Sink& sink, const fs::InputFile& rom, Remarks& remarks,
                  Delivered& delivered) {
  if (const auto* memory = std::get_if<InMemoryResult>(&built.result)) {
    return memory->WriteTo(sink, rom);
  }
  auto rom_crc = std::get<StreamedResult>(built.result).write(sink, remarks);
  if (!rom_crc) return rom_crc.failure();
  delivered.crc_before = *rom_crc;
  return {};
}

}  // namespace

Names NamesOf(const ApplyOptions& o, const std::string& result) {
  Names names;
  names.rom = o.rom;
  names.patch = o.patch;
  names.result = result;
  return names;
}

Failure<ExitStatus> InvalidPatch(const ApplyOptions& o, const FormatError& error) {
  return Said(DamagedPatch(error), NamesOf(o));
}

Result<Built, ExitStatus> Build(const ApplyOptions& o, const MemoryBudget& budget, PatchFile& patch,
                                fs::InputFile& rom) {
  const PatchSource source{patch.format, Bytes(patch.bytes.data(), patch.bytes.size()),
                           patch.file.get()};
  auto built = Apply({o.force, o.revert}, budget, patch.format, patch.parsed, source, rom);
  if (!built) return Said(built.error(), NamesOf(o));
  Warn(built->found.warnings, NamesOf(o));
  return std::move(*built);
}

// A run's line on standard output, which --json replaces with its object.
void Say(const ApplyOptions& o, const std::string& line) {
  if (!o.json) Out(line);
}

// Step 1: the ROM at the end of its link, where the result goes, and the files that must not
// be the same.
Result<Paths, ExitStatus> ResolvePaths(const ApplyOptions& o) {
  Paths paths;
  const auto rom_path = fs::ResolveLink(o.rom);
  if (!rom_path) return FileError(o.rom, "cannot open the ROM", rom_path.error());
  paths.rom = *rom_path;
  const auto rom_found = fs::Lookup(paths.rom);
  if (!rom_found) return FileError(o.rom, "cannot open the ROM", rom_found.error());
  if (!*rom_found) {
    return FileError(o.rom, "cannot open the ROM", {fs::ErrorCode::kNotFound, "no such file"});
  }
  const fs::FileId rom_id = **rom_found;
  const auto patch_found = fs::Lookup(o.patch);
  if (!patch_found) return FileError(o.patch, "cannot open the patch", patch_found.error());
  const std::optional<fs::FileId> patch_id = *patch_found;
  if (patch_id == rom_id) {
    Err(Shown(o.rom) + ": the ROM and the patch are the same file");
    return Fail(kExitUsage);
  }
  paths.target = paths.rom;
  paths.shown = o.output ? *o.output : o.rom;
  if (!o.output) return paths;
  // A symbolic link named by -o is written through, to the file it leads to; one that leads
  // nowhere is refused rather than replaced or followed to create a file somewhere else.
  const auto kind = fs::Inspect(*o.output);
  if (!kind) return FileError(*o.output, "cannot write", kind.error());
  if (*kind == fs::FileKind::kBrokenLink) {
    Err(Shown(*o.output) + ": is a symbolic link that leads nowhere; remove it or name another " +
        "file with -o; nothing was written");
    return Fail(kExitFileError);
  }
  if (const auto target = fs::ResolveLink(*o.output); target) {
    paths.target = *target;
  } else if (target.error().code != fs::ErrorCode::kNotFound) {
    return FileError(*o.output, "cannot write", target.error());
  } else {
    paths.target = *o.output;
  }
  const auto found = fs::Lookup(paths.target);
  if (!found) return FileError(*o.output, "cannot write", found.error());
  const std::optional<fs::FileId> id = *found;
  if (id == rom_id) {
    Err(Shown(*o.output) + ": -o names the ROM itself; leave out -o to patch the ROM in place");
    return Fail(kExitUsage);
  }
  if (id && id == patch_id) {
    Err(Shown(*o.output) + ": -o names the patch file itself");
    return Fail(kExitUsage);
  }
  return paths;
}

// Step 2: the whole patch, read and parsed. Its first bytes are looked at before the rest is
// read, so that a file that cannot be a patch (a ROM or a disc image picked by mistake) is
// refused at once.
Result<PatchFile, ExitStatus> ReadPatch(const ApplyOptions& o) {
  const std::string& name = o.patch;
  auto opened_file = std::make_unique<fs::InputFile>();
  fs::InputFile& file = *opened_file;
  if (auto opened = file.Open(name); !opened) {
    return FileError(name, "cannot open the patch", opened.error());
  }
  std::uint8_t head[4096];
  const auto head_read = file.Read(head, std::min<std::uint64_t>(file.Size(), sizeof head));
  if (!head_read) return FileError(name, "cannot read the patch", head_read.error());
  const std::size_t got = *head_read;
  std::optional<Format> format = DetectFormat(Bytes(head, got));
  if (!format) format = FormatOfName(name);
  if (!format) {
    const FormatError error = NotAPatch(Bytes(head, got));
    if (LooksLikeAPatch(o.rom)) {
      // The likely mistake first: what the file holds only confirms it.
      Err("ROM and PATCH seem to be the wrong way round: " + Shown(o.rom) +
          " is a patch, and the ROM comes first, then the patch; " + Shown(name) + ": byte " +
          std::to_string(error.offset) + ": " + error.what);
      return Fail(kExitInvalidPatch);
    }
    return InvalidPatch(o, error);
  }
  const FormatEntry& entry = EntryOf(*format);
  if (entry.streamed) return ReadStreamedHead(o, std::move(opened_file), Bytes(head, got), entry);
  if (file.Size() > kMaxPatchSize) {
    Err(Shown(name) + ": " + std::to_string(file.Size() >> 20) +
        " MiB is far too large for a patch (at most 256 MiB); is it the right file?");
    return Fail(kExitInvalidPatch);
  }
  std::size_t have = 0;
  auto buffer = ReadRest(name, file, Bytes(head, got), have);
  if (!buffer) return buffer.failure();
  PatchFile patch{std::move(*buffer), *format, {}, nullptr};
  const Bytes bytes(patch.bytes.data(), have);

  auto parsed = entry.read(bytes);
  if (!parsed) return InvalidPatch(o, parsed.error());
  patch.parsed = std::move(*parsed);
  if (auto s = RefuseRevert(o, entry, patch.parsed); !s) return s.failure();
  return patch;
}

// Step 3: the ROM, opened, and locked when the run replaces it. The lock is on the file the
// ROM's name leads to; when another run replaced it while this one waited, the name leads
// elsewhere, and the lock is taken again there.
Step LockRom(const ApplyOptions& o, const Paths& paths, OpenRom& rom) {
  const bool replaces_rom = !o.check && !o.output;
  for (;;) {
    fs::FileId locked;
    if (replaces_rom) {
      const auto acquired = rom.lock.Acquire(paths.rom, kLockWaitMs);
      if (!acquired && acquired.error().code == fs::ErrorCode::kTimedOut) {
        Err(Shown(o.rom) +
            ": another Ips run has been patching this ROM for 30 seconds; try again when it "
            "has finished");
        return Fail(kExitFileError);
      }
      if (!acquired) return FileError(o.rom, "cannot open the ROM", acquired.error());
      locked = *acquired;
    }
    if (auto opened = rom.file.Open(paths.rom); !opened) {
      return FileError(o.rom, "cannot open the ROM", opened.error());
    }
    if (!replaces_rom || rom.file.Id() == locked) return {};
    rom.file.Close();
    rom.lock.Release();
  }
}

// Before the result is written: where the original goes. An existing backup is kept; something by
// that name that is not a file, or that is the ROM itself under another name, would keep nothing,
// so the run stops before it writes anything.
Step PlanBackup(const Paths& paths, const fs::InputFile& rom) {
  const std::string bak = paths.rom + ".bak";
  const auto kind = fs::Inspect(bak);
  if (!kind) return FileError(bak, "cannot look for the backup", kind.error());
  const char* what = nullptr;
  switch (*kind) {
    case fs::FileKind::kNone:
      return {};
    case fs::FileKind::kRegular: {
      const auto id = fs::Lookup(bak);
      if (!id) return FileError(bak, "cannot look for the backup", id.error());
      if (*id != rom.Id()) return {};
      what = "is the ROM itself under another name (a link to it), not a copy of it";
      break;
    }
    case fs::FileKind::kDirectory:
      what = "is a directory";
      break;
    case fs::FileKind::kBrokenLink:
      what = "is a symbolic link that leads nowhere";
      break;
    case fs::FileKind::kOther:
      what = "is not a regular file but a pipe, a device or a socket";
      break;
  }
  Err(Shown(bak) + ": " + what + ", so the original ROM cannot be kept there; move or delete " +
      "it and patch again (or patch with --no-backup); nothing was written");
  return Fail(kExitFileError);
}

// The result, written to a new file beside where it goes (or, without `out`, only made:
// --check, or a result the run does not write). The CRC32 that was not known before is
// taken on the way.
Step WriteResult(const ApplyOptions& o, const Paths& paths, const Built& built,
                 const fs::InputFile& rom, fs::OutputFile* out, Delivered& delivered) {
  if (out) {
    if (auto created = out->Create(paths.target, paths.rom); !created) {
      return FileError(
          paths.shown,
          o.output ? "cannot create the output file" : "cannot create the patched file beside it",
          created.error());
    }
  }
  // A result made as it is written may take long: how far it is shows on a terminal.
  std::optional<ProgressLine> line;
  if (std::holds_alternative<StreamedResult>(built.result)) line.emplace("patching");
  Sink sink(out, !built.found.crc_after, [&](double done) {
    if (line) (*line)(done);
  });
  Remarks remarks;
  const auto written = WriteContent(built, sink, rom, remarks, delivered);
  line.reset();
  const Names names = NamesOf(o, paths.shown);
  Warn(remarks.warnings, names);
  delivered.notes += remarks.notes;
  if (!written) return Said(written.error(), names);
  delivered.crc_after = built.found.crc_after.value_or(sink.crc());
  delivered.size = sink.size();
  // Every result of every format passes here, in a run of one patch or several: an empty
  // file is no game, though a format's rules may allow it, and the window shows only what
  // is on standard error.
  if (delivered.size == 0 && built.found.rom_size > 0) {
    Warn(Shown(o.patch) + ": the patch leaves the ROM an empty file (0 bytes where it had " +
         std::to_string(built.found.rom_size) +
         "): no game runs from that; check that the patch is whole and meant for this ROM");
  }
  return {};
}

// Whether the run keeps the original as ROM.bak when it replaces the ROM.
bool BacksUp(const ApplyOptions& o) { return !o.output && !o.check && o.backup; }

BackupName BackupOf(const ApplyOptions& o, const Paths& paths) {
  return {paths.rom + ".bak", (paths.rom == o.rom ? o.rom : paths.rom) + ".bak"};
}

// The original kept as ROM.bak, unless one is there already. Returns whether this
// run made it, and says which it is in `note`.
Result<bool, ExitStatus> BackUp(const ApplyOptions& o, const Paths& paths, std::string& note) {
  const BackupName backup = BackupOf(o, paths);
  const std::string& bak = backup.path;
  const std::string bak_shown = Shown(backup.name);
  const auto result = fs::Backup(paths.rom, bak);
  if (!result) {
    Err(bak_shown +
        ": cannot keep the original ROM here; nothing was written: " + result.error().text);
    return Fail(kExitFileError);
  }
  const bool made = *result == fs::BackupResult::kCreated;
  note = made ? "; original kept as " + bak_shown : "; earlier backup " + bak_shown + " kept";
  return made;
}

// Takes back the backup this run made, when the run then fails: a failed run leaves nothing
// of its own. Left behind, a hard link would be another name of the ROM's file rather than a
// copy of it: a tool that then writes into the ROM would change the "original" too, and the
// next run would refuse it. While another program has a view of the ROM mapped, Windows may
// refuse to remove that name, and Wine keeps it until the view goes, though the removal
// succeeds; both let it be renamed. A backup still there is then moved to a hidden name
// beside it and removed there: ROM.bak is free at once, and the hidden name goes when that
// program lets go of the ROM. A copy (made while the ROM was held open, or where there are no
// hard links) goes the same way. The ROM's own name is never touched, so the ROM stays as it
// was whichever step fails.
void TakeBackBackup(const std::string& bak, const fs::FileId& rom_id) {
  const auto removed = fs::RemoveFile(bak);
  const auto found = fs::Lookup(bak);
  if (!found) {
    if (!removed) {
      Err(Shown(bak) + ": cannot remove the backup this run made: " + removed.error().text);
    }
    return;
  }
  if (!*found) return;
  const bool link = **found == rom_id;
  const auto aside = fs::MoveAside(bak);
  if (!aside) {
    const std::string why = removed ? aside.error().text : removed.error().text;
    if (link) {
      Err(Shown(bak) +
          ": cannot remove the backup this run made, which is the ROM itself under another "
          "name; delete it once no other program has the ROM open: " +
          why);
    } else {
      Err(Shown(bak) + ": the copy of the original ROM this run made is left there: " + why);
    }
    return;
  }
  if (auto gone = fs::RemoveFile(*aside); !gone) {
    Err(Shown(*aside) +
        (link ? ": cannot remove this other name of the ROM, left by the backup this run took "
                "back; delete it once no other program has the ROM open: "
              : ": cannot remove the copy of the original ROM this run made; delete it: ") +
        gone.error().text);
  }
}

// The result renamed into place, in one step.
Step Commit(const ApplyOptions& o, const Paths& paths, OpenRom& rom, fs::OutputFile& out,
            bool backup_made) {
  // Windows cannot rename over a file that is open, even for reading; the lock is separate
  // and stays held.
  rom.file.Close();
  const auto committed = out.Commit();
  if (committed) return {};
  if (backup_made) TakeBackBackup(paths.rom + ".bak", rom.file.Id());
  return FileError(paths.shown,
                   o.output ? "cannot put the output file in place; nothing was written"
                            : "cannot put the patched file in place; the ROM is as it was",
                   committed.error());
}

Step BackUpAndCommit(const ApplyOptions& o, const Paths& paths, OpenRom& rom, fs::OutputFile& out,
                     Outcome& outcome, std::string& note) {
  bool backup_made = false;
  if (BacksUp(o)) {
    auto made = BackUp(o, paths, note);
    if (!made) return made.failure();
    backup_made = *made;
  }
  if (auto s = Commit(o, paths, rom, out, backup_made); !s) return s;
  outcome.written = paths.shown;
  if (BacksUp(o)) outcome.backup = paths.rom + ".bak";
  return {};
}

}  // namespace patcher
