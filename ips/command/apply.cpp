#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ips/base/result.h"
#include "ips/base/text.h"
#include "ips/command/buffer.h"
#include "ips/command/command.h"
#include "ips/command/help.h"
#include "ips/command/report.h"
#include "ips/format/bps.h"
#include "ips/format/crc32.h"
#include "ips/format/ips.h"
#include "ips/format/patch.h"
#include "ips/format/registry.h"
#include "ips/format/ups.h"
#include "ips/fs/fs.h"
#include "ips/host/host.h"
#include "version/version.h"

namespace patcher {
namespace {

// Far above any real patch for a ROM image: a larger file was picked by mistake, and reading
// it whole would only cost time and memory.
constexpr std::uint64_t kMaxPatchSize = std::uint64_t{256} << 20;

// How long a run waits while another run patches the same ROM.
constexpr int kLockWaitMs = 30 * 1000;

// What the ROM's tail and zero fills pass through.
constexpr std::size_t kBufferSize = std::size_t{1} << 20;

struct Options {
  std::optional<std::string> output;
  bool backup = true;
  bool check = false;
  bool force = false;
  bool revert = false;
  std::string rom;
  std::string patch;
};

// Bytes of the result at `at`, held apart from the ROM's own.
struct Piece {
  std::uint64_t at = 0;
  Buffer bytes;
};

// Everything a run learns, step by step.
struct Job {
  Options o;
  std::uint64_t memory_budget = 0;  // bytes the run may hold besides the patch
  std::string rom_path;             // the ROM at the end of its symbolic link
  std::string target;               // where the result goes: rom_path, or the file -o names
  std::string shown;                // the name the result is reported under

  Buffer patch_buffer;  // the patch's bytes, which the parsed patch refers into
  Format format = Format::kIps;
  ips::Patch ips;
  bps::Patch bps;
  ups::Patch ups;

  fs::FileLock lock;
  fs::InputFile rom;
  std::uint64_t rom_size = 0;
  Buffer rom_bytes;       // all of the ROM, or (IPS) as far as records reach
  fs::FileView rom_view;  // BPS and UPS: the ROM seen in place where the system allows
  Bytes source;           // BPS and UPS: all of the ROM, in rom_view or else in rom_bytes

  // BPS and UPS: what the patch expects and makes (swapped by --revert).
  std::uint64_t source_size = 0, target_size = 0;
  std::uint32_t source_crc = 0, target_crc = 0;
  std::size_t header = 0;               // copier header kept in place (0, 16 or 512 bytes)
  std::optional<std::string> mismatch;  // why the ROM is not the one the patch is for

  // The result: `out` holds it, except that for IPS the bytes past out.size() (up to
  // out_size) are the ROM's own bytes there, then zeros past the ROM's end, except where
  // records write there: those stretches are held in `growth`, in order.
  Buffer out;
  std::vector<Piece> growth;
  std::uint64_t out_size = 0;
  bool changed = false;
  bool already_patched = false;
  std::uint32_t crc_before = 0, crc_after = 0;
  std::uint32_t body_crc_before = 0, body_crc_after = 0;  // without the copier header
  std::uint32_t tail_crc = 0;  // IPS: of the ROM's bytes past the buffer that the result keeps
  std::uint64_t tail_size = 0;

