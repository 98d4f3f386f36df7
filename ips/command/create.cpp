#include "ips/command/create.h"

#include <chrono>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "ips/base/text.h"
#include "ips/command/command.h"
#include "ips/format/crc32.h"
#include "ips/fs/fs.h"
#include "ips/make/bps.h"
#include "ips/make/ips.h"

namespace patcher {
namespace {

constexpr char kUsage[] =
    "usage: Ips --create [--ips | --bps] [--metadata FILE] [--force] [--] ORIGINAL MODIFIED "
    "PATCH";

constexpr char kHelp[] =
    "usage: Ips --create [options] [--] ORIGINAL MODIFIED PATCH\n"
    "Makes the patch PATCH that turns the file ORIGINAL into the file MODIFIED.\n"
    "\n"
    "The format follows PATCH's extension (.ips or .bps) unless an option names it.\n"
    "IPS patches are as small as the format allows; IPS reaches only the first\n"
    "16 MiB (and 64 KiB) of a file and cannot cut a file longer than 16 MiB. BPS\n"
    "patches copy moved and repeated blocks and carry both files' sizes and CRC32s,\n"
    "so that Ips refuses to apply them to another file.\n"
    "\n"
    "PATCH is written as a new file beside it, flushed to disk and renamed into\n"
    "place; an existing PATCH is replaced only with --force.\n"
    "\n"
    "Options (before the paths):\n"
    "  --ips            make an IPS patch, whatever PATCH's extension\n"
    "  --bps            make a BPS patch, whatever PATCH's extension\n"
    "  --metadata FILE  put the contents of FILE into the BPS patch as its metadata\n"
    "  --force          replace PATCH if it exists\n"
    "  --help           show this help\n"
    "  --               end of options: what follows are the paths,\n"
    "                   even if they begin with -\n"
    "\n"
    "On success one line goes to standard output: the format, the patch's size, its\n"
    "records or actions, and the sizes and CRC32s of both files. A run longer than a\n"
    "second shows its progress on standard error when that is a terminal.\n"
    "\n"
    "Exit status:\n"
    "  0   patch written (warnings allowed: ORIGINAL and MODIFIED identical)\n"
    "  1   the format cannot express this pair (for IPS: make a BPS patch);\n"
    "      nothing written\n"
    "  2   a file could not be read or written, or PATCH exists (use --force)\n"
    "  64  usage error: wrong options, not exactly three paths,\n"
    "      or no format for PATCH";

enum class Format { kIps, kBps };

struct Options {
  std::optional<Format> format;
  std::optional<std::string> metadata;
  bool force = false;
  std::string original, modified, patch;
};

void Err(const std::string& line) { fs::WriteStderr("Ips: " + line); }

int Usage(const std::string& what) {
  Err(what + "; " + kUsage);
  return kExitUsage;
}

int FileError(const std::string& path, const char* doing, const fs::Error& e) {
  Err(Shown(path) + ": " + doing + ": " + e.text);
  return kExitFileError;
}

// The format PATCH's name asks for, by its extension in any case.
std::optional<Format> FormatOfName(const std::string& name) {
  const std::size_t dot = name.find_last_of('.');
  const std::size_t slash = name.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  if (ext == "ips") return Format::kIps;
  if (ext == "bps") return Format::kBps;
  return {};
}

std::optional<int> ParseOptions(const std::vector<std::string>& args, Options& o) {
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a.size() < 2 || a[0] != '-') break;
    if (a == "--help" || a == "-h") {
      fs::WriteStdout(kHelp);
      return kExitPatched;
    }
    if (a == "--ips" || a == "--bps") {
      const Format f = a == "--ips" ? Format::kIps : Format::kBps;
      if (o.format && *o.format != f) return Usage("--ips and --bps name different formats");
      o.format = f;
    } else if (a == "--force") {
      o.force = true;
    } else if (a == "--metadata") {
      if (i + 1 >= args.size()) return Usage("option --metadata needs a file name");
      if (o.metadata) return Usage("option --metadata given twice");
      o.metadata = args[++i];
      if (o.metadata->empty()) return Usage("option --metadata was given an empty file name");
    } else {
      return Usage("unknown option \"" + Shown(a) +
                   "\" for --create (a path that begins with - goes after --)");
    }
  }
  std::vector<std::string> paths(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  if (paths.size() != 3) {
    return Usage("expected three paths, ORIGINAL, MODIFIED and PATCH, got " +
                 std::to_string(paths.size()));
  }
  for (const std::string& p : paths) {
    if (p.empty()) return Usage("an empty path was given");
  }
  o.original = paths[0];
  o.modified = paths[1];
  o.patch = paths[2];
  if (!o.format) o.format = FormatOfName(o.patch);
  if (!o.format) {
    return Usage("cannot tell the format from \"" + Shown(o.patch) +
                 "\": name it .ips or .bps, or add --ips or --bps");
  }
  if (o.metadata && *o.format == Format::kIps) {
    return Usage("--metadata is for BPS patches; IPS has no place for it");
  }
  return std::nullopt;
}

// The whole file, read as it is now (also when it grew since its size was taken).
bool ReadWhole(const std::string& path, std::vector<std::uint8_t>& data, fs::FileId& id,
               fs::Error& e) {
  fs::InputFile in;
  if (!in.Open(path, e)) return false;
  id = in.Id();
  data.resize(static_cast<std::size_t>(in.Size()));
  std::size_t have = 0, got = 0;
  do {
    if (!in.Read(data.data() + have, data.size() - have, got, e)) return false;
    have += got;
  } while (got != 0 && have < data.size());
  data.resize(have);
  // More than its size said: read on in small steps, so that a file of the expected size
  // costs no second buffer.
  std::vector<std::uint8_t> more(std::size_t{1} << 16);
  do {
    if (!in.Read(more.data(), more.size(), got, e)) return false;
    data.insert(data.end(), more.begin(), more.begin() + static_cast<std::ptrdiff_t>(got));
  } while (got != 0);
  return true;
}

// Shows how far the work is once it has taken more than a second; clears the line at the end.
class ProgressLine {
 public:
  explicit ProgressLine(std::string what)
      : what_(std::move(what)), start_(std::chrono::steady_clock::now()) {}
  ~ProgressLine() {
    if (shown_) fs::ShowProgress("");
  }
  void operator()(double done) {
    if (!shown_ && std::chrono::steady_clock::now() - start_ < std::chrono::seconds(1)) return;
    shown_ = true;
    fs::ShowProgress("Ips: " + what_ + ": " + std::to_string(static_cast<int>(done * 100)) + "%");
  }

