#include "ips/command/create.h"

#include <algorithm>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ips/base/text.h"
#include "ips/command/command.h"
#include "ips/command/help.h"
#include "ips/command/reference.h"
#include "ips/command/report.h"
#include "ips/engine/make.h"
#include "ips/format/crc32.h"
#include "ips/format/registry.h"
#include "ips/fs/fs.h"
#include "ips/host/host.h"
#include "ips/rom/layout.h"

namespace patcher {
namespace {

struct Options {
  const MakerEntry* maker = nullptr;
  std::optional<std::string> metadata;
  bool force = false;
  bool ppf_validate = false, ppf_undo = false;
  bool keep_header = false;   // --keep-header: an SNES copier header stays in a checked patch
  bool no_secondary = false;  // xdelta without LZMA secondary compression
  std::string original, modified, patch;
};

// The three files a patch is made from, read whole, and which files they are.
struct Inputs {
  std::vector<std::uint8_t> original, modified, metadata;
  fs::FileId original_id, modified_id, metadata_id;
};

// "--ips, --bps or --xdelta", or with `last` "and".
std::string OptionList(const char* last) {
  std::string list;
  const std::span<const MakerEntry> makers = Makers();
  const std::size_t n = makers.size();
  for (std::size_t i = 0; i < n; ++i) {
    list += (i == 0 ? "" : i + 1 == n ? std::string(" ") + last + " " : ", ");
    list += makers[i].option;
  }
  return list;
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
    // Only the options the help and the manual tell of (reference.h).
    const OptionDoc* option = FindOption(CreateOptionDocs(), a);
    if (!option) {
      return Usage("unknown option \"" + Shown(a) +
                       "\" for --create (a path that begins with - goes after --)",
                   CreateUsage());
    }
    if (option->name == "--help") {
      host::WriteStdout(CreateHelp());
      return Fail(kExitPatched);
    }
    if (const MakerEntry* maker = MakerOfOption(a)) {
      if (o.maker && o.maker != maker) {
        return Usage(OptionList("and") + " name different formats: give one", CreateUsage());
      }
      o.maker = maker;
    } else if (a == "--ppf-validate") {
      o.ppf_validate = true;
    } else if (a == "--ppf-undo") {
      o.ppf_undo = true;
    } else if (a == "--no-secondary") {
      o.no_secondary = true;
    } else if (a == "--force") {
      o.force = true;
    } else if (a == "--keep-header") {
      o.keep_header = true;
    } else if (a == "--metadata") {
      if (i + 1 >= args.size()) return Usage("option --metadata needs a file name", CreateUsage());
      if (o.metadata) return Usage("option --metadata given twice", CreateUsage());
      o.metadata = args[++i];
      if (o.metadata->empty())
        return Usage("option --metadata was given an empty file name", CreateUsage());
    } else {
      // An option of the help that no branch above takes.
      return Usage("unknown option \"" + Shown(a) + "\" for --create", CreateUsage());
    }
  }
  std::vector<std::string> paths(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  if (paths.size() != 3) {
    return Usage(
        "expected three paths, ORIGINAL, MODIFIED and PATCH, got " + std::to_string(paths.size()),
        CreateUsage());
  }
  for (const std::string& p : paths) {
    if (p.empty()) return Usage("an empty path was given", CreateUsage());
  }
  o.original = paths[0];
  o.modified = paths[1];
  o.patch = paths[2];
  if (!o.maker) o.maker = MakerOfName(o.patch);
  if (!o.maker) {
    std::string extensions;
    for (const MakerEntry& maker : Makers()) {
      if (maker.extensions[0]) {
        extensions += std::string(extensions.empty() ? "." : ", .") + maker.extensions[0];
      }
    }
    return Usage("cannot tell the format from \"" + Shown(o.patch) + "\": name it " + extensions +
                     ", or add " + OptionList("or"),
                 CreateUsage());
  }
  if (o.metadata && !o.maker->metadata) {
    std::string takers;
    for (const MakerEntry& maker : Makers()) {
      if (maker.metadata) takers += std::string(takers.empty() ? "" : " and ") + maker.name;
    }
    return Usage(
        "--metadata is for " + takers + " patches; " + o.maker->name + " has no place for it",
        CreateUsage());
  }
  if (o.keep_header && !o.maker->checks_rom) {
    const std::string list = MakerNames([](const MakerEntry& m) { return m.checks_rom; });
    return Usage("--keep-header is for " + list + " patches; " + o.maker->name +
                     " patches are made from the files as they are",
                 CreateUsage());
  }
  if ((o.ppf_validate || o.ppf_undo) && o.maker->format != Format::kPpf) {
    return Usage(std::string(o.ppf_validate ? "--ppf-validate" : "--ppf-undo") +
                     " is for PPF patches; " + o.maker->name + " has no place for it",
                 CreateUsage());
  }
  if (o.no_secondary && o.maker->format != Format::kXdelta) {
    return Usage(std::string("--no-secondary is for xdelta patches; ") + o.maker->name +
                     " has no secondary compression",
                 CreateUsage());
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

Result<Inputs, ExitStatus> ReadInputs(const Options& o) {
  Inputs in;
  const auto original_id = ReadWhole(o.original, in.original);
  if (!original_id) return FileError(o.original, "cannot read the original", original_id.error());
  in.original_id = *original_id;
  const auto modified_id = ReadWhole(o.modified, in.modified);
  if (!modified_id) {
    return FileError(o.modified, "cannot read the modified file", modified_id.error());
  }
  in.modified_id = *modified_id;
  if (o.metadata) {
    const auto id = ReadWhole(*o.metadata, in.metadata);
    if (!id) return FileError(*o.metadata, "cannot read the metadata", id.error());
    in.metadata_id = *id;
  }
  return in;
}

// PATCH must not replace a file it is made from (under any name or link), nor an earlier
// patch unless asked to.
Step CheckPatchPath(const Options& o, const Inputs& in) {
  const auto found = fs::Lookup(o.patch);
  if (!found) return FileError(o.patch, "cannot write", found.error());
  if (!found->has_value()) return {};
  const fs::FileId patch_id = **found;
  struct Input {
    const char* role;
    const std::string* path;
    const fs::FileId& id;
  };
  const Input inputs[] = {
      {"the original", &o.original, in.original_id},
      {"the modified file", &o.modified, in.modified_id},
      {"the metadata file", o.metadata ? &*o.metadata : nullptr, in.metadata_id}};
  for (const Input& input : inputs) {
    if (input.path && patch_id == input.id) {
      Err(Shown(o.patch) + ": PATCH is the same file as " + input.role + " " + Shown(*input.path) +
          "; a patch cannot replace a file it is made from");
      return Fail(kExitUsage);
    }
  }
  if (!o.force) {
    Err(Shown(o.patch) + ": exists already; use --force to replace it");
    return Fail(kExitFileError);
  }
  return {};
}

// The patch written beside PATCH and renamed into place, like every result Ips writes.
Step WritePatch(const Options& o, const std::vector<std::uint8_t>& patch) {
  fs::OutputFile out;
  if (auto s = out.Create(o.patch, o.modified); !s) {
    return FileError(o.patch, "cannot create it", s.error());
  }
  if (auto s = out.Write(patch.data(), patch.size()); !s) {
    return FileError(o.patch, "cannot write it", s.error());
  }
  if (auto s = out.Commit(); !s) return FileError(o.patch, "cannot put it in place", s.error());
  return {};
}

// The last part of a path: what the xdelta header records of each file.
std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Both files opened to be read as the patch is made, and PATCH checked against them.
Step OpenInputs(const Options& o, fs::InputFile& original, fs::InputFile& modified) {
  if (auto s = original.Open(o.original); !s) {
    return FileError(o.original, "cannot read the original", s.error());
  }
  if (auto s = modified.Open(o.modified); !s) {
    return FileError(o.modified, "cannot read the modified file", s.error());
  }
  Inputs ids;
  ids.original_id = original.Id();
  ids.modified_id = modified.Id();
  return CheckPatchPath(o, ids);
}

// A patch that checks the ROM is made for the SNES ROM as most people have it, without a copier
// header: when both files are SNES images behind the same copier header, it is left out of
// both (ROMs with one still take the patch: Ips keeps their header in place). Headers that
// differ are kept, since the patch must then carry the change.
struct CopierHeaders {
  std::size_t left_out = 0;  // bytes left out of the front of both files
  std::string note;          // for the success line
};

CopierHeaders DecideCopierHeaders(const Options& o, Bytes original, Bytes modified) {
  if (!o.maker->checks_rom) return {};
  const auto a = rom::IdentifySnes(original), b = rom::IdentifySnes(modified);
  if (!a || !b || a->copier == 0 || b->copier == 0) return {};
  if (!std::equal(original.begin(), original.begin() + 512, modified.begin())) {
    Warn(Shown(o.original) + " and " + Shown(o.modified) + " have 512-byte copier headers " +
         "that differ, so the patch keeps them: it applies only to a ROM with the same header");
    return {};
  }
  if (o.keep_header) return {0, "; both files' 512-byte copier header kept in it (--keep-header)"};
  return {512,
          "; made from both files without their identical 512-byte copier header, for the ROM "
          "most people have (--keep-header keeps it)"};
}

// DecideCopierHeaders for two files read as the patch is made: only files of an SNES
// cartridge's size are read for it.
Result<CopierHeaders, ExitStatus> DecideCopierHeaders(const Options& o, fs::InputFile& original,
                                                      fs::InputFile& modified) {
  if (!o.maker->checks_rom || original.Size() > rom::kLargestSnesImage ||
      modified.Size() > rom::kLargestSnesImage) {
    return CopierHeaders{};
  }
  std::vector<std::uint8_t> a(static_cast<std::size_t>(original.Size()));
  std::vector<std::uint8_t> b(static_cast<std::size_t>(modified.Size()));
  const auto got_a = original.ReadAt(0, a.data(), a.size());
  if (!got_a) return FileError(o.original, "cannot read the original", got_a.error());
  const auto got_b = modified.ReadAt(0, b.data(), b.size());
  if (!got_b) return FileError(o.modified, "cannot read the modified file", got_b.error());
  a.resize(*got_a);
  b.resize(*got_b);
  // The encoder reads the modified file in order, from where this leaves it.
  if (auto r = modified.Rewind(); !r) {
    return FileError(o.modified, "cannot read the modified file", r.error());
  }
  return DecideCopierHeaders(o, a, b);
}

// The names a maker's lines give the files, as the user gave them.
Names NamesOf(const Options& o) {
  Names names;
  names.original = o.original;
  names.modified = o.modified;
  names.patch = o.patch;
  if (o.metadata) names.metadata = *o.metadata;
  return names;
}

// A maker's problem on standard error; its exit status. A problem of the command line is
// followed by how the command is used, except one in the metadata file's contents, which its
// line says all of.
Failure<ExitStatus> Refuse(const Problem& problem, const Names& names) {
  if (problem.trouble == Trouble::kUsage && problem.line.about != Role::kMetadata) {
    return Usage(TextOf(problem.line, names), CreateUsage());
  }
  return Said(problem, names);
}

// The maker's verb, run while a progress line shows how far it is: the line is cleared
// before anything more is said.
template <typename Verb>
Result<Made, Problem> RunMaker(const Options& o, const Verb& verb) {
  ProgressLine line(std::string("making the ") + o.maker->name + " patch");
  MakeRequest request;
  request.ppf_validate = o.ppf_validate;
  request.ppf_undo = o.ppf_undo;
  request.no_secondary = o.no_secondary;
  request.original_name = BaseName(o.original);
  request.modified_name = BaseName(o.modified);
  request.progress = [&line](double done) { line(done); };
  return verb(request);
}

// "Ips: created PATCH: WHAT; ORIGINAL 4 bytes, CRC32 ... -> MODIFIED 5 bytes, CRC32 ...".
void SayCreated(const Options& o, const Made& made, const std::string& note) {
  host::WriteStdout("Ips: created " + Shown(o.patch) + ": " + made.what + "; " + Shown(o.original) +
                    " " + std::to_string(made.original.size) + " bytes, CRC32 " +
                    CrcText(made.original.crc) + " -> " + Shown(o.modified) + " " +
                    std::to_string(made.modified.size) + " bytes, CRC32 " +
                    CrcText(made.modified.crc) + note);
}

// A patch made as both files are read and written as it is made (xdelta, PPF): bounded
// memory whatever their sizes.
Step CreateStreamed(const Options& o, const Names& names) {
  fs::InputFile original, modified;
  if (auto s = OpenInputs(o, original, modified); !s) return s;
  const auto headers = DecideCopierHeaders(o, original, modified);
  if (!headers) return headers.failure();
  fs::OutputFile out;
  if (auto s = out.Create(o.patch, o.modified); !s) {
    return FileError(o.patch, "cannot create it", s.error());
  }
  MakeFiles files{original, modified, headers->left_out, out};
  const auto made =
      RunMaker(o, [&](const MakeRequest& request) { return o.maker->stream(request, files); });
  if (!made) return Refuse(made.error(), names);
  if (auto s = out.Commit(); !s) return FileError(o.patch, "cannot put it in place", s.error());
  Warn(made->warnings, names);
  SayCreated(o, *made, headers->note);
  return {};
}

Step Create(const Options& o) {
  const Names names = NamesOf(o);
  if (o.maker->stream) return CreateStreamed(o, names);
  auto in = ReadInputs(o);
  if (!in) return in.failure();
  if (auto s = CheckPatchPath(o, *in); !s) return s;
  const CopierHeaders headers = DecideCopierHeaders(o, in->original, in->modified);
  in->original.erase(in->original.begin(), in->original.begin() + headers.left_out);
  in->modified.erase(in->modified.begin(), in->modified.begin() + headers.left_out);
  MakeInputs inputs{in->original, in->modified, std::nullopt};
  if (o.metadata) inputs.metadata = Bytes(in->metadata);
  auto made =
      RunMaker(o, [&](const MakeRequest& request) { return o.maker->make(request, inputs); });
  if (!made) return Refuse(made.error(), names);
  Warn(made->warnings, names);
  if (auto s = WritePatch(o, made->patch); !s) return s;
  if (in->original == in->modified) {
    Warn(Shown(o.original) + " and " + Shown(o.modified) +
         " are identical; the patch changes nothing");
  }
  made->original = {in->original.size(), Crc32(0, in->original)};
  made->modified = {in->modified.size(), Crc32(0, in->modified)};
  SayCreated(o, *made, headers.note);
  return {};
}

}  // namespace

int RunCreate(const std::vector<std::string>& args) {
  auto options = ParseOptions(args);
  if (!options) return options.error();
  const Options& o = *options;
  int status = kExitPatched;
  try {
    const Step made = Create(o);
    if (!made) status = made.error();
  } catch (const std::bad_alloc&) {
    Err(Shown(o.modified) + ": not enough memory to make the patch; nothing was written");
    status = kExitFileError;
  }
  WarnLeftBehind();
  return status;
}

}  // namespace patcher
