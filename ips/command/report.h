#pragma once

// The wording both runs share: file names as messages show them, the lines on standard
// error (errors, and warnings under the mark the window reads), a file error, a usage error,
// and the sizes and checksums in reports.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "ips/base/result.h"
#include "ips/command/command.h"
#include "ips/fs/fs.h"

namespace patcher {

// What each step of a run returns: nothing more to say, so the run goes on, or the exit
// status to end with, the reason already written to standard error.
using Step = Status<ExitStatus>;

// One line on standard output: "Ips: " and the line.
void Out(const std::string& line);
// One line on standard error: "Ips: " and the line.
void Err(const std::string& line);
// One warning on standard error: "Ips: warning: " and the line.
void Warn(const std::string& line);

// The lines a run wrote to standard error, kept for a report in JSON.
struct SaidLines {
  std::vector<std::string> errors, warnings;
};

// While one lives, Err and Warn keep their lines in `lines` too (without the "Ips: " mark).
class KeepLines {
 public:
  explicit KeepLines(SaidLines& lines);
  ~KeepLines();
  KeepLines(const KeepLines&) = delete;
  KeepLines& operator=(const KeepLines&) = delete;

 private:
  SaidLines* before_;
};

// The names a run's lines give the files they are about (Role), as the user gave them.
struct Names {
  std::string rom, patch, result, original, modified, metadata;
};

// The line, the file it is about named in front.
std::string TextOf(const Line& line, const Names& names);

// Each warning on standard error.
void Warn(const std::vector<Line>& warnings, const Names& names);

// The problem on standard error; its exit status.
Failure<ExitStatus> Said(const Problem& problem, const Names& names);

// A warning for each temporary file of the run that could not be removed, naming it: the user
// deletes it by hand.
void WarnLeftBehind();

// "Ips: NAME: DOING: WHY" for a file that could not be read or written; exit status 2.
Failure<ExitStatus> FileError(const std::string& path, const char* doing, const fs::Error& e);

// "Ips: WHAT; USAGE"; exit status 64.
Failure<ExitStatus> Usage(const std::string& what, const std::string& usage);

// Shows how far a long run is, on standard error when it is a terminal, once the run has
// taken more than a second; clears the line at the end.
class ProgressLine {
 public:
  explicit ProgressLine(std::string what);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  // `done` from 0 to 1.
  void operator()(double done);

 private:
  std::string what_;
  std::chrono::steady_clock::time_point start_;
  bool shown_ = false;
};

// How every refusal of a ROM the patch was not made for begins, in words a player knows,
// before what the patch wants and what the ROM has: "fix.bps was made for another version or
// dump of the game".
std::string MadeForAnotherRom(const std::string& patch);

}  // namespace patcher