  bool backup_made = false;  // ROM.bak was made by this run
  std::string backup_note;
};

// The CRC32 carried on over n zero bytes, in a few steps however large n is: a record far
// past the ROM's end (an IPS32 offset near 4 GiB) leaves gigabytes of zeros to account for.
std::uint32_t CrcOfZeros(std::uint32_t crc, std::uint64_t n) {
  static const std::uint8_t kZero = 0;
  std::uint32_t zeros = 0;  // the CRC32 of `length` zeros
  std::uint64_t length = 0;
  std::uint32_t power = Crc32(0, Bytes(&kZero, 1));  // the CRC32 of `power_length` zeros
  for (std::uint64_t power_length = 1; n > 0; n >>= 1) {
    if (n & 1) {
      zeros = Crc32Combine(zeros, power, power_length);
      length += power_length;
    }
    if (n > 1) {
      power = Crc32Combine(power, power, power_length);
      power_length *= 2;
    }
  }
  return Crc32Combine(crc, zeros, length);
}

// a + b, or the largest number when that does not fit: sizes come from the patch, and a
// sum that wrapped around would pass every check after it.
std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
  return b > ~std::uint64_t{0} - a ? ~std::uint64_t{0} : a + b;
}

// Whether the run may hold `n` bytes of ROM and result in memory (beside the patch it holds
// already). Checked before each large allocation, so that a patch that asks for more than this
// machine has is refused with a message, never left to the system's out-of-memory killer.
bool Fits(const Job& job, std::uint64_t n) {
  return SaturatingAdd(n, job.patch_buffer.size()) <= job.memory_budget &&
         n <= std::numeric_limits<std::size_t>::max();
}

Failure<ExitStatus> NotEnoughMemory(const Job& job, std::uint64_t n) {
  const std::uint64_t needed = SaturatingAdd(n, job.patch_buffer.size());
  Err(Shown(job.o.rom) + ": not enough memory to build the patched ROM: it needs " +
      (needed == ~std::uint64_t{0} ? std::string("more than 16 EiB") : MiB(needed)) +
      ", this machine can give " + MiB(job.memory_budget) + "; nothing was written");
  return Fail(kExitFileError);
}

Step CheckMemory(const Job& job, std::uint64_t n) {
  if (Fits(job, n)) return {};
  return NotEnoughMemory(job, n);
}

// Parses the options; returns an exit status to end with, or nothing to go on.
Result<Options, ExitStatus> ParseOptions(const std::vector<std::string>& args) {
  Options o;
  const auto usage = [](const std::string& what) { return Usage(what, kApplyUsage); };
  const auto is_option = [](const std::string& a) {
    for (const char* name :
         {"-o", "--no-backup", "--check", "--force", "--revert", "--help", "-h", "--version"}) {
      if (a == name) return true;
    }
    return false;
  };
  std::vector<std::string> paths;
  std::size_t i = 0;
  bool dashes = false;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      dashes = true;
      ++i;
      break;
    }
    if (a.size() < 2 || a[0] != '-') break;  // the first path ends the options ("-" is a path)
    if (a == "--help" || a == "-h") {
      host::WriteStdout(kApplyHelp);
      return Fail(kExitPatched);
    }
    if (a == "--version") {
      host::WriteStdout(std::string("Ips ") + romwright::kVersionText + " (Romwright)");
      return Fail(kExitPatched);
    }
    if (a == "--no-backup") {
      o.backup = false;
    } else if (a == "--check") {
      o.check = true;
    } else if (a == "--force") {
      o.force = true;
    } else if (a == "--revert") {
      o.revert = true;
    } else if (a == "-o") {
      if (i + 1 >= args.size()) return usage("option -o needs a file name");
      if (o.output) return usage("option -o given twice");
      o.output = args[++i];
    } else {
      return usage("unknown option \"" + Shown(a) + "\" (a path that begins with - goes after --)");
    }
  }
  for (; i < args.size(); ++i) paths.push_back(args[i]);
  // "Ips ROM PATCH --check": the option is not a third path.
  for (std::size_t k = 1; k < paths.size() && !dashes; ++k) {
    if (is_option(paths[k])) {
      return usage("option \"" + paths[k] + "\" comes after the paths; options go before ROM");
    }
  }
  if (paths.size() != 2) {
    std::string got = paths.empty() ? "none" : std::to_string(paths.size());
    return usage("expected two paths, ROM and PATCH, got " + got +
                 (paths.size() > 2 ? " (quote a path that holds blanks)" : ""));
  }
  // The window starts Ips even with a box left empty, and shows this line as it stands.
  if (paths[0].empty()) {
    Err("no ROM file chosen");
    return Fail(kExitUsage);
  }
  if (paths[1].empty()) {
    Err("no patch file chosen");
    return Fail(kExitUsage);
  }
  if (o.output && o.output->empty()) return usage("option -o was given an empty file name");
  o.rom = paths[0];
  o.patch = paths[1];
  return o;
}

// Step 1: the ROM at the end of its link, where the result goes, and the files that must not
// be the same.
Step ResolvePaths(Job& job) {
  const Options& o = job.o;
  const auto rom_path = fs::ResolveLink(o.rom);
  if (!rom_path) return FileError(o.rom, "cannot open the ROM", rom_path.error());
  job.rom_path = *rom_path;
  const auto rom_found = fs::Lookup(job.rom_path);
  if (!rom_found) return FileError(o.rom, "cannot open the ROM", rom_found.error());
  if (!*rom_found) {
    return FileError(o.rom, "cannot open the ROM", {fs::ErrorCode::kNotFound, "no such file"});
  }
  const fs::FileId rom_id = **rom_found;
  const auto patch_found = fs::Lookup(o.patch);
  if (!patch_found) return FileError(o.patch, "cannot open the patch", patch_found.error());
  const std::optional<fs::FileId> patch_id = *patch_found;
  if (patch_id && *patch_id == rom_id) {
    Err(Shown(o.rom) + ": the ROM and the patch are the same file");
    return Fail(kExitUsage);
  }
  job.target = job.rom_path;
  job.shown = o.output ? *o.output : o.rom;
  if (!o.output) return {};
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
    job.target = *target;
  } else if (target.error().code != fs::ErrorCode::kNotFound) {
    return FileError(*o.output, "cannot write", target.error());
  } else {
    job.target = *o.output;
  }
  const auto found = fs::Lookup(job.target);
  if (!found) return FileError(*o.output, "cannot write", found.error());
  const std::optional<fs::FileId> id = *found;
  if (id && *id == rom_id) {
    Err(Shown(*o.output) + ": -o names the ROM itself; leave out -o to patch the ROM in place");
    return Fail(kExitUsage);
  }
  if (id && patch_id && *id == *patch_id) {
    Err(Shown(*o.output) + ": -o names the patch file itself");
    return Fail(kExitUsage);
  }
  return {};
}

