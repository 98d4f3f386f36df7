#include "ips/engine/problem.h"

#include <cstdio>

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

Problem DamagedPatch(const FormatError& error) {
  return {Trouble::kDamagedPatch,
          {Role::kPatch, "byte " + std::to_string(error.offset) + ": " + error.what}};
}

}  // namespace patcher
