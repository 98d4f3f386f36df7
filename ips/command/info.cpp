#include "ips/command/info.h"

#include <algorithm>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ips/base/text.h"
#include "ips/command/command.h"
#include "ips/command/help.h"
#include "ips/command/options.h"
#include "ips/command/reference.h"
#include "ips/command/report.h"
#include "ips/digest/digest.h"
#include "ips/engine/build.h"
#include "ips/format/crc32.h"
#include "ips/format/registry.h"
#include "ips/fs/fs.h"
#include "ips/host/host.h"
#include "ips/rom/rom.h"
#include "rom_checks.h"
#include "text/utf.h"

namespace patcher {
namespace {

// --info reads a patch whole, also one the apply run streams: the windows of an xdelta patch
// are walked in memory. The apply run's own limit for the others.
constexpr std::uint64_t kMaxInfoSize = std::uint64_t{256} << 20;

struct InfoOptions {
  bool json = false;
  std::vector<std::string> dats;  // --dat FILE, beside the user's DAT folder
  std::string path;
};

Result<InfoOptions, ExitStatus> ParseInfoOptions(const std::vector<std::string>& args) {
  InfoOptions o;
  std::vector<std::string> paths;
  bool options_end = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool option = !options_end && a.size() >= 2 && a[0] == '-';
    if (!paths.empty() && option && a != "--") {
      return Usage("option \"" + Shown(a) + "\" comes after PATCH; options go before it",
                   InfoUsage());
    }
    if (!options_end && a == "--") {
      options_end = true;
    } else if (option) {
      // Only the options the help and the manual tell of (reference.h).
      const OptionDoc* known = FindOption(InfoOptionDocs(), a);
      if (!known) {
        return Usage("unknown option \"" + Shown(a) +
                         "\" for --info (a path that begins with - goes after --)",
                     InfoUsage());
      }
      if (a == "--json") {
        o.json = true;
      } else if (a == "--dat") {
        if (i + 1 >= args.size() || args[i + 1].empty()) {
          return Usage("option --dat needs a file name", InfoUsage());
        }
        o.dats.push_back(args[++i]);
      } else if (known->name == "--help") {
        host::WriteStdout(InfoHelp());
        return Fail(kExitPatched);
      } else {
        // An option of the help that no branch above takes.
        return Usage("unknown option \"" + Shown(a) + "\" for --info", InfoUsage());
      }
    } else {
      paths.push_back(a);
    }
  }
  if (paths.size() != 1) {
    return Usage("expected one path, PATCH, got " + std::to_string(paths.size()), InfoUsage());
  }
  if (paths[0].empty()) return Usage("an empty path was given", InfoUsage());
  o.path = paths[0];
  return o;
}

// The whole file, its first bytes already read, up to its end also when it grew since its
// size was taken.
Result<std::vector<std::uint8_t>, ExitStatus> ReadPatchFile(const InfoOptions& o,
                                                            fs::InputFile& file, Bytes first,
                                                            const FormatEntry& entry) {
  const auto too_large = [&] {
    // The apply run refuses such a file as no patch; a streamed one it would apply.
    Err(Shown(o.path) + ": " + std::to_string(file.Size() >> 20) + " MiB is " +
        (entry.streamed ? "more than --info reads (at most 256 MiB); the apply run reads it"
                        : "far too large for a patch (at most 256 MiB); is it the right file?"));
    return Fail(entry.streamed ? kExitFileError : kExitInvalidPatch);
  };
  if (file.Size() > kMaxInfoSize) return too_large();
  std::vector<std::uint8_t> bytes(std::max<std::size_t>(file.Size(), first.size()) + 4096);
  std::copy(first.begin(), first.end(), bytes.begin());
  std::size_t have = first.size();
  for (;;) {
    if (have == bytes.size()) {
      if (have > kMaxInfoSize) return too_large();
      bytes.resize(std::min<std::size_t>(2 * bytes.size(), kMaxInfoSize + 4096));
    }
    const std::size_t want = bytes.size() - have;
    const auto got = file.Read(bytes.data() + have, want);
    if (!got) return FileError(o.path, "cannot read the patch", got.error());
    have += *got;
    if (*got < want) break;
  }
  bytes.resize(have);
  return bytes;
}

std::string Hex0x(std::uint64_t v) { return "0x" + Hex(v, 1); }

std::string Md5Text(const std::array<std::uint8_t, 16>& md5) { return digest::Hex(md5); }

// Appended rather than joined: GCC 12 warns of a string literal joined to a temporary.
std::string Quote(const std::string& text) {
  std::string quoted = "\"";
  quoted += Shown(text);
  quoted += '"';
  return quoted;
}

std::string FactsText(const FileFacts& f) {
  std::string s;
  const auto add = [&](const std::string& part) { s += (s.empty() ? "" : ", ") + part; };
  if (f.size) add(Plural(*f.size, "byte", "bytes"));
  if (f.crc32) add("CRC32 " + CrcText(*f.crc32));
  if (f.md5) add("MD5 " + Md5Text(*f.md5));
  return s;
}

// JSON text must be UTF-8; a patch's text need not be.
std::string Utf8(const std::string& text) {
  return romwright::EncodeUtf8(romwright::DecodeUtf8Lossy<char16_t>(text));
}

nlohmann::ordered_json FactsJson(const FileFacts& f) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (f.size) j["size"] = *f.size;
  if (f.crc32) j["crc32"] = CrcText(*f.crc32);
  if (f.md5) j["md5"] = Md5Text(*f.md5);
  return j;
}