Failure<ExitStatus> InvalidPatch(const Job& job, const FormatError& error) {
  Err(Shown(job.o.patch) + ": byte " + std::to_string(error.offset) + ": " + error.what);
  return Fail(kExitInvalidPatch);
}

// Whether the file's first bytes are those of a patch Ips reads: told the ROM, a user has
// likely given the two files the wrong way round.
bool LooksLikeAPatch(const std::string& path) {
  fs::InputFile file;
  std::uint8_t head[kFormatHeaderSize];
  if (!file.Open(path)) return false;
  const auto got = file.Read(head, sizeof head);
  return got && DetectFormat(Bytes(head, *got)).has_value();
}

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
void OrderDroppedFiles(Options& o) {
  if (IsValidPatch(o.patch) || !IsValidPatch(o.rom)) return;
  std::swap(o.rom, o.patch);
  host::WriteStdout("Ips: " + Shown(o.patch) + " is the patch and " + Shown(o.rom) +
                    " the ROM (dropped files come in any order)");
}

// Step 2: the whole patch, read and checked. Its first bytes are looked at before the rest is
// read, so that a file that cannot be a patch (a ROM or a disc image picked by mistake) is
// refused at once.
Step ReadPatch(Job& job) {
  const std::string& name = job.o.patch;
  fs::InputFile file;
  if (auto opened = file.Open(name); !opened) {
    return FileError(name, "cannot open the patch", opened.error());
  }
  std::uint8_t head[4096];
  const auto head_read = file.Read(head, std::min<std::uint64_t>(file.Size(), sizeof head));
  if (!head_read) return FileError(name, "cannot read the patch", head_read.error());
  std::size_t got = *head_read;
  const std::optional<Format> format = DetectFormat(Bytes(head, got));
  if (!format) {
    // The IPS parser's error for it says what the file is instead.
    FormatError error = ips::Parse(Bytes(head, got)).error();
    if (LooksLikeAPatch(job.o.rom)) {
      error.what += "; ROM and PATCH seem to be the wrong way round: " + Shown(job.o.rom) +
                    " is a patch, and the ROM comes first, then the patch";
    }
    return InvalidPatch(job, error);
  }
  job.format = *format;
  if (file.Size() > kMaxPatchSize) {
    Err(Shown(name) + ": " + std::to_string(file.Size() >> 20) +
        " MiB is far too large for a patch (at most 256 MiB); is it the right file?");
    return Fail(kExitInvalidPatch);
  }
  // The rest, into room for all of it and the read that finds its end: not zeroed, as it is
  // read into, and never moved unless the file grew since its size was taken.
  Buffer& buffer = job.patch_buffer;
  buffer = Buffer(static_cast<std::size_t>(file.Size()) + 4096);
  std::copy_n(head, got, buffer.data());
  std::size_t have = got;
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
    const auto read = file.Read(buffer.data() + have, want);
    if (!read) return FileError(name, "cannot read the patch", read.error());
    got = *read;
    have += got;
    if (got < want) break;
  }
  const Bytes bytes(buffer.data(), have);

  const auto keep = [&](auto parsed, auto& into) -> Step {
    if (!parsed) return InvalidPatch(job, parsed.error());
    into = std::move(*parsed);
    return {};
  };
  Step parsed;
  switch (job.format) {
    case Format::kIps:
    case Format::kIps32:
      parsed = keep(ips::Parse(bytes), job.ips);
      break;
    case Format::kBps:
      // The actions are checked while the target is built (ApplyDelta), or by CheckBps where
      // it is not: walking them twice costs a tenth of the run.
      parsed = keep(bps::ParseHeader(bytes), job.bps);
      break;
    case Format::kUps:
      parsed = keep(ups::Parse(bytes), job.ups);
      break;
  }
  if (!parsed) return parsed;
  if (job.o.revert && job.format != Format::kUps) {
    Err(Shown(name) + ": --revert undoes UPS patches only; this patch is in the " +
        FormatName(job.format) + " format");
    return Fail(kExitUsage);
  }
  return {};
}

// Step 3: the ROM, locked against other runs that would replace it too, until this run has
// put its result in place. The lock is on the file the ROM's name leads to; when another run
// replaced it while this one waited, the name leads elsewhere, and the lock is taken again
// there.
Step LockRom(Job& job) {
  const bool replaces_rom = !job.o.check && !job.o.output;
  for (;;) {
    fs::FileId locked;
    if (replaces_rom) {
      const auto acquired = job.lock.Acquire(job.rom_path, kLockWaitMs);
      if (!acquired && acquired.error().code == fs::ErrorCode::kTimedOut) {
        Err(Shown(job.o.rom) +
            ": another Ips run has been patching this ROM for 30 seconds; try again when it "
            "has finished");
        return Fail(kExitFileError);
      }
      if (!acquired) return FileError(job.o.rom, "cannot open the ROM", acquired.error());
      locked = *acquired;
    }
    if (auto opened = job.rom.Open(job.rom_path); !opened) {
      return FileError(job.o.rom, "cannot open the ROM", opened.error());
    }
    if (!replaces_rom || job.rom.Id() == locked) return {};
    job.rom.Close();
    job.lock.Release();
  }
}

