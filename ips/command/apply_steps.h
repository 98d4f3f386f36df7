#pragma once

// The steps of an apply run that the run of one patch (apply.cpp) and the run of several
// (stack.cpp) share: the paths, the patch read, the ROM locked, the result written beside
// where it goes, the backup and the rename. Only the command's own files include this.
// Why the ROM is always wholly old or wholly new, step by step: docs/commit.md.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ips/command/options.h"
#include "ips/command/outcome.h"
#include "ips/command/report.h"
#include "ips/engine/build.h"
#include "ips/format/registry.h"
#include "ips/fs/fs.h"
#include "rom_checks.h"

namespace patcher {

// Far above any real patch for a ROM image: a larger file was picked by mistake, and reading
// it whole would only cost time and memory.
constexpr std::uint64_t kMaxPatchSize = std::uint64_t{256} << 20;

// What a result is compared with the ROM in.
constexpr std::size_t kCompareChunk = std::size_t{1} << 20;

// A patch as read from its file: its bytes, which the parsed form refers into, and that form.
// A streamed format's patch is read as it is decoded: `bytes` holds only its head, and
// `file` stays open at the end of the head for the rest.
struct PatchFile {
  Buffer bytes;
  Format format = Format::kIps;
  AnyPatch parsed;
  std::unique_ptr<fs::InputFile> file;
};

// The names the run's lines give its files.
Names NamesOf(const ApplyOptions& o, const std::string& result = "");

// Says where the patch is invalid, naming the patch and the byte.
Failure<ExitStatus> InvalidPatch(const ApplyOptions& o, const FormatError& error);

// Reads the ROM (from its start) and builds the result of the patch for it, by the patch's
// format; its warnings are said, and what stops it.
Result<Built, ExitStatus> Build(const ApplyOptions& o, const MemoryBudget& budget, PatchFile& patch,
                                fs::InputFile& rom);

// A run's line on standard output ("Ips: " and the line), which --json replaces with its object.
void Say(const ApplyOptions& o, const std::string& line);

// Where a run reads and writes.
struct Paths {
  std::string rom;     // the ROM at the end of its symbolic link
  std::string target;  // where the result goes: `rom`, or the file -o names
  std::string shown;   // the name the result is reported under
};

// The ROM, open and (when the run replaces it) locked against other runs until this one has
// put its result in place.
struct OpenRom {
  fs::FileLock lock;
  fs::InputFile file;
};

// What delivering the result found: its CRC32 and size, and whether it differs from the ROM
// (and the ROM's CRC32, where it was taken while the result was made).
struct Delivered {
  std::optional<std::uint32_t> crc_before;
  std::uint32_t crc_after = 0;
  std::uint64_t size = 0;
  bool changed = false;
  std::string notes;  // found while a streamed result was written, each after "; "
};

// Step 1: the ROM at the end of its link, where the result goes, and the files that must not
// be the same.
Result<Paths, ExitStatus> ResolvePaths(const ApplyOptions& o);

// Step 2: the whole patch, read and parsed. Its first bytes are looked at before the rest is
// read, so that a file that cannot be a patch (a ROM or a disc image picked by mistake) is
// refused at once.
Result<PatchFile, ExitStatus> ReadPatch(const ApplyOptions& o);

// Step 3: the ROM, opened, and locked when the run replaces it. The lock is on the file the
// ROM's name leads to; when another run replaced it while this one waited, the name leads
// elsewhere, and the lock is taken again there.
Step LockRom(const ApplyOptions& o, const Paths& paths, OpenRom& rom);

// Before the result is written: where the original goes. An existing backup is kept; something by
// that name that is not a file, or that is the ROM itself under another name, would keep nothing,
// so the run stops before it writes anything.
Step PlanBackup(const Paths& paths, const fs::InputFile& rom);

// The result, written to a new file beside where it goes (or, without `out`, only made:
// --check, or a result the run does not write). The CRC32 that was not known before is
// taken on the way.
Step WriteResult(const ApplyOptions& o, const Paths& paths, const Built& built,
                 const fs::InputFile& rom, fs::OutputFile* out, Delivered& delivered);

// ROM.bak beside the ROM at the end of its link, named as the ROM was given where that is
// the same file.
BackupName BackupOf(const ApplyOptions& o, const Paths& paths);

// Whether the run keeps the original as ROM.bak when it replaces the ROM.
bool BacksUp(const ApplyOptions& o);

// The original kept as ROM.bak, unless one is there already. Returns whether this
// run made it, and says which it is in `note`.
Result<bool, ExitStatus> BackUp(const ApplyOptions& o, const Paths& paths, std::string& note);

// The result renamed into place, in one step.
Step Commit(const ApplyOptions& o, const Paths& paths, OpenRom& rom, fs::OutputFile& out,
            bool backup_made);

// The original kept as ROM.bak where the run keeps one (its name in `note` and `outcome`),
// then the result put in place.
Step BackUpAndCommit(const ApplyOptions& o, const Paths& paths, OpenRom& rom, fs::OutputFile& out,
                     Outcome& outcome, std::string& note);

// A warning for each temporary file the run made and could not remove, naming it, so that
// nothing of the run's stays behind unsaid. Called once the run's files are all closed.

// Several patches, or one that needs steps of its own (a byte order turned, checksums put
// right): each step applied to the result of the one before, the ROM replaced once.
int PatchStack(const ApplyOptions& all, std::uint64_t memory_budget, Outcome& outcome);

// One patch, read, for a ROM in another layout than the patch was made for (an N64 byte order,
// an SNES copier header): the ROM moved into that layout, patched, and the result moved back
// into its own.
int PatchInLayout(const ApplyOptions& o, const Paths& paths, PatchFile patch, OpenRom& rom,
                  const LayoutPlan& plan, std::uint64_t memory_budget, Outcome& outcome);

}  // namespace patcher
