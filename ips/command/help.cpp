#include "ips/command/help.h"

#include <vector>

#include "ips/command/reference.h"
#include "ips/format/registry.h"

namespace patcher {
namespace {

// Lines shorter than 80 columns: a line of 80 fills a Windows console, which then moves to
// the next line by itself, and the line ending adds an empty one.
constexpr std::size_t kWidth = 79;

// `text` broken into lines at blanks, the first begun with `first` and the rest with
// `indent` blanks.
std::string Wrapped(const std::string& first, const std::string& text, std::size_t indent) {
  std::string out = first, line = first;
  std::size_t at = 0;
  bool line_has_word = false;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    at = end + 1;
    if (word.empty()) continue;
    if (line_has_word && line.size() + 1 + word.size() > kWidth) {
      out += "\n" + std::string(indent, ' ');
      line = std::string(indent, ' ');
      line_has_word = false;
    }
    const std::string piece = (line_has_word ? " " : "") + word;
    out += piece;
    line += piece;
    line_has_word = true;
  }
  return out + "\n";
}

// One line an option: its name and argument in a column as wide as the longest.
std::string OptionLines(const std::vector<OptionDoc>& options) {
  const auto shown = [](const OptionDoc& o) {
    std::string s = o.alias.empty() ? o.name : o.alias + ", " + o.name;
    return o.argument.empty() ? s : s + " " + o.argument;
  };
  std::size_t column = 0;
  for (const OptionDoc& o : options) column = std::max(column, shown(o).size());
  std::string lines;
  for (const OptionDoc& o : options) {
    const std::string name = shown(o);
    lines += "  " + name + std::string(column + 2 - name.size(), ' ') + o.text + "\n";
  }
  return lines;
}

// The exit statuses, with the reasons `reasons` picks (statuses without one left out), and
// with their meaning in a few words where `meaning`: those words are an apply run's.
template <typename Pick>
std::string ExitLines(Pick reasons, bool meaning) {
  std::string lines = "Exit status:\n";
  for (const ExitDoc& e : ExitDocs()) {
    const std::string& why = reasons(e);
    if (why.empty()) continue;
    const std::string number = std::to_string(static_cast<int>(e.status));
    lines += Wrapped("  " + number + std::string(4 - number.size(), ' '),
                     meaning ? e.meaning + ": " + why : why, 6);
  }
  return lines;
}

// "[-o FILE] [--no-backup] ...": every option but those that only show something, and
// --create's format options, which are one choice: "[--ips | --bps]".
std::string Bracketed(const std::vector<OptionDoc>& options) {
  std::string formats;
  for (const OptionDoc& o : options) {
    if (MakerOfOption(o.name)) formats += (formats.empty() ? "[" : " | ") + o.name;
  }
  std::string s = formats.empty() ? "" : formats + "] ";
  for (const OptionDoc& o : options) {
    if (o.name == "--help" || o.name == "--version" || o.name == "--") continue;
    if (MakerOfOption(o.name)) continue;
    s += "[" + o.name + (o.argument.empty() ? "" : " " + o.argument) + "] ";
  }
  return s;
}

}  // namespace

const std::string& ApplyUsage() {
  static const std::string usage =
      "usage: Ips " + Bracketed(ApplyOptionDocs()) + "[--] ROM PATCH [PATCH ...]";
  return usage;
}

const std::string& CreateUsage() {
  static const std::string usage =
      "usage: Ips --create " + Bracketed(CreateOptionDocs()) + "[--] ORIGINAL MODIFIED PATCH";
  return usage;
}

const std::string& InfoUsage() {
  static const std::string usage =
      "usage: Ips --info " + Bracketed(InfoOptionDocs()) + "[--] PATCH|ROM";
  return usage;
}

