#include "ips/command/create.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "ips/base/text.h"
#include "ips/command/command.h"
#include "ips/command/help.h"
#include "ips/command/report.h"
#include "ips/format/aps/make.h"
#include "ips/format/bps/make.h"
#include "ips/format/crc32.h"
#include "ips/format/ips/ebp.h"
#include "ips/format/ips/make.h"
#include "ips/format/ppf/make.h"
#include "ips/format/rup/make.h"
#include "ips/format/ups/make.h"
#include "ips/format/xdelta/make.h"
#include "ips/fs/fs.h"
#include "ips/host/host.h"
#include "ips/rom/layout.h"

namespace patcher {
namespace {

struct Options {
  const struct Maker* maker = nullptr;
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

// A patch made, and what the success line says of it: "IPS patch of 16 bytes, 1 record".
struct Made {
  std::vector<std::uint8_t> patch;
  std::string what;
};

Result<Made, ExitStatus> MakeIps(const Options& o, const Inputs& in);
Result<Made, ExitStatus> MakeEbp(const Options& o, const Inputs& in);
Result<Made, ExitStatus> MakeBps(const Options& o, const Inputs& in);
Result<Made, ExitStatus> MakeUps(const Options& o, const Inputs& in);
Result<Made, ExitStatus> MakeApsN64(const Options& o, const Inputs& in);
Result<Made, ExitStatus> MakeApsGba(const Options& o, const Inputs& in);
Result<Made, ExitStatus> MakeRup(const Options& o, const Inputs& in);
Step CreateXdelta(const Options& o);
Step CreatePpf(const Options& o);

// The formats Ips makes, one row each: chosen by an option, or else by PATCH's extension.
struct Maker {
  const char* name;           // in messages
  const char* option;         // chooses it whatever PATCH's extension
  const char* extensions[5];  // of PATCH, in lower case, that choose it (null-ended)
  // What --metadata is for in it, or null when it has no place for it.
  const char* metadata;
  // Makes the patch from both files read whole, or else
  Result<Made, ExitStatus> (*make)(const Options& o, const Inputs& in);
  // makes and writes it as the files are read, in bounded memory (xdelta, PPF).
  Step (*stream)(const Options& o) = nullptr;
  // Whether the patch checks the ROM it is applied to by size and checksum, so that a copier
  // header made into it would turn away the usual ROM without one.
  bool checks_rom = false;
};

constexpr Maker kMakers[] = {
    {"IPS", "--ips", {"ips"}, nullptr, MakeIps},
    {"EBP", "--ebp", {"ebp"}, "the JSON object after its end marker", MakeEbp},
    {"BPS", "--bps", {"bps"}, "its metadata", MakeBps, nullptr, true},
    {"UPS", "--ups", {"ups"}, nullptr, MakeUps, nullptr, true},
    // An .aps name does not say which kind: N64, the kind with a header to check.
    {"APS (N64)", "--aps-n64", {"aps"}, nullptr, MakeApsN64},
    {"APS (GBA)", "--aps-gba", {}, nullptr, MakeApsGba},
    {"RUP", "--rup", {"rup"}, "its text fields, as a JSON object", MakeRup},
    {"PPF", "--ppf", {"ppf"}, nullptr, nullptr, CreatePpf},
    {"xdelta",
     "--xdelta",
     {"xdelta", "vcdiff", "delta", "xdelta3"},
     nullptr,
     nullptr,
     CreateXdelta,
     true},
};

// "--ips, --bps or --xdelta", or with `last` "and".
std::string OptionList(const char* last) {
  std::string list;
  const std::size_t n = std::size(kMakers);
  for (std::size_t i = 0; i < n; ++i) {
    list += (i == 0 ? "" : i + 1 == n ? std::string(" ") + last + " " : ", ");
    list += kMakers[i].option;
  }
  return list;
}

// The format PATCH's name asks for, by its extension in any case.
const Maker* MakerOfName(const std::string& name) {
  const std::size_t dot = name.find_last_of('.');
  const std::size_t slash = name.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  for (const Maker& maker : kMakers) {
    for (const char* const* e = maker.extensions; *e; ++e) {
      if (ext == *e) return &maker;
    }
  }
  return nullptr;
}

const Maker* MakerOfOption(const std::string& option) {
  for (const Maker& maker : kMakers) {
    if (option == maker.option) return &maker;
  }
  return nullptr;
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
    if (const Maker* maker = MakerOfOption(a)) {
      if (o.maker && o.maker != maker) {
        return Usage(OptionList("and") + " name different formats: give one", kCreateUsage);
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
  if (!o.maker) o.maker = MakerOfName(o.patch);
  if (!o.maker) {
    std::string extensions;
    for (const Maker& maker : kMakers) {
      if (maker.extensions[0]) {
        extensions += std::string(extensions.empty() ? "." : ", .") + maker.extensions[0];
      }
    }
    return Usage("cannot tell the format from \"" + Shown(o.patch) + "\": name it " + extensions +
                     ", or add " + OptionList("or"),
                 kCreateUsage);
  }
  if (o.metadata && !o.maker->metadata) {
    std::string takers;
    for (const Maker& maker : kMakers) {
      if (maker.metadata) takers += std::string(takers.empty() ? "" : " and ") + maker.name;
    }
    return Usage(
        "--metadata is for " + takers + " patches; " + o.maker->name + " has no place for it",
        kCreateUsage);
  }
  if (o.keep_header && !o.maker->checks_rom) {
    return Usage(std::string("--keep-header is for BPS, UPS and xdelta patches; ") + o.maker->name +
                     " patches are made from the files as they are",
                 kCreateUsage);
  }
  if ((o.ppf_validate || o.ppf_undo) && o.maker->stream != CreatePpf) {
    return Usage(std::string(o.ppf_validate ? "--ppf-validate" : "--ppf-undo") +
                     " is for PPF patches; " + o.maker->name + " has no place for it",
                 kCreateUsage);
  }
  if (o.no_secondary && o.maker->stream != CreateXdelta) {
    return Usage(std::string("--no-secondary is for xdelta patches; ") + o.maker->name +
                     " has no secondary compression",
                 kCreateUsage);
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

// The IPS patch, with `tail` after its end marker, named `name` on the success line.
Result<Made, ExitStatus> MakeIpsWith(const Options& o, const Inputs& in, const char* name,
                                     const std::string& tail) {
  auto made = CreateIps(in.original, in.modified);
  if (!made) {
    Err(Shown(o.modified) + ": " + made.error().what + "; nothing was written");
    return Fail(kExitInvalidPatch);
  }
  made->patch.insert(made->patch.end(), tail.begin(), tail.end());
  const std::string what = std::string(name) + " patch of " + std::to_string(made->patch.size()) +
                           " bytes, " + Plural(made->records, "record", "records");
  return Made{std::move(made->patch), what};
}

Result<Made, ExitStatus> MakeIps(const Options& o, const Inputs& in) {
  return MakeIpsWith(o, in, "IPS", "");
}

// An IPS patch with the JSON object of --metadata after its end marker, where an IPS patch
// would keep a final size: a MODIFIED shorter than ORIGINAL cannot be made.
Result<Made, ExitStatus> MakeEbp(const Options& o, const Inputs& in) {
  if (!o.metadata) {
    return Usage("an EBP patch carries a JSON object: give it with --metadata FILE", kCreateUsage);
  }
  const auto text = ebp::MetadataText(std::string(in.metadata.begin(), in.metadata.end()));
  if (!text) {
    // The metadata's faults are the command line's, as for RUP's.
    Err(Shown(*o.metadata) + ": " + text.error() + "; nothing was written");
    return Fail(kExitUsage);
  }
  if (in.modified.size() < in.original.size()) {
    Err(Shown(o.modified) + ": is shorter than the original, and an EBP patch cannot cut a " +
        "file (its metadata takes the place of IPS's final size); make an IPS or BPS patch; " +
        "nothing was written");
    return Fail(kExitInvalidPatch);
  }
  return MakeIpsWith(o, in, "EBP", *text);
}

Result<Made, ExitStatus> MakeBps(const Options& o, const Inputs& in) {
  ProgressLine line("making the BPS patch");
  Progress progress = [&line](double done) { line(done); };
  auto made = CreateBps(in.original, in.modified, in.metadata, progress);
  if (!made) {
    Err(Shown(o.modified) + ": " + made.error() + "; nothing was written");
    return Fail(kExitInvalidPatch);
  }
  const std::string what = "BPS patch of " + std::to_string(made->patch.size()) + " bytes, " +
                           Plural(made->actions, "action", "actions");
  return Made{std::move(made->patch), what};
}

Result<Made, ExitStatus> MakeUps(const Options&, const Inputs& in) {
  UpsCreated made = CreateUps(in.original, in.modified);
  const std::string what = "UPS patch of " + std::to_string(made.patch.size()) + " bytes, " +
                           Plural(made.hunks, "hunk", "hunks");
  return Made{std::move(made.patch), what};
}

Result<Made, ExitStatus> MakeAps(const Options& o, const Inputs& in, bool gba) {
  auto made = gba ? CreateApsGba(in.original, in.modified) : CreateApsN64(in.original, in.modified);
  if (!made) {
    Err(Shown(o.modified) + ": " + made.error() + "; nothing was written");
    return Fail(kExitInvalidPatch);
  }
  std::string what =
      std::string(o.maker->name) + " patch of " + std::to_string(made->patch.size()) + " bytes, " +
      (gba ? Plural(made->records, "block", "blocks") : Plural(made->records, "record", "records"));
  if (!gba && made->checks_image && !made->description.empty()) {
    what += ", described as \"" + Shown(made->description) + "\"";
  }
  // Without an N64 header in ORIGINAL there is nothing to check a ROM against.
  if (!gba && !made->checks_image) {
    Warn(Shown(o.original) + " has no N64 header (its first bytes are neither Z64 nor V64): " +
         "the patch is a simple APS patch, which checks nothing of the ROM it is applied to");
  }
  return Made{std::move(made->patch), what};
}

Result<Made, ExitStatus> MakeApsN64(const Options& o, const Inputs& in) {
  return MakeAps(o, in, false);
}

Result<Made, ExitStatus> MakeApsGba(const Options& o, const Inputs& in) {
  return MakeAps(o, in, true);
}

Result<Made, ExitStatus> MakeRup(const Options& o, const Inputs& in) {
  auto made = CreateRup(in.original, in.modified, in.metadata);
  if (!made) {
    // The metadata's own faults are the command line's; the rest, the files'.
    const bool metadata = made.error().rfind("the metadata", 0) == 0;
    Err(Shown(o.metadata && metadata ? *o.metadata : o.modified) + ": " + made.error() +
        "; nothing was written");
    return Fail(metadata ? kExitUsage : kExitFileError);
  }
  const std::string what = "RUP patch of " + std::to_string(made->patch.size()) + " bytes, " +
                           Plural(made->records, "record", "records");
  return Made{std::move(made->patch), what};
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

// An xdelta patch, made as both files are read: bounded memory whatever their sizes.
Step CreateXdelta(const Options& o) {
  fs::InputFile original, modified;
  if (auto s = OpenInputs(o, original, modified); !s) return s;
  const auto headers = DecideCopierHeaders(o, original, modified);
  if (!headers) return headers.failure();
  const std::uint64_t skip = headers->left_out;
  if (skip != 0) {
    std::uint8_t header[512];
    const auto got = modified.Read(header, skip);
    if (!got || *got != skip) {
      return FileError(o.modified, "cannot read the modified file",
                       got ? fs::Error{fs::ErrorCode::kOther, "it became shorter while it was read"}
                           : got.error());
    }
  }

  // The original's CRC32 for the report, in a pass of its own: the encoder reads it in
  // blocks as it needs them. The modified file's is taken as the encoder reads it.
  std::uint32_t original_crc = 0, modified_crc = 0;
  std::uint64_t modified_size = 0;
  std::vector<std::uint8_t> chunk(std::size_t{1} << 20);
  for (std::uint64_t pos = skip; pos < original.Size();) {
    const auto got = original.ReadAt(pos, chunk.data(), chunk.size());
    if (!got) return FileError(o.original, "cannot read the original", got.error());
    if (*got == 0) break;
    original_crc = Crc32(original_crc, Bytes(chunk.data(), *got));
    pos += *got;
  }

  fs::OutputFile out;
  if (auto s = out.Create(o.patch, o.modified); !s) {
    return FileError(o.patch, "cannot create it", s.error());
  }
  // A file error is reported where it happens; the encoder is only told to stop.
  std::optional<ExitStatus> failed;
  xdelta::EncodeStreams streams;
  streams.source_size = original.Size() - skip;
  streams.read_source = [&](std::uint64_t offset, std::uint8_t* buffer,
                            std::size_t n) -> Status<std::string> {
    const auto got = original.ReadAt(skip + offset, buffer, n);
    if (got && *got == n) return {};
    failed = FileError(o.original, "cannot read the original",
                       got ? fs::Error{fs::ErrorCode::kOther, "it became shorter while it was read"}
                           : got.error())
                 .error;
    return Fail(std::string());
  };
  ProgressLine line("making the xdelta patch");
  streams.read_target = [&](std::uint8_t* buffer,
                            std::size_t n) -> Result<std::size_t, std::string> {
    if (modified.Size() > 0) {
      line(static_cast<double>(modified_size) / static_cast<double>(modified.Size()));
    }
    const auto got = modified.Read(buffer, n);
    if (!got) {
      failed = FileError(o.modified, "cannot read the modified file", got.error()).error;
      return Fail(std::string());
    }
    modified_crc = Crc32(modified_crc, Bytes(buffer, *got));
    modified_size += *got;
    return *got;
  };
  streams.write_patch = [&](Bytes bytes) -> Status<std::string> {
    if (auto s = out.Write(bytes.data(), bytes.size()); !s) {
      failed = FileError(o.patch, "cannot write it", s.error()).error;
      return Fail(std::string());
    }
    return {};
  };
  const auto made = xdelta::Encode(streams, {BaseName(o.original), BaseName(o.modified)},
                                   {.secondary = !o.no_secondary});
  if (failed) return Fail(*failed);
  if (!made) {
    Err(Shown(o.modified) + ": cannot make the xdelta patch: " + made.error() +
        "; nothing was written");
    return Fail(kExitFileError);
  }
  if (auto s = out.Commit(); !s) return FileError(o.patch, "cannot put it in place", s.error());
  if (original.Size() - skip == modified_size && original_crc == modified_crc) {
    Warn(Shown(o.original) + " and " + Shown(o.modified) +
         " have the same size and CRC32; the patch changes nothing");
  }
  host::WriteStdout(
      "Ips: created " + Shown(o.patch) + ": xdelta patch of " + std::to_string(made->patch_size) +
      " bytes, " + Plural(made->windows, "window", "windows") +
      (o.no_secondary ? ", no secondary compression" : "") + "; " + Shown(o.original) + " " +
      std::to_string(original.Size() - skip) + " bytes, CRC32 " + CrcText(original_crc) + " -> " +
      Shown(o.modified) + " " + std::to_string(modified_size) + " bytes, CRC32 " +
      CrcText(modified_crc) + headers->note);
  return {};
}

// A PPF 3.0 patch, made as both files are read a chunk at a time and written as it is made:
// bounded memory whatever the images' sizes. PPF cannot say that a file's size changes, so
// only files of one size are taken.
Step CreatePpf(const Options& o) {
  fs::InputFile original, modified;
  if (auto s = OpenInputs(o, original, modified); !s) return s;
  const std::uint64_t size = original.Size();
  if (modified.Size() != size) {
    Err(Shown(o.modified) + ": has " + std::to_string(modified.Size()) + " bytes and " +
        Shown(o.original) + " " + std::to_string(size) +
        ": a PPF patch cannot change a file's size (make a BPS or xdelta patch); nothing was "
        "written");
    return Fail(kExitInvalidPatch);
  }
  if (o.ppf_validate && size < kPpfBlockAt + kPpfBlockSize) {
    return Usage(Shown(o.original) + " has " + std::to_string(size) +
                     " bytes, too few for --ppf-validate: the validation block is the 1024 " +
                     "bytes at offset 0x9320, so the original needs at least " +
                     std::to_string(kPpfBlockAt + kPpfBlockSize) + " bytes",
                 kCreateUsage);
  }
  const auto read = [](const std::string& name, const char* doing, fs::InputFile& file,
                       std::uint64_t at, std::uint8_t* into, std::size_t n) -> Step {
    const auto got = file.ReadAt(at, into, n);
    if (!got) return FileError(name, doing, got.error());
    if (*got != n) {
      return FileError(name, doing, {fs::ErrorCode::kOther, "it became shorter while it was read"});
    }
    return {};
  };
  std::vector<std::uint8_t> block(o.ppf_validate ? kPpfBlockSize : 0);
  if (auto s = read(o.original, "cannot read the original", original, kPpfBlockAt, block.data(),
                    block.size());
      !s) {
    return s;
  }
  fs::OutputFile out;
  if (auto s = out.Create(o.patch, o.modified); !s) {
    return FileError(o.patch, "cannot create it", s.error());
  }
  std::vector<std::uint8_t> patch = PpfHeader(block, o.ppf_undo);
  std::uint64_t patch_size = 0, records = 0;
  std::uint32_t original_crc = 0, modified_crc = 0;
  bool same = true;
  const std::size_t chunk = std::size_t{1} << 20;
  std::vector<std::uint8_t> a(chunk), b(chunk);
  ProgressLine line("making the PPF patch");
  for (std::uint64_t pos = 0; pos < size;) {
    line(static_cast<double>(pos) / static_cast<double>(size));
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, size - pos));
    if (auto s = read(o.original, "cannot read the original", original, pos, a.data(), n); !s) {
      return s;
    }
    if (auto s = read(o.modified, "cannot read the modified file", modified, pos, b.data(), n);
        !s) {
      return s;
    }
    const Bytes before(a.data(), n), after(b.data(), n);
    original_crc = Crc32(original_crc, before);
    modified_crc = Crc32(modified_crc, after);
    records += AppendPpfRecords(pos, before, after, o.ppf_undo, patch);
    same = same && std::equal(before.begin(), before.end(), after.begin());
    pos += n;
    if (patch.size() >= chunk || pos == size) {
      if (auto s = out.Write(patch.data(), patch.size()); !s) {
        return FileError(o.patch, "cannot write it", s.error());
      }
      patch_size += patch.size();
      patch.clear();
    }
  }
  if (!patch.empty()) {  // an empty file: the header alone
    if (auto s = out.Write(patch.data(), patch.size()); !s) {
      return FileError(o.patch, "cannot write it", s.error());
    }
    patch_size += patch.size();
  }
  if (auto s = out.Commit(); !s) return FileError(o.patch, "cannot put it in place", s.error());
  if (same) {
    Warn(Shown(o.original) + " and " + Shown(o.modified) +
         " are identical; the patch changes nothing");
  }
  std::string with;
  if (o.ppf_validate) with += ", validation block";
  if (o.ppf_undo) with += ", undo data";
  host::WriteStdout("Ips: created " + Shown(o.patch) + ": PPF 3.0 patch of " +
                    std::to_string(patch_size) + " bytes, " + Plural(records, "record", "records") +
                    with + "; " + Shown(o.original) + " " + std::to_string(size) +
                    " bytes, CRC32 " + CrcText(original_crc) + " -> " + Shown(o.modified) + " " +
                    std::to_string(size) + " bytes, CRC32 " + CrcText(modified_crc));
  return {};
}

Step Create(const Options& o) {
  if (o.maker->stream) return o.maker->stream(o);
  auto in = ReadInputs(o);
  if (!in) return in.failure();
  if (auto s = CheckPatchPath(o, *in); !s) return s;
  const CopierHeaders headers = DecideCopierHeaders(o, in->original, in->modified);
  in->original.erase(in->original.begin(), in->original.begin() + headers.left_out);
  in->modified.erase(in->modified.begin(), in->modified.begin() + headers.left_out);
  auto made = o.maker->make(o, *in);
  if (!made) return made.failure();
  if (auto s = WritePatch(o, made->patch); !s) return s;
  if (in->original == in->modified) {
    Warn(Shown(o.original) + " and " + Shown(o.modified) +
         " are identical; the patch changes nothing");
  }
  host::WriteStdout("Ips: created " + Shown(o.patch) + ": " + made->what + "; " +
                    Shown(o.original) + " " + std::to_string(in->original.size()) +
                    " bytes, CRC32 " + CrcText(Crc32(0, in->original)) + " -> " +
                    Shown(o.modified) + " " + std::to_string(in->modified.size()) +
                    " bytes, CRC32 " + CrcText(Crc32(0, in->modified)) + headers.note);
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
