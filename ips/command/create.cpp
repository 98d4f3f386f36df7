#include "ips/command/create.h"

#include <chrono>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "ips/base/text.h"
#include "ips/command/command.h"
#include "ips/command/help.h"
#include "ips/command/report.h"
#include "ips/format/crc32.h"
#include "ips/fs/fs.h"
#include "ips/host/host.h"
#include "ips/make/bps.h"
#include "ips/make/ips.h"

namespace patcher {
namespace {

enum class Format { kIps, kBps };

struct Options {
  std::optional<Format> format;
  std::optional<std::string> metadata;
  bool force = false;
  std::string original, modified, patch;
};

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

Result<Options, ExitStatus> ParseOptions(const std::vector<std::string>& args) {
  Options o;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a.size() < 2 || a[0] != '-') break;
    if (a == "--help" || a == "-h") {
      host::WriteStdout(kCreateHelp);
      return Fail(kExitPatched);
    }
    if (a == "--ips" || a == "--bps") {
      const Format f = a == "--ips" ? Format::kIps : Format::kBps;
      if (o.format && *o.format != f)
        return Usage("--ips and --bps name different formats", kCreateUsage);
      o.format = f;
    } else if (a == "--force") {
      o.force = true;
    } else if (a == "--metadata") {
      if (i + 1 >= args.size()) return Usage("option --metadata needs a file name", kCreateUsage);
      if (o.metadata) return Usage("option --metadata given twice", kCreateUsage);
      o.metadata = args[++i];
      if (o.metadata->empty())
        return Usage("option --metadata was given an empty file name", kCreateUsage);
    } else {
      return Usage("unknown option \"" + Shown(a) +
                       "\" for --create (a path that begins with - goes after --)",
                   kCreateUsage);
    }
  }
  std::vector<std::string> paths(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  if (paths.size() != 3) {
    return Usage(
        "expected three paths, ORIGINAL, MODIFIED and PATCH, got " + std::to_string(paths.size()),
        kCreateUsage);
  }
  for (const std::string& p : paths) {
    if (p.empty()) return Usage("an empty path was given", kCreateUsage);
  }
  o.original = paths[0];
  o.modified = paths[1];
  o.patch = paths[2];
  if (!o.format) o.format = FormatOfName(o.patch);
  if (!o.format) {
    return Usage("cannot tell the format from \"" + Shown(o.patch) +
                     "\": name it .ips or .bps, or add --ips or --bps",
                 kCreateUsage);
  }
  if (o.metadata && *o.format == Format::kIps) {
    return Usage("--metadata is for BPS patches; IPS has no place for it", kCreateUsage);
  }
  return o;
}

// The whole file, read as it is now (also when it grew since its size was taken), into
// `data`; the file's identity.
Result<fs::FileId, fs::Error> ReadWhole(const std::string& path, std::vector<std::uint8_t>& data) {
  fs::InputFile in;
  if (auto opened = in.Open(path); !opened) return opened.failure();
  data.resize(static_cast<std::size_t>(in.Size()));
  std::size_t have = 0, got = 0;
  do {
    const auto read = in.Read(data.data() + have, data.size() - have);
    if (!read) return read.failure();
    got = *read;
    have += got;
  } while (got != 0 && have < data.size());
  data.resize(have);
  // More than its size said: read on in small steps, so that a file of the expected size
  // costs no second buffer.
  std::vector<std::uint8_t> more(std::size_t{1} << 16);
  do {
    const auto read = in.Read(more.data(), more.size());
    if (!read) return read.failure();
    got = *read;
    data.insert(data.end(), more.begin(), more.begin() + static_cast<std::ptrdiff_t>(got));
  } while (got != 0);
  return in.Id();
}

// Shows how far the work is once it has taken more than a second; clears the line at the end.
class ProgressLine {
 public:
  explicit ProgressLine(std::string what)
      : what_(std::move(what)), start_(std::chrono::steady_clock::now()) {}
  ~ProgressLine() {
    if (shown_) host::ShowProgress("");
  }
  void operator()(double done) {
    if (!shown_ && std::chrono::steady_clock::now() - start_ < std::chrono::seconds(1)) return;
    shown_ = true;
    host::ShowProgress("Ips: " + what_ + ": " + std::to_string(static_cast<int>(done * 100)) + "%");
  }