// Whether the patch compares anything of the ROM it is given with what it was made from: a
// size, a checksum or bytes. An xdelta patch does through the Adler-32s of what it builds
// from the ROM.
bool ChecksRom(const PatchInfo& info) {
  return !info.source.empty() || info.block_crc16s || info.n64_header || info.validation ||
         info.adler32_windows.value_or(0) > 0 || !info.rom.empty() || !info.files.empty();
}

}  // namespace

DatLookup LookUpInDats(const std::vector<std::string>& dats,
                       const std::function<std::string(const dat::DatIndex&)>& names_in) {
  const auto index = LoadDatabases(dats);
  if (!index) {
    // As the apply run does: the description goes on without names.
    Warn(index.error() + "; ROMs not looked up");
    return {"not looked up: a DAT file could not be read", std::nullopt};
  }
  if (index->empty()) {
    return {"no DAT files (give --dat FILE, or put them in " + Shown(DatFolder()) + ")",
            std::nullopt};
  }
  std::string names = names_in(*index);
  return {names.empty() ? "not in the DATs" : names, std::move(names)};
}

std::string PatchInfoText(const PatchInfo& info, const std::optional<DatLookup>& wants) {
  std::vector<std::string> lines;
  const auto line = [&](const std::string& key, const std::string& value) {
    lines.push_back(key + ": " + value);
  };
  line("format", info.name + (info.variant.empty() ? "" : " " + info.variant));
  // A patch that ends with the CRC32 of all its bytes before it has the same CRC32 as a whole
  // file as every other of its format: that one says nothing, the one it carries does.
  line("patch", Plural(info.patch_size, "byte", "bytes") + ", CRC32 " +
                    (info.own_crc32 ? CrcText(*info.own_crc32) +
                                          " (of all but its last 4 bytes, which hold it; the "
                                          "whole file's, " +
                                          CrcText(info.patch_crc32) + ", is the same for every " +
                                          info.name + " patch)"
                                    : CrcText(info.patch_crc32)));
  if (!info.source.empty()) line("source", FactsText(info.source));
  if (wants) line("wants", wants->text);
  if (!info.target.empty()) line("target", FactsText(info.target));
  line(info.record_kind, std::to_string(info.records));
  // A RUP patch of several files touches each differently: its file lines say how much.
  if (info.touches) {
    line("touches", "bytes " + Hex0x(info.touches->first) + "-" + Hex0x(info.touches->last));
  } else if (info.files.size() <= 1) {
    line("touches", "nothing");
  }
  // BPS's one free text is its metadata; the other formats name their fields.
  for (const auto& [key, text] : info.metadata) line(key == "text" ? "metadata" : key, Quote(text));
  if (!info.rom.empty()) line("for", info.rom);
  if (info.block_crc16s) {
    line("checks", "a CRC-16 of each of " + Plural(*info.block_crc16s, "block", "blocks") +
                       " of 64 KiB, before and after");
  }
  if (const auto& h = info.n64_header) {
    std::string crc;
    for (const std::uint8_t b : h->crc) crc += Hex(b, 2);
    line("checks", "the N64 header: cartridge id " + Quote(h->cart_id) + ", country " +
                       Quote(h->country) + ", CRC " + crc +
                       (h->v64 ? " (V64 image)" : " (Z64 image)"));
  }
  if (const auto& v = info.validation) {
    line("checks", "a validation block of " + std::to_string(v->size) + " bytes at " +
                       Hex0x(v->offset) + (v->gi ? " (GI image)" : " (BIN image)"));
  }
  if (info.format == Format::kPpf) line("undo data", info.undo ? "yes" : "no");
  if (info.adler32_windows) {
    line("checks", "an Adler-32 of " + std::to_string(*info.adler32_windows) + " of " +
                       Plural(info.records, "window", "windows"));
  }
  // Any ROM passes such a patch: a wrong one gives a wrong result without a word.
  if (!ChecksRom(info)) line("checks", "nothing about the ROM");
  for (std::size_t i = 0; i < info.files.size(); ++i) {
    const RupFile& f = info.files[i];
    line("file " + std::to_string(i + 1), (f.name.empty() ? "" : Quote(f.name) + ", ") +
                                              f.rom_type + "; source " + FactsText(f.source) +
                                              "; target " + FactsText(f.target) + "; " +
                                              Plural(f.records, "record", "records"));
  }
  std::string text;
  for (const std::string& l : lines) text += (text.empty() ? "" : "\n") + l;
  return text;
}

