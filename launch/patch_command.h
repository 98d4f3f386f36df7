#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/process.h"

namespace romwright {

// How the platform writes paths and names the patcher.
enum class PathStyle {
  Posix,    // "/" separator, patcher "Ips"
  Windows,  // "\" separator, patcher "Ips.exe"
};

// The patcher in the program's directory (used as the platform reports it), with the ROM
// path first and the patch path second, both exactly as the boxes hold them; an empty box
// gives an empty argument. Program and arguments are kept apart, in the system's own
// strings, so no platform ever has to split a command line again: a blank or quote in a
// path cannot change what runs.
process::Command PatchCommandLine(PathStyle style, std::u16string_view program_directory,
                                  std::u16string_view rom_path, std::u16string_view patch_path);

// What a message about one press of "Patch" is: the patch failed (or never started), or
// the patcher finished but warns that the result may not be what the user wanted.
enum class MessageKind { Failure, Warning };

struct PatcherMessage {
  MessageKind kind;
  std::u16string text;
  friend bool operator==(const PatcherMessage&, const PatcherMessage&) = default;
};

// Every message names the ROM the press was about (the ROM box's text at that moment):
// patchers of two presses may end in either order, and their messages must not be
// mistaken for each other.
std::u16string RomLabel(std::u16string_view rom_path);

// The message for a patcher that could not be started; reason is the system's text.
std::u16string StartFailureMessage(std::u16string_view rom_path, std::u16string_view program,
                                   std::u16string_view reason);

// What the user is told when the patcher has ended: a failure with the patcher's own
// lines of standard error, or, after a run that exited 0, its "Ips: warning: " lines.
// nullopt for a clean success, which shows nothing: silence must mean success, so no
// warning may be dropped, and an end that could not be learned is a failure too.
std::optional<PatcherMessage> PatcherOutcome(std::u16string_view rom_path,
                                             const process::Outcome& end);

}  // namespace romwright