// Reads n bytes of the ROM at its current position into dst, and carries its CRC32 on over
// them: chunk by chunk, while each is still in the processor's cache.
Step ReadRom(Job& job, std::uint8_t* dst, std::uint64_t n, std::uint32_t& crc) {
  for (std::uint64_t done = 0; done < n;) {
    const std::size_t want = std::min<std::uint64_t>(kBufferSize, n - done);
    const auto read = job.rom.Read(dst + done, want);
    if (!read) return FileError(job.o.rom, "cannot read the ROM", read.error());
    const std::size_t got = *read;
    if (got != want) {
      Err(Shown(job.o.rom) + ": the ROM became shorter while it was read; nothing was written");
      return Fail(kExitFileError);
    }
    crc = Crc32(crc, Bytes(dst + done, got));
    done += got;
  }
  return {};
}

// Past the ROM's end, the stretches of the result that records write, cut at the output
// size: only they are held in memory, so one record far out (an IPS32 offset near 4 GiB) does
// not make the run hold gigabytes of zeros. Stretches less than a chunk apart are joined.
std::vector<std::pair<std::uint64_t, std::uint64_t>> GrowthSpans(const ips::Patch& patch,
                                                                 std::uint64_t rom_size,
                                                                 std::uint64_t out_size) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  if (patch.max_end <= rom_size) return spans;
  for (const ips::Record& r : patch.records) {
    const std::uint64_t from = std::max<std::uint64_t>(r.offset, rom_size);
    const std::uint64_t to = std::min(r.end(), out_size);
    if (from < to) spans.emplace_back(from, to);
  }
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> joined;
  for (const auto& [from, to] : spans) {
    if (!joined.empty() && from <= joined.back().second + kBufferSize) {
      joined.back().second = std::max(joined.back().second, to);
    } else {
      joined.emplace_back(from, to);
    }
  }
  return joined;
}

// Step 4 for IPS: the ROM as far as the records reach, into a buffer, and the stretches
// records write past its end into buffers of their own. The rest is only read for its CRC32s
// here, and copied when the result is written, so memory stays small whatever the ROM's size.
Step ReadRomForIps(Job& job) {
  const std::uint64_t head = std::min(job.rom_size, job.ips.max_end);
  job.out_size = ips::OutputSize(job.ips, job.rom_size);
  const auto spans = GrowthSpans(job.ips, job.rom_size, job.out_size);
  std::uint64_t held = head;
  for (const auto& [from, to] : spans) held += to - from;
  if (auto s = CheckMemory(job, held); !s) return s;
  job.rom_bytes = Buffer(static_cast<std::size_t>(head));
  if (auto s = ReadRom(job, job.rom_bytes.data(), head, job.crc_before); !s) return s;
  for (const auto& [from, to] : spans) {
    Piece piece{from, Buffer(static_cast<std::size_t>(to - from))};
    std::fill(piece.bytes.begin(), piece.bytes.end(), 0);
    job.growth.push_back(std::move(piece));
  }
  // The tail: what of it the result keeps, and then the rest.
  // Only as large as the tail, which is often a few bytes, and not zeroed: it is read into.
  Buffer buffer(
      static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize, job.rom_size - head)));
  const std::uint64_t kept_end = std::max(head, std::min(job.rom_size, job.out_size));
  for (std::uint64_t pos = head; pos < job.rom_size;) {
    const std::uint64_t stop = pos < kept_end ? kept_end : job.rom_size;
    const std::size_t n = std::min<std::uint64_t>(kBufferSize, stop - pos);
    std::uint32_t crc = 0;
    if (auto s = ReadRom(job, buffer.data(), n, crc); !s) return s;
    job.crc_before = Crc32Combine(job.crc_before, crc, n);
    if (pos < kept_end) job.tail_crc = Crc32Combine(job.tail_crc, crc, n);
    pos += n;
  }
  job.tail_size = kept_end - head;
  return {};
}

// A BPS patch's actions, checked without building anything: where the run ends before the
// target is built, an invalid patch is still named as such.
Step CheckBps(Job& job) {
  if (job.format != Format::kBps) return {};
  if (auto checked = bps::Check(job.bps); !checked) return InvalidPatch(job, checked.error());
  return {};
}