 private:
  std::string what_;
  std::chrono::steady_clock::time_point start_;
  bool shown_ = false;
};

int Create(const Options& o) {
  fs::Error e;
  std::vector<std::uint8_t> original, modified, metadata;
  fs::FileId original_id, modified_id, metadata_id;
  if (!ReadWhole(o.original, original, original_id, e)) {
    return FileError(o.original, "cannot read the original", e);
  }
  if (!ReadWhole(o.modified, modified, modified_id, e)) {
    return FileError(o.modified, "cannot read the modified file", e);
  }
  if (o.metadata && !ReadWhole(*o.metadata, metadata, metadata_id, e)) {
    return FileError(*o.metadata, "cannot read the metadata", e);
  }

  // PATCH must not replace a file it is made from (under any name or link), nor an earlier
  // patch unless asked to.
  bool exists = false;
  fs::FileId patch_id;
  if (!fs::Lookup(o.patch, exists, patch_id, e)) return FileError(o.patch, "cannot write", e);
  struct Input {
    const char* role;
    const std::string* path;
    const fs::FileId* id;
  };
  const Input inputs[] = {{"the original", &o.original, &original_id},
                          {"the modified file", &o.modified, &modified_id},
                          {"the metadata file", o.metadata ? &*o.metadata : nullptr, &metadata_id}};
  for (const Input& input : inputs) {
    if (exists && input.path && patch_id == *input.id) {
      Err(Shown(o.patch) + ": PATCH is the same file as " + input.role + " " + Shown(*input.path) +
          "; a patch cannot replace a file it is made from");
      return kExitUsage;
    }
  }
  if (exists && !o.force) {
    Err(Shown(o.patch) + ": exists already; use --force to replace it");
    return kExitFileError;
  }

  const bool ips = *o.format == Format::kIps;
  std::vector<std::uint8_t> patch;
  std::string made;
  if (ips) {
    IpsCreated created;
    if (auto error = CreateIps(original, modified, created)) {
      Err(Shown(o.modified) + ": " + error->what + "; nothing was written");
      return kExitInvalidPatch;
    }
    patch = std::move(created.patch);
    made = "IPS patch of " + std::to_string(patch.size()) + " bytes, " +
           std::to_string(created.records) + (created.records == 1 ? " record" : " records");
  } else {
    BpsCreated created;
    ProgressLine line("making the BPS patch");
    Progress progress = [&line](double done) { line(done); };
    if (auto error = CreateBps(original, modified, metadata, created, progress)) {
      Err(Shown(o.modified) + ": " + *error + "; nothing was written");
      return kExitInvalidPatch;
    }
    patch = std::move(created.patch);
    made = "BPS patch of " + std::to_string(patch.size()) + " bytes, " +
           std::to_string(created.actions) + (created.actions == 1 ? " action" : " actions");
  }

  fs::OutputFile out;
  if (!out.Create(o.patch, o.modified, e)) return FileError(o.patch, "cannot create it", e);
  if (!out.Write(patch.data(), patch.size(), e)) return FileError(o.patch, "cannot write it", e);
  if (!out.Commit(e)) return FileError(o.patch, "cannot put it in place", e);

  if (original == modified) {
    Err("warning: " + Shown(o.original) + " and " + Shown(o.modified) +
        " are identical; the patch changes nothing");
  }
  fs::WriteStdout("Ips: created " + Shown(o.patch) + ": " + made + "; " + Shown(o.original) + " " +
                  std::to_string(original.size()) + " bytes, CRC32 " + CrcText(Crc32(0, original)) +
                  " -> " + Shown(o.modified) + " " + std::to_string(modified.size()) +
                  " bytes, CRC32 " + CrcText(Crc32(0, modified)));
  return kExitPatched;
}

}  // namespace

int RunCreate(const std::vector<std::string>& args) {
  Options o;
  if (auto status = ParseOptions(args, o)) return *status;
  try {
    return Create(o);
  } catch (const std::bad_alloc&) {
    Err(Shown(o.modified) + ": not enough memory to make the patch; nothing was written");
    return kExitFileError;
  }
}

}  // namespace patcher
