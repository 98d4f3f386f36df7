#include "ips/command/options.h"

#include "ips/command/help.h"
#include "ips/command/reference.h"
#include "ips/command/report.h"
#include "ips/host/host.h"
#include "version/version.h"

namespace patcher {

Result<ApplyOptions, ExitStatus> ParseApplyOptions(const std::vector<std::string>& args) {
  ApplyOptions o;
  const auto usage = [](const std::string& what) { return Usage(what, ApplyUsage()); };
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
    // Only the options the help and the manual tell of (reference.h).
    const OptionDoc* option = FindOption(ApplyOptionDocs(), a);
    if (!option) {
      return usage("unknown option \"" + Shown(a) + "\" (a path that begins with - goes after --)");
    }
    if (option->name == "--help") {
      host::WriteStdout(ApplyHelp());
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
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--fix-checksum") {
      o.fix_checksum = true;
    } else if (a == "--dat") {
      if (i + 1 >= args.size() || args[i + 1].empty())
        return usage("option --dat needs a file name");
      o.dats.push_back(args[++i]);
    } else if (a == "--as") {
      if (i + 1 >= args.size()) {
        return usage("option --as needs a layout: " + rom::LayoutOptionNames());
      }
      const std::string& name = args[++i];
      o.as = rom::LayoutOfOptionName(name);
      if (!o.as) {
        return usage("option --as takes " + rom::LayoutOptionNames() + ", not \"" + Shown(name) +
                     "\"");
      }
    } else if (a == "-o") {
      if (i + 1 >= args.size()) return usage("option -o needs a file name");
      if (o.output) return usage("option -o given twice");
      o.output = args[++i];
    } else {
      // An option of the help that no branch above takes.
      return usage("unknown option \"" + Shown(a) + "\" for an apply run");
    }
  }
  for (; i < args.size(); ++i) paths.push_back(args[i]);
  // "Ips ROM PATCH --check": the option is not a third path.
  for (std::size_t k = 1; k < paths.size() && !dashes; ++k) {
    if (paths[k] != "--" && FindOption(ApplyOptionDocs(), paths[k])) {
      return usage("option \"" + paths[k] + "\" comes after the paths; options go before ROM");
    }
  }
  if (paths.size() < 2) {
    std::string got = paths.empty() ? "none" : "only one";
    return usage("expected ROM and at least one PATCH, got " + got);
  }
  if (paths.size() - 1 > kMaxPatches) {
    return usage("at most " + std::to_string(kMaxPatches) + " patches in one run, got " +
                 std::to_string(paths.size() - 1));
  }
  // The window starts Ips even with a box left empty, and shows this line as it stands.
  if (paths[0].empty()) {
    Err("no ROM file chosen");
    return Fail(kExitUsage);
  }
  for (std::size_t k = 1; k < paths.size(); ++k) {
    if (paths[k].empty()) {
      Err("no patch file chosen");
      return Fail(kExitUsage);
    }
  }
  if (o.output && o.output->empty()) return usage("option -o was given an empty file name");
  o.rom = paths[0];
  o.patches.assign(paths.begin() + 1, paths.end());
  o.patch = o.patches.front();
  return o;
}

}  // namespace patcher
