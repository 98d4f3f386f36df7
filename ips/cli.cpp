/*
 * Runs the IPS command line: it parses the options, opens the ROM at the end of its link, reads
 * and parses the whole patch, and refuses an -o that names the ROM or the patch, all before any
 * output file exists. It then streams the ROM through a ChunkPlan one chunk at a time, tracking
 * the CRC-32 before and after, while a BackgroundWriter thread writes each patched chunk to the
 * new file and the next chunk is read into the other of two buffers. Once the stream ends, it
 * reports the result and then either discards the new file, or makes the backup and only then
 * commits the new file over its target.
 */
#include "ips/cli.h"

#include <algorithm>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ips/crc32.h"
#include "ips/format.h"
#include "ips/fs.h"
#include "version/version.h"

namespace ips {
namespace {

// Appended to every usage error so the message stands on one line.
constexpr char kUsage[] = "usage: Ips [-o FILE] [--no-backup] [--check] [--] ROM PATCH";

constexpr char kHelp[] =
    "usage: Ips [options] [--] ROM PATCH\n"
    "Applies the IPS patch PATCH to the file ROM.\n"
    "\n"
    "The whole patch is read and checked before anything is written. The result goes to a\n"
    "new file beside ROM, which is flushed to disk and then renamed over ROM in one step, so\n"
    "ROM is always either as it was or fully patched. The first time a ROM is patched its\n"
    "original is kept as ROM.bak; an existing ROM.bak is never overwritten. A ROM reached\n"
    "through a symbolic link is patched at its target (and its backup lies beside the target).\n"
    "\n"
    "Options (before ROM and PATCH):\n"
    "  -o FILE      write the result to FILE and leave ROM untouched (no backup is made)\n"
    "  --no-backup  do not keep the original ROM as ROM.bak\n"
    "  --check      check the patch against ROM and report the result; write nothing\n"
    "  --help       show this help\n"
    "  --version    show the version\n"
    "  --           end of options: what follows is ROM and PATCH, even if it begins with -\n"
    "\n"
    "On success one line goes to standard output: records applied, the size and the CRC32 of\n"
    "ROM before and after. Errors and warnings go to standard error, one line each.\n"
    "\n"
    "Exit status:\n"
    "  0   patched (warnings allowed), or with --check: the patch applies\n"
    "  1   invalid patch: PATCH is not a valid IPS patch; nothing was written\n"
    "  2   a file could not be read or written; ROM is as it was\n"
    "  64  usage error: wrong options or not exactly two paths";

// Filled by ParseOptions; an unset output means the ROM is patched in place.
struct Options {
  std::optional<std::string> output;
  bool backup = true;
  bool check = false;
  std::string rom;
  std::string patch;
};

void Err(const std::string& line) { fs::WriteStderr("Ips: " + line); }

// Returns kExitFileError so callers can write `return FileError(...)`.
int FileError(const std::string& path, const char* doing, const fs::Error& e) {
  Err(path + ": " + doing + ": " + e.text);
  return kExitFileError;
}

// Eight uppercase hex digits, zero-padded: 0x1A2B gives "00001A2B"; 16 bytes leave room for the
// eight digits and the terminator.
std::string Crc(std::uint32_t crc) {
  char s[16];
  std::snprintf(s, sizeof s, "%08" PRIX32, crc);
  return s;
}

// The NES test needs all 16 header bytes read and the four-byte tag at the start. The SNES test
// goes by size alone: 1049088 = 1024 * 1024 + 512 leaves 512 after % 1024, so it gets the note.
// Sizes of 512 or less never do. With neither, the note is empty, so callers can append it
// unconditionally.
std::string HeaderNote(const std::uint8_t* start, std::size_t start_len, std::uint64_t size) {
  if (start_len >= 16 && std::memcmp(start, "NES\x1A", 4) == 0) {
    return "; NES image with its 16-byte header (left as is)";
  }
  if (size > 512 && size % 1024 == 512) {
    return "; looks like an SNES image with a 512-byte copier header (left as is)";
  }
  return "";
}

// Parses the options; returns an exit status to end with, or nothing to go on.
std::optional<int> ParseOptions(const std::vector<std::string>& args, Options& o) {
  std::vector<std::string> paths;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      ++i;
      break;
    }
    // Options end at the first argument that is not an option, so a later "--check" counts as a
    // path. A lone "-" or a one-character argument is a path too.
    if (a.size() < 2 || a[0] != '-') break;  // the first path ends the options ("-" is a path)
    // Help and version return exit 0 at once; any arguments after them are never looked at.
    if (a == "--help" || a == "-h") {
      fs::WriteStdout(kHelp);
      return kExitPatched;
    }
    if (a == "--version") {
      fs::WriteStdout(std::string("Ips ") + romwright::kVersionText + " (Romwright)");
      return kExitPatched;
    }
    if (a == "--no-backup") {
      o.backup = false;
    } else if (a == "--check") {
      o.check = true;
    } else if (a == "-o") {
      if (i + 1 >= args.size()) {
        Err("option -o needs a file name; " + std::string(kUsage));
        return kExitUsage;
      }
      if (o.output) {
        Err("option -o given twice; " + std::string(kUsage));
        return kExitUsage;
      }
      // The next argument is taken as the file name even when it begins with -: "-o --check"
      // writes to a file named --check.
      o.output = args[++i];
    } else {
      Err("unknown option \"" + a + "\" (a path that begins with - goes after --); " + kUsage);
      return kExitUsage;
    }
  }
  for (; i < args.size(); ++i) paths.push_back(args[i]);
  if (paths.size() != 2) {
    std::string got = paths.empty() ? "none" : std::to_string(paths.size());
    Err("expected two paths, ROM and PATCH, got " + got +
        (paths.size() > 2 ? " (quote a path that holds blanks); " : "; ") + kUsage);
    return kExitUsage;
  }
  for (const std::string& p : paths) {
    if (p.empty()) {
      Err(std::string("an empty path was given; ") + kUsage);
      return kExitUsage;
    }
  }
  // Checked only after the path count, so a wrong number of paths is reported first.
  if (o.output && o.output->empty()) {
    Err(std::string("option -o was given an empty file name; ") + kUsage);
    return kExitUsage;
  }
  o.rom = paths[0];
  o.patch = paths[1];
  return std::nullopt;
}

