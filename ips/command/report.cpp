#include "ips/command/report.h"

#include <cstdio>

#include "ips/base/text.h"
#include "ips/fs/fs.h"
#include "ips/host/host.h"
#include "ips/marker/marker.h"

namespace patcher {

namespace {
SaidLines* kept = nullptr;  // where Err and Warn also keep their lines, while a KeepLines lives
}  // namespace

KeepLines::KeepLines(SaidLines& lines) : before_(kept) { kept = &lines; }
KeepLines::~KeepLines() { kept = before_; }

void Out(const std::string& line) { host::WriteStdout(ips_marker::kLinePrefix + line); }

void Err(const std::string& line) {
  host::WriteStderr(ips_marker::kLinePrefix + line);
  if (kept) kept->errors.push_back(line);
}
void Warn(const std::string& line) {
  host::WriteStderr(ips_marker::kWarning + line);
  if (kept) kept->warnings.push_back(line);
}

namespace {

const std::string& NameOf(Role role, const Names& names) {
  switch (role) {
    case Role::kNone:
      break;
    case Role::kRom:
      return names.rom;
    case Role::kPatch:
      return names.patch;
    case Role::kResult:
      return names.result;
    case Role::kOriginal:
      return names.original;
    case Role::kModified:
      return names.modified;
    case Role::kMetadata:
      return names.metadata;
  }
  static const std::string kNoName;
  return kNoName;
}

}  // namespace

std::string TextOf(const Line& line, const Names& names) {
  std::string text = line.about == Role::kNone
                         ? line.text
                         : Shown(NameOf(line.about, names)) + line.joint + line.text;
  if (line.then != Role::kNone) text += Shown(NameOf(line.then, names)) + line.rest;
  return text;
}

void Warn(const std::vector<Line>& warnings, const Names& names) {
  for (const Line& line : warnings) Warn(TextOf(line, names));
}

Failure<ExitStatus> Said(const Problem& problem, const Names& names) {
  Err(TextOf(problem.line, names));
  switch (problem.trouble) {
    case Trouble::kDamagedPatch:
    case Trouble::kCannotExpress:
      return Fail(kExitInvalidPatch);
    case Trouble::kFile:
      return Fail(kExitFileError);
    case Trouble::kWrongRom:
      return Fail(kExitWrongRom);
    case Trouble::kUsage:
      break;
  }
  return Fail(kExitUsage);
}

void WarnLeftBehind() {
  for (const fs::LeftBehind& left : fs::TakeLeftBehind()) {
    Warn("a temporary file of this run could not be removed; delete it: " + Shown(left.path) +
         ": " + left.why);
  }
}

Failure<ExitStatus> FileError(const std::string& path, const char* doing, const fs::Error& e) {
  Err(Shown(path) + ": " + doing + ": " + e.text);
  return Fail(kExitFileError);
}

ProgressLine::ProgressLine(std::string what)
    : what_(std::move(what)), start_(std::chrono::steady_clock::now()) {}

ProgressLine::~ProgressLine() {
  if (shown_) host::ShowProgress("");
}

void ProgressLine::operator()(double done) {
  if (!shown_ && std::chrono::steady_clock::now() - start_ < std::chrono::seconds(1)) return;
  shown_ = true;
  host::ShowProgress(ips_marker::kLinePrefix + what_ + ": " +
                     std::to_string(static_cast<int>(done * 100)) + "%");
}

std::string MadeForAnotherRom(const std::string& patch) {
  return Shown(patch) + " " + kMadeForAnotherRom;
}

Failure<ExitStatus> Usage(const std::string& what, const std::string& usage) {
  Err(what + "; " + usage);
  return Fail(kExitUsage);
}

}  // namespace patcher