 private:
  std::string what_;
  std::chrono::steady_clock::time_point start_;
  bool shown_ = false;
};

Step Create(const Options& o) {
  std::vector<std::uint8_t> original, modified, metadata;
  const auto original_id = ReadWhole(o.original, original);
  if (!original_id) return FileError(o.original, "cannot read the original", original_id.error());
  const auto modified_id = ReadWhole(o.modified, modified);
  if (!modified_id) {
    return FileError(o.modified, "cannot read the modified file", modified_id.error());
  }
  fs::FileId metadata_id;
  if (o.metadata) {
    const auto id = ReadWhole(*o.metadata, metadata);
    if (!id) return FileError(*o.metadata, "cannot read the metadata", id.error());
    metadata_id = *id;
  }

  // PATCH must not replace a file it is made from (under any name or link), nor an earlier
  // patch unless asked to.
  const auto found = fs::Lookup(o.patch);
  if (!found) return FileError(o.patch, "cannot write", found.error());
  const bool exists = found->has_value();
  const fs::FileId patch_id = exists ? **found : fs::FileId{};
  struct Input {
    const char* role;
    const std::string* path;
    const fs::FileId* id;
  };
  const Input inputs[] = {{"the original", &o.original, &*original_id},
                          {"the modified file", &o.modified, &*modified_id},
                          {"the metadata file", o.metadata ? &*o.metadata : nullptr, &metadata_id}};
  for (const Input& input : inputs) {
    if (exists && input.path && patch_id == *input.id) {
      Err(Shown(o.patch) + ": PATCH is the same file as " + input.role + " " + Shown(*input.path) +
          "; a patch cannot replace a file it is made from");
      return Fail(kExitUsage);
    }
  }
  if (exists && !o.force) {
    Err(Shown(o.patch) + ": exists already; use --force to replace it");
    return Fail(kExitFileError);
  }

  const bool ips = *o.format == Format::kIps;
  std::vector<std::uint8_t> patch;
  std::string made;
  if (ips) {
    auto made_ips = CreateIps(original, modified);
    if (!made_ips) {
      Err(Shown(o.modified) + ": " + made_ips.error().what + "; nothing was written");
      return Fail(kExitInvalidPatch);
    }
    IpsCreated& created = *made_ips;
    patch = std::move(created.patch);
    made = "IPS patch of " + std::to_string(patch.size()) + " bytes, " +
           Plural(created.records, "record", "records");
  } else {
    ProgressLine line("making the BPS patch");
    Progress progress = [&line](double done) { line(done); };
    auto made_bps = CreateBps(original, modified, metadata, progress);
    if (!made_bps) {
      Err(Shown(o.modified) + ": " + made_bps.error() + "; nothing was written");
      return Fail(kExitInvalidPatch);
    }
    BpsCreated& created = *made_bps;
    patch = std::move(created.patch);
    made = "BPS patch of " + std::to_string(patch.size()) + " bytes, " +
           Plural(created.actions, "action", "actions");
  }

  fs::OutputFile out;
  if (auto s = out.Create(o.patch, o.modified); !s) {
    return FileError(o.patch, "cannot create it", s.error());
  }
  if (auto s = out.Write(patch.data(), patch.size()); !s) {
    return FileError(o.patch, "cannot write it", s.error());
  }
  if (auto s = out.Commit(); !s) return FileError(o.patch, "cannot put it in place", s.error());

  if (original == modified) {
    Warn(Shown(o.original) + " and " + Shown(o.modified) +
         " are identical; the patch changes nothing");
  }
  host::WriteStdout("Ips: created " + Shown(o.patch) + ": " + made + "; " + Shown(o.original) +
                    " " + std::to_string(original.size()) + " bytes, CRC32 " +
                    CrcText(Crc32(0, original)) + " -> " + Shown(o.modified) + " " +
                    std::to_string(modified.size()) + " bytes, CRC32 " +
                    CrcText(Crc32(0, modified)));
  return {};
}

}  // namespace

int RunCreate(const std::vector<std::string>& args) {
  auto options = ParseOptions(args);
  if (!options) return options.error();
  const Options& o = *options;
  try {
    const Step made = Create(o);
    return made ? kExitPatched : made.error();
  } catch (const std::bad_alloc&) {
    Err(Shown(o.modified) + ": not enough memory to make the patch; nothing was written");
    return kExitFileError;
  }
}

}  // namespace patcher