// Takes the CRC-32 of each chunk and writes it, in order, on a second thread while the next
// chunk is read and patched. At most one chunk is in flight: Start after Wait.
class BackgroundWriter {
 public:
  explicit BackgroundWriter(fs::OutputFile& out) : out_(out), thread_([this] { Loop(); }) {}
  // Loop checks busy_ before stop_, so a chunk already handed over is still written before join
  // returns.
  ~BackgroundWriter() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Hands over n bytes at data, which stay untouched until Wait returns; `crc` is their
  // CRC-32 when it is already known.
  void Start(const std::uint8_t* data, std::size_t n, std::optional<std::uint32_t> crc) {
    // Start overwrites job_, so the caller must Wait first; a chunk still in flight would
    // otherwise be lost.
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = Job{data, n, crc};
    busy_ = true;
    wake_.notify_all();
  }
  // Waits for the chunk in flight; false, with its error, once a write failed.
  bool Wait(fs::Error& e) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return !busy_; });
    // Once a write fails, ok_ stays false for every later chunk, and error_ keeps the first
    // failure.
    if (!ok_) e = error_;
    return ok_;
  }
  // The CRC-32 of all the chunks so far (after Wait).
  std::uint32_t Crc() {
    std::lock_guard<std::mutex> lock(mutex_);
    return crc_;
  }

 private:
  struct Job {
    const std::uint8_t* data;
    std::size_t n;
    std::optional<std::uint32_t> crc;
  };

  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return busy_ || stop_; });
      if (!busy_) return;  // stopped with nothing left to do
      // The job and state are copied under the lock, then the lock is released. The CRC and the
      // write then run unlocked while the main thread fills the other buffer.
      const Job job = job_;
      const bool ok_so_far = ok_;
      std::uint32_t crc = crc_;
      lock.unlock();
      const std::uint32_t c = job.crc ? *job.crc : Crc32(0, {job.data, job.n});
      // The first chunk's CRC is taken as is; each later one is joined on with Crc32Combine using
      // that chunk's length.
      crc = first_ ? c : Crc32Combine(crc, c, job.n);
      first_ = false;
      fs::Error error;
      // After a failure, later chunks are not written, though their CRCs are still combined.
      const bool ok = ok_so_far && out_.Write(job.data, job.n, error);
      lock.lock();
      crc_ = crc;
      if (!ok && ok_so_far) error_ = error;
      ok_ = ok;
      busy_ = false;
      wake_.notify_all();
    }
  }

  fs::OutputFile& out_;
  std::mutex mutex_;
  std::condition_variable wake_;
  Job job_{};
  bool busy_ = false, stop_ = false, ok_ = true;
  bool first_ = true;  // used by the thread alone
  std::uint32_t crc_ = 0;
  fs::Error error_;
  std::thread thread_;  // last: starts once everything above is ready
};

