#pragma once

// Starting another program: one header, one implementation per system
// (process_posix.cpp, process_win32.cpp), chosen by the build.
#include <string>
#include <variant>
#include <vector>

namespace romwright::process {

// A program and its arguments, each passed as it stands (UTF-8): no shell ever sees them,
// so blanks, quotes or "$(...)" are just characters.
struct Command {
  std::string program;
  std::vector<std::string> arguments;
};

// How a program that was run to its end ended, and what it wrote.
struct Finished {
  // The exit status; on POSIX 128 + the signal's number when a signal ended it.
  int status = -1;
  std::string standard_output;
  std::string standard_error;
};

// Runs command with this process's standard input, collects its standard output and
// error, and waits for its end. Returns what failed, with the system's reason, when the
// program could not be started or its output not read back.
std::variant<Finished, std::string> Run(const Command& command);

}  // namespace romwright::process
