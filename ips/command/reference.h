#pragma once

// The facts about Ips's command line that several places tell: the options of each command
// and the exit statuses with their reasons. They are written here once: the helps and the
// one-line usages are made from them, the option parsers accept no option that is not here,
// and a test finds each of them in the manual page (packaging/man/Ips.1) and the zip's
// README.txt.
#include <span>
#include <string>
#include <vector>

#include "ips/command/command.h"
#include "ips/format/registry.h"

namespace patcher {

struct OptionDoc {
  std::string name;      // "--dat"
  std::string argument;  // "FILE", or empty for an option that takes none
  std::string text;      // what it does, in one line of the help
  std::string alias;     // "-h" for --help, or empty
};

// The options of an apply run, of --create and of --info, in the order the helps show them.
// --create's format options are its makers' (registry.h: Makers()).
const std::vector<OptionDoc>& ApplyOptionDocs();
const std::vector<OptionDoc>& CreateOptionDocs();
const std::vector<OptionDoc>& InfoOptionDocs();

// The row of `options` that `arg` names (by its name or its alias), or null.
const OptionDoc* FindOption(const std::vector<OptionDoc>& options, const std::string& arg);

struct ExitDoc {
  ExitStatus status;
  std::string meaning;  // a few words: "invalid patch"
  std::string apply;    // when an apply run ends so
  std::string create;   // when --create does, or empty where it never does
  std::string info;     // when --info does, or empty where it never does
};

// Every exit status Ips ends with. A new status in command.h gets its row here.
std::span<const ExitDoc> ExitDocs();

// The names of the makers `takes` holds for, "EBP, BPS and RUP".
std::string MakerNames(bool (*takes)(const MakerEntry&));

}  // namespace patcher
