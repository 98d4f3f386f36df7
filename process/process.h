#pragma once

// Starting another program: one header, one implementation per system
// (process_posix.cpp, process_win32.cpp), chosen by the build. Programs, arguments and the
// system's reasons are the system's own strings (bytes on POSIX, UTF-16 wchar_t on
// Windows): whatever the caller holds is converted once, here, and nowhere on the way.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace romwright::process {

#ifdef _WIN32
using NativeChar = wchar_t;
#else
using NativeChar = char;
#endif
using NativeString = std::basic_string<NativeChar>;

// The system's form of UTF-16 text (a path the window holds): the same units on Windows,
// UTF-8 elsewhere, the encoding Linux file names are read in (a surrogate without its
// other half, which no file name there can hold, becomes U+FFFD).
NativeString ToNative(std::u16string_view text);

// The system's text (a reason it gave) as UTF-16; on POSIX bytes that are not UTF-8 are
// shown as U+FFFD.
std::u16string FromNative(const NativeString& text);

// What a program wrote, as text: UTF-8 where it is valid; otherwise, on Windows, the ANSI
// code page, which is what a narrow C runtime writes, and elsewhere UTF-8 with the bad
// bytes shown as U+FFFD. A patcher's message is never lost to its encoding.
std::u16string OutputText(std::string_view bytes);

// A program and its arguments, each passed as it stands: no shell ever sees them, so
// blanks, quotes or "$(...)" are just characters.
struct Command {
  NativeString program;
  std::vector<NativeString> arguments;
  friend bool operator==(const Command&, const Command&) = default;
};

// How a program ended, and what it wrote (bytes as written).
struct Ended {
  // Ended by a signal (POSIX) or an unhandled exception (Windows) rather than by exiting.
  bool crashed = false;
  // The exit code, or the signal's number when a signal ended it.
  int status = 0;
  // Run keeps all of it; Start sends standard output to the null device.
  std::string standard_output;
  // Start keeps only the last 64 KiB, so a program that writes without end cannot make its
  // watcher hold it all.
  std::string standard_error;
};

// Runs command with this process's standard input, collects its standard output and
// error, and waits for its end. Returns what failed, with the system's reason, when the
// program could not be started or its output not read back.
std::variant<Ended, NativeString> Run(const Command& command);

// How a started program ended, or why its end could not be learned.
using Outcome = std::variant<Ended, NativeString>;
using EndHandler = std::function<void(const Outcome&)>;

// Whether a program may show the windows it opens (Windows; elsewhere a program's windows
// are its own business).
enum class Visibility { Hidden, Shown };

// A program started by Start. Destroying it stops the watching, never the program: work
// in progress must finish even when nobody waits for it any more.
class Child {
 public:
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();

  // The system's number for the running program.
  unsigned long Id() const;

  // A descriptor that becomes readable once the program has ended, for an event loop to
  // watch; -1 where the system offers none (Windows, or a kernel without pidfd): then ask
  // Poll now and then, or rely on the end handler.
  int EndDescriptor() const;

  // How the program ended, once it has; nothing while it still runs. Returns the end only
  // once.
  std::optional<Outcome> Poll();

  // Ends the program at once; returns what failed. A program that has already ended is
  // left as it is.
  std::optional<NativeString> Kill();

  struct State;

 private:
  friend std::variant<Child, NativeString> Start(const Command&, EndHandler, Visibility);
  explicit Child(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// Starts command and returns at once: no console window on Windows, standard input and
// output on the null device, standard error captured. on_end, when given, runs once with
// the end as soon as it is learned: on Windows on a watcher thread of this library's (even
// when the Child is gone by then), on POSIX from the Poll call that finds the end.
// Returns the system's reason when the program could not be started; on_end then never
// runs.
std::variant<Child, NativeString> Start(const Command& command, EndHandler on_end = {},
                                        Visibility visibility = Visibility::Hidden);

}  // namespace romwright::process