// A size of 0xFFFFFFFF or more is refused before anything is allocated.
bool ReadWhole(fs::InputFile& in, std::vector<std::uint8_t>& data, fs::Error& e) {
  if (in.Size() >= 0xFFFFFFFFu) {
    e.code = fs::ErrorCode::kOther;
    e.text = "4 GiB or larger: no IPS patch is that large";
    return false;
  }
  data.resize(static_cast<std::size_t>(in.Size()));
  std::size_t got = 0;
  if (!in.Read(data.data(), data.size(), got, e)) return false;
  // Trimmed to what the read returned, in case the file shrank after its size was taken.
  data.resize(got);
  // The file may have grown since its size was taken: read the rest too.
  std::uint8_t more[4096];
  // Reads 4096-byte blocks until a read returns 0 bytes, so there is always at least one extra
  // read, even when the size was exact.
  do {
    if (!in.Read(more, sizeof more, got, e)) return false;
    data.insert(data.end(), more, more + got);
  } while (got != 0);
  return true;
}

}  // namespace

int Run(const std::vector<std::string>& args) {
  Options o;
  if (auto status = ParseOptions(args, o)) return *status;
  fs::Error e;

  // The ROM, at the end of its symbolic link if it is one.
  std::string rom_target;
  // Reads and renames go to rom_target, but messages keep the name the user gave.
  if (!fs::ResolveLink(o.rom, rom_target, e)) return FileError(o.rom, "cannot open the ROM", e);
  fs::InputFile rom;
  if (!rom.Open(rom_target, e)) return FileError(o.rom, "cannot open the ROM", e);

  // The whole patch, read and checked before anything is written.
  std::vector<std::uint8_t> patch_bytes;
  {
    fs::InputFile patch_file;
    if (!patch_file.Open(o.patch, e)) return FileError(o.patch, "cannot open the patch", e);
    // Comparing file ids catches the same file under two names, and does so before the patch is
    // read.
    if (patch_file.Id() == rom.Id()) {
      Err(o.rom + ": the ROM and the patch are the same file");
      return kExitUsage;
    }
    if (!ReadWhole(patch_file, patch_bytes, e)) {
      return FileError(o.patch, "cannot read the patch", e);
    }
  }
  Patch patch;
  // Nothing has been created yet, so an invalid patch exits 1 with no file touched.
  if (auto error = Parse(patch_bytes, patch)) {
    Err(o.patch + ": byte " + std::to_string(error->offset) + ": " + error->what);
    return kExitInvalidPatch;
  }

  // Where the result goes.
  std::string target = rom_target;
  if (o.output) {
    if (!fs::ResolveLink(*o.output, target, e)) {
      // An -o path that does not exist yet is created under the name given; any other lookup error
      // stops the run.
      if (e.code != fs::ErrorCode::kNotFound) return FileError(*o.output, "cannot write", e);
      target = *o.output;
    }
    bool exists = false;
    fs::FileId id;
    if (!fs::Lookup(target, exists, id, e)) return FileError(*o.output, "cannot write", e);
    if (exists && id == rom.Id()) {
      Err(*o.output + ": -o names the ROM itself; leave out -o to patch the ROM in place");
      return kExitUsage;
    }
    bool patch_exists = false;
    fs::FileId patch_id;
    // Refused only when both files exist and share an id; if the patch lookup fails, this check is
    // skipped and the run goes on.
    if (exists && fs::Lookup(o.patch, patch_exists, patch_id, e) && patch_exists &&
        id == patch_id) {
      Err(*o.output + ": -o names the patch file itself");
      return kExitUsage;
    }
  }

  const std::uint64_t rom_size = rom.Size();
  const std::uint64_t out_size = OutputSize(patch, rom_size);
  // The name used in messages: the -o file, else the ROM as the user named it.
  const std::string& shown = o.output ? *o.output : o.rom;

  fs::OutputFile out;
  // The new file is made beside the target; under --check no file is created.
  if (!o.check && !out.Create(target, rom_target, e)) {
    return FileError(shown, "cannot create the patched file beside it", e);
  }

  // Stream the ROM through the patch, chunk by chunk.
  // Two buffers: one is written on a second thread while the other is filled.
  ChunkPlan plan(patch);
  std::vector<std::uint8_t> buffers[2] = {
      std::vector<std::uint8_t>(ChunkPlan::kChunkSize),
      std::vector<std::uint8_t>(o.check ? 0 : ChunkPlan::kChunkSize)};
  int current = 0;
  std::optional<BackgroundWriter> writer;
  if (!o.check) writer.emplace(out);
  std::vector<std::uint8_t> original;
  std::uint32_t crc_before = 0, crc_after = 0;
  // Starts true when the size changes; otherwise it becomes true only if a patched chunk's bytes
  // differ from what was read.
  bool changed = out_size != rom_size;
  std::uint8_t head[16];
  std::size_t head_len = 0;
  std::uint64_t pos = 0;
  // Covers both the whole ROM, for crc_before, and the whole output. For example, with rom_size
  // 100, out_size 150 and a chunk of at least 150 bytes: want 150, from_rom 100, n 150, and bytes
  // 100 to 149 are zeroed before the records apply.
  const std::uint64_t total = std::max(rom_size, out_size);
  while (pos < total) {
    std::vector<std::uint8_t>& buffer = buffers[current];
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(ChunkPlan::kChunkSize, total - pos));
    std::size_t have = 0;
    if (pos < rom_size) {
      const std::size_t from_rom =
          static_cast<std::size_t>(std::min<std::uint64_t>(want, rom_size - pos));
      if (!rom.Read(buffer.data(), from_rom, have, e)) {
        return FileError(o.rom, "cannot read the ROM", e);
      }
      // A short read means the ROM shrank; the run stops before anything is committed.
      if (have != from_rom) {
        Err(o.rom + ": the ROM became shorter while it was read; nothing was written");
        return kExitFileError;
      }
      // The first 16 bytes are kept for HeaderNote, because the buffers are reused.
      if (pos == 0) {
        head_len = std::min(have, sizeof head);
        std::memcpy(head, buffer.data(), head_len);
      }
    }
    // crc(A B) from crc(A) and crc(B): a chunk the patch leaves alone is read only once.
    const std::uint32_t chunk_crc = Crc32(0, {buffer.data(), have});
    crc_before = pos == 0 ? chunk_crc : Crc32Combine(crc_before, chunk_crc, have);
    if (pos < out_size) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(want, out_size - pos));
      if (have < n) std::memset(buffer.data() + have, 0, n - have);
      // The chunk's CRC-32 after patching: known when the patch leaves it as it was read.
      std::optional<std::uint32_t> out_crc;
      if (plan.Touches(pos)) {
        // The original bytes are copied only while no change has been seen yet; after the first
        // difference, chunks are applied without the copy and compare.
        if (!changed) original.assign(buffer.begin(), buffer.begin() + n);
        plan.ApplyChunk(pos, {buffer.data(), n});
        if (!changed) changed = std::memcmp(original.data(), buffer.data(), n) != 0;
      } else if (have == n) {
        out_crc = chunk_crc;
      }
      if (writer) {
        // Waiting before Start frees the other buffer. For example, chunk 0 goes out from
        // buffers[0] while chunk 1 is read into buffers[1]; buffers[0] is filled again only after
        // chunk 0 is written.
        if (!writer->Wait(e)) return FileError(shown, "cannot write the patched file", e);
        writer->Start(buffer.data(), n, out_crc);
        current ^= 1;
      } else {
        const std::uint32_t c = out_crc ? *out_crc : Crc32(0, {buffer.data(), n});
        crc_after = pos == 0 ? c : Crc32Combine(crc_after, c, n);
      }
    }
    // pos advances by want, not n, so a ROM longer than the output is still read to its end.
    pos += want;
  }
  if (writer) {
    // The last chunk is drained, so Crc then covers the whole output.
    if (!writer->Wait(e)) return FileError(shown, "cannot write the patched file", e);
    crc_after = writer->Crc();
  }
  // Closed before Backup and Commit touch the ROM's file.
  rom.Close();

  // A nonzero count means the final size cut off bytes that records had written; the patch is
  // still applied, with a warning.
  if (const std::uint64_t cut = BytesCutFromRecords(patch)) {
    Err("warning: " + o.patch + ": byte " + std::to_string(patch.eof_pos + 3) +
        ": the final size " + std::to_string(*patch.final_size) + " cuts off " +
        std::to_string(cut) + " bytes that the patch's own records wrote (applied anyway)");
  }

  std::string summary =
      std::to_string(patch.records.size()) + (patch.records.size() == 1 ? " record" : " records");
  std::string sizes = "size " + std::to_string(rom_size) + " -> " + std::to_string(out_size) +
                      " bytes, CRC32 " + Crc(crc_before) + " -> " + Crc(crc_after);
  std::string note = HeaderNote(head, head_len, rom_size);

  // --check exits 0 even when the patch would change nothing; it only warns.
  if (o.check) {
    if (!changed) Err("warning: " + o.patch + ": the patch would change nothing in " + o.rom);
    fs::WriteStdout("Ips: checked " + o.patch + " against " + o.rom + ": " + summary +
                    " would apply, " + sizes + "; nothing written" + note);
    return kExitPatched;
  }

  // With no change and no -o, the new file is discarded and no backup is made. With -o, an
  // unchanged result is still written.
  if (!changed && !o.output) {
    out.Discard();
    Err("warning: " + o.patch + ": the patch changes nothing in " + o.rom + "; left as it was");
    fs::WriteStdout("Ips: " + o.rom + " unchanged: " + summary + " applied, " + sizes + note);
    return kExitPatched;
  }

  std::string kept;
  if (!o.output && o.backup) {
    const std::string bak = rom_target + ".bak";
    // The user's name is shown when the ROM was not a link; otherwise the backup is named by the
    // target's path.
    const std::string bak_shown = (rom_target == o.rom ? o.rom : rom_target) + ".bak";
    fs::BackupResult result;
    // The backup comes before Commit, so if it fails, nothing has replaced the ROM.
    if (!fs::Backup(rom_target, bak, result, e)) {
      return FileError(bak_shown, "cannot keep the original ROM here; nothing was written", e);
    }
    kept = result == fs::BackupResult::kCreated ? "; original kept as " + bak_shown
                                                : "; earlier backup " + bak_shown + " kept";
  }
  // Commit is the single step that puts the result in place; if it fails, the ROM is as it was.
  if (!out.Commit(e)) {
    return FileError(shown, "cannot put the patched file in place; the ROM is as it was", e);
  }
  if (!changed) Err("warning: " + o.patch + ": the patch changes nothing in " + o.rom);
  fs::WriteStdout("Ips: patched " + shown + ": " + summary + " applied, " + sizes + kept + note);
  return kExitPatched;
}

}  // namespace ips