// Step 4 for BPS and UPS: the whole ROM, compared with what the patch wants: its source, or
// its source behind a copier header, or else its target (already patched).
Step ReadAndVerifyRom(Job& job) {
  if (job.rom_size > 0 && job.rom_view.Map(job.rom, job.rom_size)) {
    job.source = Bytes(job.rom_view.data(), job.rom_view.size());
    job.crc_before = Crc32(0, job.source);
  } else {
    if (auto s = CheckMemory(job, job.rom_size); !s) return s;
    job.rom_bytes = Buffer(static_cast<std::size_t>(job.rom_size));
    if (auto s = ReadRom(job, job.rom_bytes.data(), job.rom_size, job.crc_before); !s) return s;
    job.source = Bytes(job.rom_bytes);
  }
  const Bytes rom = job.source;
  if (job.format == Format::kBps) {
    job.source_size = job.bps.source_size, job.source_crc = job.bps.source_crc;
    job.target_size = job.bps.target_size, job.target_crc = job.bps.target_crc;
  } else if (!job.o.revert) {
    job.source_size = job.ups.input_size, job.source_crc = job.ups.input_crc;
    job.target_size = job.ups.output_size, job.target_crc = job.ups.output_crc;
  } else {
    job.source_size = job.ups.output_size, job.source_crc = job.ups.output_crc;
    job.target_size = job.ups.input_size, job.target_crc = job.ups.input_crc;
  }
  // The headers a dumped ROM may carry in front of the data a patch is made for. The CRC32
  // decides, so a header is never assumed from the size alone.
  std::vector<std::size_t> headers = {0};
  if (rom.size() >= 512) headers.push_back(512);
  if (rom.size() >= 16 && std::memcmp(rom.data(), "NES\x1A", 4) == 0) headers.push_back(16);
  const auto body_crc = [&](std::size_t h) {
    return h == 0 ? job.crc_before : Crc32(0, rom.subspan(h));
  };
  for (bool want_source : {true, false}) {
    const std::uint64_t size = want_source ? job.source_size : job.target_size;
    const std::uint32_t crc = want_source ? job.source_crc : job.target_crc;
    for (std::size_t h : headers) {
      if (rom.size() - h == size && body_crc(h) == crc) {
        job.header = h;
        job.already_patched = !want_source;
        return {};
      }
    }
  }
  job.mismatch = "the patch is for another ROM: it expects " +
                 SizeAndCrc(job.source_size, job.source_crc) + ", the ROM has " +
                 SizeAndCrc(rom.size(), job.crc_before);
  return {};
}

// Step 5 for IPS: the records, applied in the buffers. The CRC32 of the result is taken as
// it is written (or, when nothing is written, by Emit alone).
void ApplyIps(Job& job) {
  job.out = std::move(job.rom_bytes);
  job.changed = ips::ApplyRecords(job.ips, 0, job.out);
  for (Piece& piece : job.growth) {
    job.changed = ips::ApplyRecords(job.ips, piece.at, piece.bytes) || job.changed;
  }
  job.changed = job.changed || job.out_size != job.rom_size;
}

// Step 5 for BPS and UPS: the target built in memory, checked against the patch's own CRC32
// of it unless the ROM was not the patch's source in the first place. A copier header stays
// in place in front of it.
Step ApplyDelta(Job& job) {
  const Bytes body = job.source.subspan(job.header);
  job.out_size = SaturatingAdd(job.header, job.target_size);
  // A patch may claim a target larger than any memory; when its actions do not build it
  // either, it is invalid rather than too large. The ROM, read or mapped, is held too.
  const std::uint64_t held = SaturatingAdd(job.out_size, job.rom_bytes.size());
  const bool wrong_rom = job.mismatch && !job.o.force;
  const bool fits = Fits(job, held);
  const bool builds = !job.already_patched && !wrong_rom && fits;
  bool allocated = false;
  if (builds) {
    try {
      job.out = Buffer(static_cast<std::size_t>(job.out_size));
      allocated = true;
    } catch (const std::bad_alloc&) {
    }
  }
  if (!allocated) {
    // The target is not built, so its actions are not checked on the way: a BPS patch's are
    // checked here, so that an invalid patch is named as such whatever else is wrong.
    if (auto s = CheckBps(job); !s) return s;
    if (wrong_rom) {
      Err(Shown(job.o.patch) + ": " + *job.mismatch + "; nothing written");
      return Fail(kExitWrongRom);
    }
    if (!job.already_patched && !fits) return NotEnoughMemory(job, held);
    if (!job.already_patched) throw std::bad_alloc();
    job.out_size = job.rom_size;
    job.crc_after = job.crc_before;
    // The result is the ROM as it is: with -o, Emit copies it from the ROM.
    job.tail_size = job.rom_size;
    job.tail_crc = job.crc_before;
    return {};
  }
  std::copy_n(job.source.begin(), job.header, job.out.begin());
  const std::span<std::uint8_t> target = std::span<std::uint8_t>(job.out).subspan(job.header);
  if (job.format == Format::kBps) {
    if (auto built = bps::CheckAndApply(job.bps, body, target); !built) {
      const FormatError& error = built.error();
      if (error.kind != ErrorKind::kReadsPastRom) return InvalidPatch(job, error);
      Err(Shown(job.o.patch) + ": byte " + std::to_string(error.offset) + ": " + error.what +
          "; nothing written");
      return Fail(kExitWrongRom);
    }
  } else {
    ups::Apply(job.ups, body, target);  // target_size already says which way
  }
  job.body_crc_before = job.header == 0 ? job.crc_before : Crc32(0, body);
  job.body_crc_after = Crc32(0, target);
  if (!job.mismatch && job.body_crc_after != job.target_crc) {
    Err(Shown(job.o.patch) + ": the patch is broken: it was made for this ROM, but its result " +
        "has the CRC32 " + CrcText(job.body_crc_after) + " where the patch promises " +
        CrcText(job.target_crc) + "; nothing written");
    return Fail(kExitInvalidPatch);
  }
  // Different CRC32s prove a change; equal ones almost always mean none, but only the bytes
  // can tell.
  job.changed = job.body_crc_after != job.body_crc_before || target.size() != body.size() ||
                !std::equal(target.begin(), target.end(), body.begin());
  job.crc_after = job.header == 0 ? job.body_crc_after
                                  : Crc32Combine(Crc32(0, Bytes(job.out).first(job.header)),
                                                 job.body_crc_after, job.target_size);
  // The ROM is not needed any more; a view of it is given up before anything is written.
  job.source = {};
  job.rom_bytes = Buffer();
  job.rom_view.Unmap();
  return {};
}

