#pragma once

#include <functional>
#include <optional>
#include <string>

#include "launch/patch_command.h"

namespace romwright::win32 {

// Called once when a started process has ended, on a watcher thread of its own (not the
// window's thread): the caller passes the result on to where it is needed.
using ExitHandler = std::function<void(ProcessExit)>;

// Starts command.program with the command line from WindowsCommandLine, window hidden,
// standard error into a pipe, and returns at once. The program path is given to
// CreateProcessW explicitly, so a blank in it never makes Windows try "C:\Program.exe".
// Returns the reason when the process could not be started (a path holding a lone
// surrogate, which the process library's UTF-8 cannot carry, included); on_exit is then
// never called.
std::optional<std::wstring> StartHiddenProcess(const PatchCommand& command, ExitHandler on_exit);

}  // namespace romwright::win32