nlohmann::ordered_json PatchInfoJson(const PatchInfo& info, const std::optional<DatLookup>& wants) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["format"] = info.name;
  if (!info.variant.empty()) j["variant"] = info.variant;
  j["patch"] = {{"size", info.patch_size}, {"crc32", CrcText(info.patch_crc32)}};
  if (info.own_crc32) j["patch"]["own_crc32"] = CrcText(*info.own_crc32);
  if (!info.source.empty()) j["source"] = FactsJson(info.source);
  if (wants) j["wants"] = wants->names ? nlohmann::ordered_json(Utf8(*wants->names)) : nullptr;
  if (!info.target.empty()) j["target"] = FactsJson(info.target);
  j["records"] = {{"kind", info.record_kind}, {"count", info.records}};
  if (info.touches) j["touches"] = {{"first", info.touches->first}, {"last", info.touches->last}};
  if (!info.metadata.empty()) {
    nlohmann::ordered_json& m = j["metadata"] = nlohmann::ordered_json::object();
    for (const auto& [key, text] : info.metadata) m[key] = Utf8(text);
  }
  nlohmann::ordered_json checks = nlohmann::ordered_json::object();
  if (!info.rom.empty()) checks["rom"] = info.rom;
  if (info.block_crc16s) checks["block_crc16s"] = *info.block_crc16s;
  if (const auto& h = info.n64_header) {
    std::string crc;
    for (const std::uint8_t b : h->crc) crc += Hex(b, 2);
    checks["n64_header"] = {{"cart_id", Utf8(h->cart_id)},
                            {"country", Utf8(h->country)},
                            {"crc", crc},
                            {"byte_order", h->v64 ? "v64" : "z64"}};
  }
  if (const auto& v = info.validation) {
    checks["validation_block"] = {
        {"offset", v->offset}, {"size", v->size}, {"image", v->gi ? "gi" : "bin"}};
  }
  if (info.format == Format::kPpf) checks["undo_data"] = info.undo;
  if (info.adler32_windows) checks["adler32_windows"] = *info.adler32_windows;
  if (!checks.empty()) j["checks"] = std::move(checks);
  j["checks_rom"] = ChecksRom(info);
  if (!info.files.empty()) {
    nlohmann::ordered_json& files = j["files"] = nlohmann::ordered_json::array();
    for (const RupFile& f : info.files) {
      nlohmann::ordered_json file = {{"rom_type", f.rom_type},
                                     {"source", FactsJson(f.source)},
                                     {"target", FactsJson(f.target)},
                                     {"records", f.records}};
      if (!f.name.empty()) file["name"] = Utf8(f.name);
      files.push_back(std::move(file));
    }
  }
  return j;
}