// The result, chunk by chunk: the buffer, then (IPS) the ROM's own tail, then zeros up to the
// output size, save where a stretch records wrote past the ROM's end lies. Written to `out`
// when there is one; for IPS its CRC32 is taken on the way.
Step Emit(Job& job, fs::OutputFile* out) {
  const char* doing = "cannot write the patched file";
  const bool is_ips = job.format == Format::kIps || job.format == Format::kIps32;
  std::uint32_t crc = 0;
  const auto write = [&](const std::uint8_t* data, std::uint64_t n) -> Step {
    for (std::uint64_t pos = 0; pos < n;) {
      const std::size_t part = std::min<std::uint64_t>(kBufferSize, n - pos);
      if (is_ips) crc = Crc32(crc, Bytes(data + pos, part));
      if (out) {
        if (auto s = out->Write(data + pos, part); !s) {
          return FileError(job.shown, doing, s.error());
        }
      }
      pos += part;
    }
    return {};
  };
  const auto zeros = [&](std::uint64_t n) -> Step {
    if (n == 0) return {};
    crc = CrcOfZeros(crc, n);
    static const std::vector<std::uint8_t> kZeros(kBufferSize, 0);
    for (; out && n > 0;) {
      const std::size_t part = std::min<std::uint64_t>(n, kZeros.size());
      if (auto s = out->Write(kZeros.data(), part); !s) {
        return FileError(job.shown, doing, s.error());
      }
      n -= part;
    }
    return {};
  };

  const std::uint64_t in_buffer = std::min<std::uint64_t>(job.out.size(), job.out_size);
  if (auto s = write(job.out.data(), in_buffer); !s) return s;
  std::uint64_t pos = in_buffer;
  if (job.tail_size > 0) {
    crc = Crc32Combine(crc, job.tail_crc, job.tail_size);
    if (out) {
      if (auto s = out->CopyFrom(job.rom, job.out.size(), job.tail_size); !s) {
        return FileError(job.shown, doing, s.error());
      }
    }
    pos += job.tail_size;
  }
  for (const Piece& piece : job.growth) {
    if (auto s = zeros(piece.at - pos); !s) return s;
    if (auto s = write(piece.bytes.data(), piece.bytes.size()); !s) return s;
    pos = piece.at + piece.bytes.size();
  }
  if (auto s = zeros(job.out_size - pos); !s) return s;
  if (is_ips) job.crc_after = crc;
  return {};
}

// Whether an IPS result that differs from the ROM by its records is the ROM after all (records
// that change bytes and then change them back): only asked when the sizes and CRC32s agree,
// which is rare, and answered by the bytes. The ROM's own tail is the same by construction.
bool SameAsRom(const Job& job) {
  if (job.out_size != job.rom_size || job.crc_after != job.crc_before) return false;
  fs::InputFile rom;
  if (!rom.Open(job.rom_path) || rom.Id() != job.rom.Id()) return false;
  std::vector<std::uint8_t> chunk(kBufferSize);
  const std::uint64_t n = std::min<std::uint64_t>(job.out.size(), job.out_size);
  for (std::uint64_t pos = 0; pos < n;) {
    const std::size_t want = std::min<std::uint64_t>(chunk.size(), n - pos);
    const auto read = rom.Read(chunk.data(), want);
    if (!read || *read != want) return false;
    const std::size_t got = *read;
    if (std::memcmp(chunk.data(), job.out.data() + pos, got) != 0) return false;
    pos += got;
  }
  return true;
}

