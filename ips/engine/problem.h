#pragma once

// What the engine and the formats have to tell the user, as values: which file a line is
// about and what to say of it, and for a failure which kind it is. Only ips/command turns
// them into lines on standard error, JSON and exit statuses, so the formats never see the
// command line, and a line about the ROM names it however the run was given it.
#include <string>

#include "ips/format/patch.h"

namespace patcher {

// A file name, or text from a patch or a DAT, as it goes into a message: control characters,
// line and paragraph separators and the marks that turn the direction of text escaped, so
// that one message stays one line for the window that reads it and reads as it is.
std::string Shown(const std::string& name);

// The file a line is about: the command puts its name in front.
enum class Role {
  kNone,      // the text is the whole line
  kRom,       // the ROM being patched
  kPatch,     // the patch being applied, or the patch being made
  kResult,    // the file the result is written to
  kOriginal,  // making a patch: the file it is made from,
  kModified,  // the file it makes,
  kMetadata,  // and the file of text it carries
};

struct Line {
  Role about = Role::kNone;
  std::string text;  // after "NAME: ", or with `joint` in place of ": "
  const char* joint = ": ";
  // A second file the line names after `text`, and what follows its name: "A and B are
  // identical".
  Role then = Role::kNone;
  std::string rest = {};
};

// "NAME was made for another version or dump of the game: WHAT": how every refusal of a ROM
// the patch was not made for begins, in words a player knows.
constexpr const char* kMadeForAnotherRom = "was made for another version or dump of the game";
inline Line AnotherRom(const std::string& what) {
  return {Role::kPatch, std::string(kMadeForAnotherRom) + ": " + what, " "};
}

// Which kind of failure, for the exit status.
enum class Trouble {
  kDamagedPatch,   // the patch is damaged or not one Ips reads
  kFile,           // a file cannot be read or written, or there is not enough memory
  kWrongRom,       // the patch is for another ROM
  kCannotExpress,  // the format cannot hold the change between the two files (making a patch)
  kUsage,          // the command line asks for something that cannot be (making a patch)
};

struct Problem {
  Trouble trouble;
  Line line;
};

// The patch is damaged at a byte: "byte N: WHAT".
Problem DamagedPatch(const FormatError& error);

}  // namespace patcher