namespace {

// Larger than any ROM whose console keeps a header checksum: such a file (a disc image) is
// hashed as it is read, never held whole.
constexpr std::uint64_t kMaxChecksummedRom = std::uint64_t{64} << 20;

// A file that is no patch is described as a ROM: its size and digests, its header, byte
// order and console checksums, and its entries in the DATs.
int InfoOfRom(const InfoOptions& o, fs::InputFile& file, const SaidLines& said) {
  const std::uint64_t size = file.Size();
  auto md5 = digest::Hasher::Start(digest::Algorithm::kMd5);
  auto sha1 = digest::Hasher::Start(digest::Algorithm::kSha1);
  if (!md5 || !sha1) {
    Err(Shown(o.path) + ": " + (md5 ? sha1.error() : md5.error()));
    return kExitFileError;
  }
  std::vector<std::uint8_t> whole;  // the ROM, when it is small enough to hold a console header
  std::vector<std::uint8_t> chunk(std::size_t{1} << 20);
  std::uint32_t crc = 0;
  for (std::uint64_t pos = 0; pos < size;) {
    const std::size_t want = std::min<std::uint64_t>(chunk.size(), size - pos);
    const auto got = file.ReadAt(pos, chunk.data(), want);
    if (!got) return FileError(o.path, "cannot read", got.error()).error;
    if (*got != want) {
      Err(Shown(o.path) + ": became shorter while it was read");
      return kExitFileError;
    }
    const Bytes part(chunk.data(), want);
    crc = Crc32(crc, part);
    if (auto u = md5->Update(part); !u)
      return (Err(Shown(o.path) + ": " + u.error()), kExitFileError);
    if (auto u = sha1->Update(part); !u)
      return (Err(Shown(o.path) + ": " + u.error()), kExitFileError);
    if (size <= kMaxChecksummedRom) whole.insert(whole.end(), part.begin(), part.end());
    pos += want;
  }
  const auto md5_sum = md5->Finish();
  const auto sha1_sum = sha1->Finish();
  if (!md5_sum || !sha1_sum) {
    Err(Shown(o.path) + ": " + (md5_sum ? sha1_sum.error() : md5_sum.error()));
    return kExitFileError;
  }

  const Bytes bytes(whole);
  std::optional<rom::N64Order> order;
  if (bytes.size() >= 4) order = rom::DetectN64Order(bytes.first(4));
  std::string header_kind;
  std::uint64_t header = 0;
  if (size % 1024 == 512 && size > 512) {
    header_kind = "copier", header = 512;
  } else if (bytes.size() > 16 && bytes[0] == 'N' && bytes[1] == 'E' && bytes[2] == 'S' &&
             bytes[3] == 0x1A) {
    header_kind = "iNES", header = 16;
  }
  // The CRC32 DATs list for a ROM with a header: of what follows it.
  const bool without = header != 0 && !whole.empty();
  const std::uint32_t crc_without = without ? Crc32(0, bytes.subspan(header)) : 0;
  rom::ChecksumReport checksums;
  if (!whole.empty()) checksums = rom::CheckChecksums(bytes);
  const std::string checksum_text =
      whole.empty() && size > 0
          ? std::string("not checked: larger than any ROM with a header checksum")
          : rom::Describe(checksums);

  const DatLookup dat =
      LookUpInDats(o.dats, [&](const dat::DatIndex& index) { return NamesOfRom(index, file); });

  if (o.json) {
    nlohmann::ordered_json j;
    j["file"] = Utf8(o.path);
    j["size"] = size;
    j["crc32"] = CrcText(crc);
    j["md5"] = digest::Hex(*md5_sum);
    j["sha1"] = digest::Hex(*sha1_sum);
    if (header != 0) {
      j["header"] = {{"kind", header_kind}, {"size", header}};
      if (without) j["header"]["crc32_without"] = CrcText(crc_without);
    }
    if (order) {
      j["n64_order"] = *order == rom::N64Order::kBigEndian     ? "z64"
                       : *order == rom::N64Order::kByteSwapped ? "v64"
                                                               : "n64";
    }
    nlohmann::ordered_json fields = nlohmann::ordered_json::array();
    for (const auto& f : checksums.fields) {
      fields.push_back({{"name", f.name},
                        {"offset", f.offset},
                        {"stored", Hex(f.stored, static_cast<int>(2 * f.width))},
                        {"computed", Hex(f.computed, static_cast<int>(2 * f.width))}});
    }
    j["checksums"] = {
        {"console", checksums.console.empty() ? nlohmann::ordered_json(nullptr)
                                              : nlohmann::ordered_json(checksums.console)},
        {"right", checksums.fields.empty() ? nlohmann::ordered_json(nullptr)
                                           : nlohmann::ordered_json(checksums.AllRight())},
        {"fields", fields},
        {"text", checksum_text}};
    j["dat"] = dat.names ? nlohmann::ordered_json(Utf8(*dat.names)) : nullptr;
    j["warnings"] = said.warnings;
    host::WriteStdout(j.dump());
    return kExitPatched;
  }
  std::string text = "file: " + Shown(o.path) + "\nsize: " + std::to_string(size) +
                     " bytes\ncrc32: " + CrcText(crc) + "\nmd5: " + digest::Hex(*md5_sum) +
                     "\nsha1: " + digest::Hex(*sha1_sum);
  if (header != 0) {
    text += "\nheader: " + std::to_string(header) + "-byte " + header_kind + " header";
    if (without) {
      text +=
          "; without it " + std::to_string(size - header) + " bytes, CRC32 " + CrcText(crc_without);
    }
  }
  if (order) text += std::string("\nbyte order: Nintendo 64, ") + rom::N64OrderName(*order);
  text += "\nchecksums: " + checksum_text + "\ndat: " + dat.text;
  host::WriteStdout(text);
  return kExitPatched;
}

// Reads, checks and describes the patch; the exit status.
int DescribeFile(const InfoOptions& o, const SaidLines& said) {
  fs::InputFile file;
  if (auto opened = file.Open(o.path); !opened) {
    return FileError(o.path, "cannot open the patch", opened.error()).error;
  }
  // Told apart as the apply run tells them: by the first bytes, else by the name.
  std::uint8_t head[4096];
  const auto head_read = file.Read(head, std::min<std::uint64_t>(file.Size(), sizeof head));
  if (!head_read) return FileError(o.path, "cannot read the patch", head_read.error()).error;
  const Bytes first(head, *head_read);
  std::optional<Format> format = DetectFormat(first);
  if (!format) format = FormatOfName(o.path);
  Names named;
  named.patch = o.path;
  if (!format) {
    // Another patcher's patch, or an archive, is named as the apply run names it, not taken
    // for a ROM.
    if (const auto other = OtherFormatError(first)) return Said(DamagedPatch(*other), named).error;
    return InfoOfRom(o, file, said);
  }

  const auto bytes = ReadPatchFile(o, file, first, EntryOf(*format));
  if (!bytes) return bytes.error();
  const auto info = Describe(*format, *bytes);
  if (!info) return Said(DamagedPatch(info.error()), named).error;
  // The ROM the patch wants, where it names its CRC32.
  std::optional<DatLookup> wants;
  if (const auto& source = info->source; source.size && source.crc32) {
    wants = LookUpInDats(o.dats, [&](const dat::DatIndex& index) {
      return NamesOfWanted(index, *source.size, *source.crc32);
    });
  }
  if (o.json) {
    nlohmann::ordered_json j = PatchInfoJson(*info, wants);
    j["warnings"] = said.warnings;
    host::WriteStdout(j.dump());
  } else {
    host::WriteStdout(PatchInfoText(*info, wants));
  }
  return kExitPatched;
}

int DescribeArgs(const std::vector<std::string>& args, const SaidLines& said) {
  const auto options = ParseInfoOptions(args);
  if (!options) return options.error();
  try {
    return DescribeFile(*options, said);
  } catch (const std::bad_alloc&) {
    Err(Shown(options->path) + ": not enough memory to read the patch whole");
    return kExitFileError;
  }
}

}  // namespace

int RunInfo(const std::vector<std::string>& args) {
  SaidLines said;
  KeepLines keep(said);
  const int status = DescribeArgs(args, said);
  // A script that asked for JSON gets an object for a failure too, a wrong command line
  // included, as from the apply run.
  const auto end = std::find(args.begin(), args.end(), "--");
  if (status != kExitPatched && std::find(args.begin(), end, "--json") != end) {
    nlohmann::ordered_json j;
    j["exit"] = status;
    j["errors"] = said.errors;
    j["warnings"] = said.warnings;
    host::WriteStdout(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  return status;
}

}  // namespace patcher