// The IPS warnings: a final size that destroys or invents data passes the format's rules, but
// the user must hear of it, and the window shows only the lines on standard error.
void WarnAboutFinalSize(const Job& job) {
  const ips::Patch& p = job.ips;
  if (!p.final_size) return;
  const std::string where = Shown(job.o.patch) + ": byte " + std::to_string(p.eof_pos + 3) +
                            ": the final size " + std::to_string(*p.final_size);
  if (const std::uint64_t cut = ips::BytesCutFromRecords(p)) {
    Warn(where + " cuts off " + Plural(cut, "byte", "bytes") +
         " that the patch's own records wrote");
  }
  if (job.out_size == 0 && job.rom_size > 0) Warn(where + " leaves the file empty");
  const std::uint64_t reached = std::max(job.rom_size, p.max_end);
  if (job.out_size > reached) {
    Warn(where + " adds " + Plural(job.out_size - reached, "zero byte", "zero bytes") +
         " past the ROM's end and past every record");
  }
}

// What was applied: "3 records", "BPS patch, 12 actions".
std::string Summary(const Job& job) {
  switch (job.format) {
    case Format::kIps:
      return Plural(job.ips.records.size(), "record", "records");
    case Format::kIps32:
      return "IPS32 patch, " + Plural(job.ips.records.size(), "record", "records");
    case Format::kBps:
      return "BPS patch, " + Plural(job.bps.action_count, "action", "actions");
    case Format::kUps:
      return std::string(job.o.revert ? "UPS patch reverted, " : "UPS patch, ") +
             Plural(job.ups.hunk_count, "hunk", "hunks");
  }
  return "";
}

// The end of the success line: sizes, CRC32s and what is worth knowing about the ROM.
std::string Details(const Job& job) {
  std::string s = "size " + std::to_string(job.rom_size) + " -> " + std::to_string(job.out_size) +
                  " bytes, CRC32 " + CrcText(job.crc_before) + " -> " + CrcText(job.crc_after);
  if (job.header != 0) {
    s += "; its " + std::to_string(job.header) + "-byte " +
         (job.header == 512 ? "copier" : "iNES") + " header kept in place, CRC32 of the rest " +
         CrcText(job.body_crc_before) + " -> " + CrcText(job.body_crc_after);
  }
  if (job.format == Format::kIps || job.format == Format::kIps32) {
    const Bytes out(job.out);
    if (job.rom_size >= 16 && out.size() >= 4 && std::memcmp(out.data(), "NES\x1A", 4) == 0) {
      s += "; NES image with its 16-byte header (left as is)";
    } else if (job.rom_size > 512 && job.rom_size % 1024 == 512) {
      s += "; looks like an SNES image with a 512-byte copier header (left as is)";
    }
    if (job.ips.json_pos) s += "; metadata after the end marker ignored";
  }
  return s;
}

