#include "ips/command/report.h"

#include <cstdio>

#include "ips/base/text.h"
#include "ips/fs/fs.h"
#include "ips/host/host.h"
#include "ips/marker/marker.h"
#include "text/utf.h"

namespace patcher {

namespace {

// Characters that end a line for some reader (C1 controls, among them NEL; the line and
// paragraph separators, which a message box breaks at), and the marks and controls that set
// the direction of text around them, so that a name cannot make the rest of its line read as
// something else ("evil<RLO>cms.exe" shows as "evilexe.smc").
bool Escaped(char32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
         cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

// A name as it goes into a message: control characters escaped, so that one message stays
// one line for the window that reads it, and the characters Escaped names as code points.
// Bytes that are not UTF-8 are escaped as well: some readers take a lone 0x85 for a line
// break.
std::string Shown(const std::string& name) {
  std::string s;
  const auto* const b = reinterpret_cast<const unsigned char*>(name.data());
  const std::size_t n = name.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = b[i];
    char e[16];
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F) {
        std::snprintf(e, sizeof e, "\\x%02X", c);
        s += e;
      } else {
        s += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    const auto decoded = romwright::DecodeUtf8At(name, i);
    if (!decoded.code_point) {
      // Only the first byte is escaped: what follows may start a sequence of its own.
      std::snprintf(e, sizeof e, "\\x%02X", c);
      s += e;
      ++i;
      continue;
    }
    const char32_t cp = *decoded.code_point;
    if (Escaped(cp)) {
      std::snprintf(e, sizeof e, "\\u%04X", static_cast<unsigned>(cp));
      s += e;
    } else {
      s.append(name, i, decoded.length);
    }
    i += decoded.length;
  }
  return s;
}

namespace {
SaidLines* kept = nullptr;  // where Err and Warn also keep their lines, while a KeepLines lives
}  // namespace

KeepLines::KeepLines(SaidLines& lines) : before_(kept) { kept = &lines; }
KeepLines::~KeepLines() { kept = before_; }

void Err(const std::string& line) {
  host::WriteStderr(ips_marker::kLinePrefix + line);
  if (kept) kept->errors.push_back(line);
}
void Warn(const std::string& line) {
  host::WriteStderr(ips_marker::kWarning + line);
  if (kept) kept->warnings.push_back(line);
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
  host::ShowProgress("Ips: " + what_ + ": " + std::to_string(static_cast<int>(done * 100)) + "%");
}

std::string SizeAndCrc(std::uint64_t size, std::uint32_t crc) {
  return std::to_string(size) + " bytes with CRC32 " + CrcText(crc);
}

std::string MadeForAnotherRom(const std::string& patch) {
  return Shown(patch) + " was made for another version or dump of the game";
}

Failure<ExitStatus> Usage(const std::string& what, const char* usage) {
  Err(what + "; " + usage);
  return Fail(kExitUsage);
}

std::string MiB(std::uint64_t n) {
  const std::uint64_t mib = n / (std::uint64_t{1} << 20);
  return mib == 0 ? Plural(n, "byte", "bytes") : std::to_string(mib) + " MiB";
}

}  // namespace patcher
