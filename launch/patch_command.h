#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace romwright {

// How the platform writes paths and names the patcher.
enum class PathStyle {
  Posix,    // "/" separator, patcher "Ips"
  Windows,  // "\" separator, patcher "Ips.exe"
};

// The patcher's program path and its arguments, kept apart so no platform ever has to
// split a command line again: a blank or quote in a path cannot change what runs.
struct PatchCommand {
  std::u16string program;
  std::vector<std::u16string> arguments;  // ROM path, patch path
  friend bool operator==(const PatchCommand&, const PatchCommand&) = default;
};

// The patcher in the program's directory (used as the platform reports it), with the ROM
// path first and the patch path second, both exactly as the boxes hold them; an empty box
// gives an empty argument.
PatchCommand PatchCommandLine(PathStyle style, std::u16string_view program_directory,
                              std::u16string_view rom_path, std::u16string_view patch_path);

// One argument quoted so that CommandLineToArgvW and the C runtime give it back intact:
// blanks, tabs, quotes and trailing backslashes included. Plain arguments stay bare.
std::u16string QuoteWindowsArgument(std::u16string_view argument);

// The whole command line for CreateProcessW. The program name is always quoted (it may
// hold blanks; it cannot hold a quote on Windows) since argv[0] follows its own rules.
std::u16string WindowsCommandLine(const PatchCommand& command);

// How a started patcher ended.
struct ProcessExit {
  bool crashed = false;  // killed by a signal or an unhandled exception
  int exit_code = 0;
  std::u16string standard_error;
};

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
// warning may be dropped.
std::optional<PatcherMessage> PatcherOutcome(std::u16string_view rom_path, const ProcessExit& exit);

}  // namespace romwright