std::string ApplyHelp() {
  return "usage: Ips [options] [--] ROM PATCH [PATCH ...]\n" +
         Wrapped("",
                 "Applies each PATCH in turn to the file ROM: " + FormatList() +
                     " patches, told apart by their content (DPS by a name ending in .dps)."
                     " Nothing is written before the whole patch is checked; ROM is replaced"
                     " in one step, and its original kept as ROM.bak the first time.",
                 0) +
         "\n"
         "Examples:\n"
         "  Ips game.sfc hack.bps                apply a hack (keeps game.sfc.bak)\n"
         "  Ips game.sfc base.bps fix.ips        apply two patches, in this order\n"
         "  Ips --check game.sfc hack.bps        check that it applies; write nothing\n"
         "  Ips --info hack.bps                  describe a patch, or a ROM\n"
         "  Ips --create old.sfc new.sfc my.bps  make a patch from two files\n"
         "\n"
         "Options (before ROM and PATCH):\n" +
         OptionLines(ApplyOptionDocs()) +
         Wrapped("",
                 "--force applies " + ForceList() +
                     " patches to a ROM they are not for, and a patch without checksums"
                     " (IPS, IPS32, EBP, simple N64 APS) to a ROM its signs say is in"
                     " another layout. --revert undoes " +
                     RevertList() + " patches.",
                 0) +
         "\n"
         "Success: one line on standard output. Errors and warnings: standard error.\n"
         "\n" +
         ExitLines([](const ExitDoc& e) -> const std::string& { return e.apply; }, true) +
         "\n"
         "More: Ips --create --help, Ips --info --help, and the manual, man Ips.";
}

std::string CreateHelp() {
  std::string extensions;
  for (const MakerEntry& maker : Makers()) {
    for (const char* const* e = maker.extensions; *e; ++e) {
      extensions += std::string(extensions.empty() ? "." : ", .") + *e;
    }
  }
  return "usage: Ips --create [options] [--] ORIGINAL MODIFIED PATCH\n" +
         Wrapped("",
                 "Makes the patch PATCH that turns the file ORIGINAL into the file MODIFIED,"
                 " in the format PATCH's extension names (" +
                     extensions +
                     ") unless an option names it. PATCH is written as a new file beside it"
                     " and renamed into place; an existing PATCH is replaced only with"
                     " --force.",
                 0) +
         "\n"
         "Options (before the paths):\n" +
         OptionLines(CreateOptionDocs()) +
         "\n"
         "On success one line goes to standard output: the format, the patch's size, its\n"
         "records, and the sizes and CRC32s of both files.\n"
         "\n" +
         ExitLines([](const ExitDoc& e) -> const std::string& { return e.create; }, false) +
         "\n"
         "Each format's rules: man Ips, and docs/formats.md.";
}

std::string InfoHelp() {
  return "usage: Ips --info [--json] [--dat FILE] [--] PATCH|ROM\n"
         "Shows what the patch PATCH says of itself, in any format Ips applies. The whole\n"
         "patch is read and checked first; a damaged one is refused as the apply run\n"
         "refuses it. One line each, where the format has it:\n"
         "  format     the format, with its version or kind (PPF 3.0, APS GBA)\n"
         "  patch      its size and CRC32 (BPS, UPS: the CRC32 it carries of itself)\n"
         "  source     the file it is for: size, CRC32, MD5\n"
         "  wants      that file's entries in the DAT files\n"
         "  target     the file it makes: size, CRC32, MD5\n"
         "  records    how many (actions, hunks, windows, blocks, chunks, triples)\n"
         "  touches    the lowest and highest byte of the result it writes\n"
         "  metadata   its text, one line per field, quoted and escaped: metadata, or\n"
         "             title, author, description, name, version, source_name...\n"
         "  for        the one game a PMSR mod is for\n"
         "  checks     what else it checks of the file (CRC-16s, N64 header,\n"
         "             validation block, Adler-32s), or nothing about the ROM\n"
         "  undo data  whether a PPF patch can be undone\n"
         "  file N     each file of a RUP patch\n"
         "\n"
         "A file that is not a patch is described as a ROM: its size, CRC32, MD5 and\n"
         "SHA-1, a copier or iNES header, a Nintendo 64 byte order, whether the\n"
         "console's header checksums are right, and its entries in the DAT files.\n"
         "\n"
         "Options (before PATCH):\n" +
         OptionLines(InfoOptionDocs()) + "\n" +
         ExitLines([](const ExitDoc& e) -> const std::string& { return e.info; }, false) +
         "\n"
         "The keys of --json, and the DAT folder: man Ips.";
}

}  // namespace patcher
