#pragma once

// Starting another program: one header, one implementation per system
// (process_posix.cpp, process_win32.cpp), chosen by the build.
#include <functional>
#include <memory>
#include <optional>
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

// How a program started with Start ended.
struct Ended {
  // Ended by a signal (POSIX) or an unhandled exception (Windows) rather than by exiting.
  bool crashed = false;
  // The exit code, or the signal's number when a signal ended it.
  int status = 0;
  // The end of what it wrote to standard error, bytes as written: only the last 64 KiB,
  // so a program that writes without end cannot make its watcher hold it all.
  std::string standard_error;
};

// How a started program ended, or why its end could not be learned.
using Outcome = std::variant<Ended, std::string>;
using EndHandler = std::function<void(const Outcome&)>;

// A program started by Start. Destroying it stops the watching, never the program: work
// in progress must finish even when nobody waits for it any more.
class Child {
 public:
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();

  // A descriptor that becomes readable once the program has ended, for an event loop to
  // watch; -1 where the system offers none (Windows, or a kernel without pidfd): then ask
  // Poll now and then, or rely on the end handler.
  int EndDescriptor() const;

  // How the program ended, once it has; nothing while it still runs. Returns the end only
  // once.
  std::optional<Outcome> Poll();

  // Ends the program at once; returns what failed. A program that has already ended is
  // left as it is.
  std::optional<std::string> Kill();

  struct State;

 private:
  friend std::variant<Child, std::string> Start(const Command&, EndHandler);
  explicit Child(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// Starts command and returns at once: no console window on Windows, standard input and
// output on the null device, standard error captured. on_end, when given, runs once with
// the end as soon as it is learned: on Windows on a watcher thread of this library's (even
// when the Child is gone by then), on POSIX from the Poll call that finds the end.
// Returns the system's reason when the program could not be started; on_end then never
// runs.
std::variant<Child, std::string> Start(const Command& command, EndHandler on_end = {});

}  // namespace romwright::process
