#include "ips/command/reference.h"

#include <array>

#include "ips/command/options.h"
#include "ips/format/registry.h"
#include "ips/rom/layout.h"

namespace patcher {

std::string MakerNames(bool (*takes)(const MakerEntry&)) {
  std::vector<std::string> names;
  for (const MakerEntry& maker : Makers()) {
    if (takes(maker)) names.emplace_back(maker.name);
  }
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  }
  return list;
}

const std::vector<OptionDoc>& ApplyOptionDocs() {
  static const std::vector<OptionDoc> options = {
      {"-o", "FILE", "write the result to FILE; ROM is left as it is (no ROM.bak)", ""},
      {"--no-backup", "", "do not keep the original ROM as ROM.bak", ""},
      {"--check", "", "check the patch against ROM and report; write nothing", ""},
      {"--force", "", "apply even to a ROM the patch is not for (with a warning)", ""},
      {"--as", "LAYOUT", "patch made for the ROM " + rom::LayoutOptionNames(), ""},
      {"--revert", "", "undo the patch: turn its result back into the original", ""},
      {"--fix-checksum", "", "put the console's header checksums right in the result", ""},
      {"--dat", "FILE", "a DAT file to name ROMs from on a mismatch; may be repeated", ""},
      {"--json", "", "write the result as one JSON object, for scripts", ""},
      {"--help", "", "show this help (also /? on Windows)", "-h"},
      {"--version", "", "show the version", ""},
      {"--", "", "end of options, for a ROM or PATCH that begins with -", ""},
  };
  return options;
}

const std::vector<OptionDoc>& CreateOptionDocs() {
  static const std::vector<OptionDoc> options = [] {
    std::vector<OptionDoc> o;
    for (const MakerEntry& maker : Makers()) {
      o.push_back({maker.option, "",
                   std::string("make PATCH as ") + maker.name + ", whatever its extension", ""});
    }
    const std::string metadata =
        MakerNames([](const MakerEntry& m) { return m.metadata != nullptr; });
    const std::string headers = MakerNames([](const MakerEntry& m) { return m.checks_rom; });
    o.insert(
        o.end(),
        {
            {"--metadata", "FILE", "the patch's text, from FILE (" + metadata + ")", ""},
            {"--keep-header", "", "keep a copier header both files share (" + headers + ")", ""},
            {"--no-secondary", "", "xdelta: leave out LZMA compression, for web patchers", ""},
            {"--ppf-validate", "", "PPF: add ORIGINAL's 1024 bytes at 0x9320 to check by", ""},
            {"--ppf-undo", "", "PPF: add undo data, so that Ips --revert can undo it", ""},
            {"--force", "", "replace PATCH if it exists", ""},
            {"--help", "", "show this help", "-h"},
            {"--", "", "end of options: the paths follow, even if they begin with -", ""},
        });
    return o;
  }();
  return options;
}

const std::vector<OptionDoc>& InfoOptionDocs() {
  static const std::vector<OptionDoc> options = {
      {"--json", "", "write one JSON object instead (its keys: man Ips)", ""},
      {"--dat", "FILE", "a DAT file to name the ROM from; may be repeated", ""},
      {"--help", "", "show this help", "-h"},
      {"--", "", "end of options: PATCH follows, even if it begins with -", ""},
  };
  return options;
}

const OptionDoc* FindOption(const std::vector<OptionDoc>& options, const std::string& arg) {
  for (const OptionDoc& option : options) {
    if (arg == option.name || (!option.alias.empty() && arg == option.alias)) return &option;
  }
  return nullptr;
}

std::span<const ExitDoc> ExitDocs() {
  static const std::array<ExitDoc, 5> statuses = {{
      {kExitPatched, "done", "patched (warnings allowed) or already patched; --check: it applies",
       "patch written (warnings allowed: ORIGINAL and MODIFIED identical)", "described"},
      {kExitInvalidPatch, "invalid patch",
       "PATCH is damaged, not a patch Ips reads, or its result is not what it promises; "
       "nothing was written",
       "the format cannot express this pair (a change IPS cannot reach, PPF files of different "
       "sizes); nothing was written",
       "PATCH is damaged (the byte where it goes wrong is named), or is another patcher's "
       "(NINJA 1.x, xdelta 1, GDIFF)"},
      {kExitFileError, "file error",
       "a file could not be read or written (a ROM.bak that is not a file, too little space "
       "beside ROM), the result needs more memory than there is, or another run held ROM for "
       "30 seconds; ROM is as it was",
       "a file could not be read or written, or PATCH exists (use --force)",
       "the file could not be read"},
      {kExitWrongRom, "wrong ROM",
       "the patch is for another ROM (its size, CRC32 or MD5 differ, or it is an overdump), or "
       "a patch without checksums most likely for another layout of it (copier header, byte "
       "order); nothing was written",
       "", ""},
      {kExitUsage, "usage error",
       "unknown option, fewer than two paths or more than " + std::to_string(kMaxPatches) +
           " patches, ROM and PATCH the same file, --revert with a patch that cannot be undone, "
           "or --as with a patch that has checksums",
       "wrong options or --metadata, not exactly three paths, or no format for PATCH",
       "wrong options, or not exactly one path"},
  }};
  return statuses;
}

}  // namespace patcher
