#pragma once

// Which system calls a fault-injected Ips makes fail, read from the environment variable
// IPS_FAULTS: rules separated by ';', each "CALL:PATTERN[:ERROR[:N]]".
//   CALL     the call's name as the platform's injector knows it: "rename", "write", ...
//   PATTERN  the path the call is about (for a call on an open file, the file's path), where
//            '*' stands for any run of characters: "*/game.smc", "*/.game.smc.ips-*.tmp"
//   ERROR    the error's name the call fails with ("EIO", "ERROR_ACCESS_DENIED"); "pretend"
//            makes it say it worked without doing anything; the platform's default if empty
//   N        only the Nth call that matches fails (from 1); every one without it
// Shared by the POSIX library preloaded into Ips (fault_calls.cpp) and the Windows test
// program (ips_faults_win32.cpp); headers of the standard library only.
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

namespace patcher::test {

struct FaultRule {
  std::string call;
  std::string pattern;
  std::string error;
  int nth = 0;   // 0: every matching call
  int seen = 0;  // matching calls so far
};

// Whether `text` matches `pattern` whole, '*' matching any run of characters.
inline bool GlobMatch(const char* pattern, const char* text) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*text) {
    if (*pattern == '*') {
      star = pattern++;
      resume = text;
    } else if (*pattern == *text) {
      ++pattern;
      ++text;
    } else if (star) {
      pattern = star + 1;
      text = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

inline std::vector<FaultRule> ParseFaultRules(const char* text) {
  std::vector<FaultRule> rules;
  if (text == nullptr) return rules;
  std::string all = text;
  for (std::size_t start = 0; start <= all.size();) {
    std::size_t end = all.find(';', start);
    if (end == std::string::npos) end = all.size();
    std::vector<std::string> fields;
    for (std::size_t at = start; at <= end;) {
      std::size_t colon = all.find(':', at);
      if (colon == std::string::npos || colon > end) colon = end;
      fields.push_back(all.substr(at, colon - at));
      at = colon + 1;
    }
    if (fields.size() >= 2 && !fields[0].empty()) {
      FaultRule rule{fields[0], fields[1], fields.size() > 2 ? fields[2] : "", 0, 0};
      if (fields.size() > 3) rule.nth = std::atoi(fields[3].c_str());
      rules.push_back(rule);
    }
    start = end + 1;
  }
  return rules;
}

// The rule that makes this call fail, counting it against every rule it matches; null when
// the call is to go through.
inline FaultRule* FaultFor(std::vector<FaultRule>& rules, const char* call, const char* path) {
  FaultRule* hit = nullptr;
  for (FaultRule& rule : rules) {
    if (rule.call != call || path == nullptr || !GlobMatch(rule.pattern.c_str(), path)) continue;
    ++rule.seen;
    if (!hit && (rule.nth == 0 || rule.nth == rule.seen)) hit = &rule;
  }
  return hit;
}

}  // namespace patcher::test