// Step 6: where the original goes. An existing backup is kept; something by that name that
// is not a file, or that is the ROM itself under another name, would keep nothing, so the run
// stops before it writes anything.
Step PlanBackup(const Job& job) {
  if (job.o.output || !job.o.backup) return {};
  const std::string bak = job.rom_path + ".bak";
  const auto kind = fs::Inspect(bak);
  if (!kind) return FileError(bak, "cannot look for the backup", kind.error());
  const char* what = nullptr;
  switch (*kind) {
    case fs::FileKind::kNone:
      return {};
    case fs::FileKind::kRegular: {
      const auto id = fs::Lookup(bak);
      if (!id) return FileError(bak, "cannot look for the backup", id.error());
      if (!*id || **id != job.rom.Id()) return {};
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

// Step 7: the result, written to a new file beside where it goes.
Step WriteResult(Job& job, fs::OutputFile& out) {
  if (auto created = out.Create(job.target, job.rom_path); !created) {
    return FileError(
        job.shown,
        job.o.output ? "cannot create the output file" : "cannot create the patched file beside it",
        created.error());
  }
  return Emit(job, &out);
}

// Step 8: the original kept as ROM.bak, unless one is there already.
Step BackUp(Job& job) {
  if (job.o.output || !job.o.backup) return {};
  const std::string bak = job.rom_path + ".bak";
  const std::string bak_shown =
      Shown((job.rom_path == job.o.rom ? job.o.rom : job.rom_path) + ".bak");
  const auto result = fs::Backup(job.rom_path, bak);
  if (!result) {
    Err(bak_shown +
        ": cannot keep the original ROM here; nothing was written: " + result.error().text);
    return Fail(kExitFileError);
  }
  job.backup_made = *result == fs::BackupResult::kCreated;
  job.backup_note = job.backup_made ? "; original kept as " + bak_shown
                                    : "; earlier backup " + bak_shown + " kept";
  return {};
}

// Step 9: the result renamed into place, in one step.
Step Commit(Job& job, fs::OutputFile& out) {
  // Windows cannot rename over a file that is open, even for reading; the lock is separate
  // and stays held.
  job.rom.Close();
  const auto committed = out.Commit();
  if (committed) return {};
  // The backup this run made would stay another name of the ROM's file (a hard link): a tool
  // that then writes into the ROM would change the "original" too, and the next run would
  // take it for an earlier backup. A failed run takes it back.
  if (job.backup_made) {
    if (auto undo = fs::RemoveFile(job.rom_path + ".bak"); !undo) {
      Err(Shown(job.rom_path + ".bak") +
          ": cannot remove the backup this run made: " + undo.error().text);
    }
  }
  return FileError(job.shown,
                   job.o.output ? "cannot put the output file in place; nothing was written"
                                : "cannot put the patched file in place; the ROM is as it was",
                   committed.error());
}

// The run, step by step: resolve the paths, read and check the patch, lock the ROM, read and
// verify it, apply, back up, commit, report.
int PatchRom(Job& job) {
  const Options& o = job.o;
  if (auto s = ResolvePaths(job); !s) return s.error();
  if (auto s = ReadPatch(job); !s) return s.error();
  if (auto s = LockRom(job); !s) return s.error();
  job.rom_size = job.rom.Size();

  const bool is_ips = job.format == Format::kIps || job.format == Format::kIps32;
  if (is_ips) {
    if (auto s = ReadRomForIps(job); !s) return s.error();
    ApplyIps(job);
    WarnAboutFinalSize(job);
  } else {
    if (auto s = ReadAndVerifyRom(job); !s) return s.error();
    if (auto s = ApplyDelta(job); !s) return s.error();
    if (job.mismatch) Warn(Shown(o.patch) + ": " + *job.mismatch + "; applied because of --force");
  }
  const std::string patch = Shown(o.patch), rom = Shown(o.rom);

  // With -o the result always goes to FILE, even when it is the ROM as it is.
  const bool writes = !o.check && (o.output || (job.changed && !job.already_patched));
  fs::OutputFile out;
  if (writes) {
    if (auto s = PlanBackup(job); !s) return s.error();
    if (auto s = WriteResult(job, out); !s) return s.error();
  } else if (is_ips) {
    (void)Emit(job, nullptr);  // the CRC32 alone
  }
  if (is_ips && job.changed && SameAsRom(job)) job.changed = false;

  if (job.already_patched) {
    const std::string what =
        o.revert ? rom + ": already the original: it is what reverting " + patch + " gives ("
                 : rom + ": already patched: it is what " + patch + " makes (";
    if (!o.output || o.check) {
      Warn(what + SizeAndCrc(job.target_size, job.target_crc) + "); nothing written");
      host::WriteStdout("Ips: " + rom +
                        (o.revert ? " is already the original of " : " is already patched with ") +
                        patch + "; nothing written");
      return kExitPatched;
    }
    Warn(what + SizeAndCrc(job.target_size, job.target_crc) + "); copied to " + Shown(*o.output) +
         " as it is");
    if (auto s = Commit(job, out); !s) return s.error();
    host::WriteStdout("Ips: " + rom +
                      (o.revert ? " is already the original of " : " is already patched with ") +
                      patch + "; copied to " + Shown(*o.output) + " as it is");
    return kExitPatched;
  }
  if (o.check) {
    if (!job.changed) Warn(patch + ": the patch would change nothing in " + rom);
    host::WriteStdout("Ips: checked " + patch + " against " + rom + ": " + Summary(job) +
                      " would apply, " + Details(job) + "; nothing written");
    return kExitPatched;
  }
  if (!job.changed && !o.output) {
    // A result written before the bytes showed it to be the ROM is removed with `out`.
    Warn(patch + ": the patch changes nothing in " + rom + "; left as it was");
    host::WriteStdout("Ips: " + rom + " unchanged: " + Summary(job) + " applied, " + Details(job));
    return kExitPatched;
  }

  if (auto s = BackUp(job); !s) return s.error();
  if (auto s = Commit(job, out); !s) return s.error();
  if (!job.changed) Warn(patch + ": the patch changes nothing in " + rom);
  host::WriteStdout("Ips: patched " + Shown(job.shown) + ": " + Summary(job) + " applied, " +
                    Details(job) + job.backup_note);
  return kExitPatched;
}

}  // namespace

int Run(const std::vector<std::string>& args, const Setting& setting) {
  Job job;
  auto options = ParseOptions(args);
  if (!options) return options.error();
  job.o = std::move(*options);
  if (setting.dropped && args.size() == 2) OrderDroppedFiles(job.o);
  job.memory_budget = setting.memory_budget != 0 ? setting.memory_budget : host::MemoryAvailable();
  // A system that does not tell leaves the allocation itself to fail.
  if (job.memory_budget == 0) job.memory_budget = ~std::uint64_t{0};
  try {
    return PatchRom(job);
  } catch (const std::bad_alloc&) {
    // A patch may describe a result far larger than this machine's memory.
    Err(Shown(job.o.rom) + ": not enough memory to build the patched ROM; nothing was written");
    return kExitFileError;
  }
}

}  // namespace patcher
