// Ips for the Windows fault tests (fault_win32_test.cpp): the program's own run, with the
// system calls IPS_FAULTS names (fault_rules.h) made to fail through the seam of win_calls.h,
// as the library preloaded into Ips does on Linux. Calls are matched by the path they make
// (MoveFileExW, CreateHardLinkW, CopyFileW) or remove (DeleteFileW).
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ips/command/command.h"
#include "ips/fs/fs.h"
#include "ips/fs/win_calls.h"
#include "ips/host/host.h"
#include "ips/tests/fault_rules.h"
#include "text/utf.h"

namespace {

using patcher::test::FaultRule;

std::vector<FaultRule> g_rules;
patcher::fs::SystemCalls g_system;  // the system's own calls

DWORD CodeOf(const std::string& name) {
  static const struct {
    const char* name;
    DWORD code;
  } kCodes[] = {{"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED},
                {"ERROR_SHARING_VIOLATION", ERROR_SHARING_VIOLATION},
                {"ERROR_DISK_FULL", ERROR_DISK_FULL},
                {"ERROR_NOT_SUPPORTED", ERROR_NOT_SUPPORTED},
                {"ERROR_INVALID_FUNCTION", ERROR_INVALID_FUNCTION},
                {"ERROR_WRITE_FAULT", ERROR_WRITE_FAULT}};
  for (const auto& c : kCodes) {
    if (name == c.name) return c.code;
  }
  return ERROR_WRITE_FAULT;
}

// 1: the call is to fail (its error set); 0: it is to say it worked without doing it; -1: it
// goes through.
int Injected(const char* call, const wchar_t* path) {
  const std::string utf8 = romwright::EncodeUtf8(std::wstring(path));
  const FaultRule* rule = patcher::test::FaultFor(g_rules, call, utf8.c_str());
  if (rule == nullptr) return -1;
  if (rule->error == "pretend") return 0;
  SetLastError(CodeOf(rule->error));
  return 1;
}

BOOL WINAPI FailingMove(LPCWSTR from, LPCWSTR to, DWORD flags) {
  const int injected = Injected("MoveFileExW", to);
  return injected >= 0 ? !injected : g_system.move_file(from, to, flags);
}

BOOL WINAPI FailingHardLink(LPCWSTR name, LPCWSTR existing, LPSECURITY_ATTRIBUTES security) {
  const int injected = Injected("CreateHardLinkW", name);
  return injected >= 0 ? !injected : g_system.create_hard_link(name, existing, security);
}

BOOL WINAPI FailingCopy(LPCWSTR from, LPCWSTR to, BOOL fail_if_exists) {
  const int injected = Injected("CopyFileW", to);
  return injected >= 0 ? !injected : g_system.copy_file(from, to, fail_if_exists);
}

BOOL WINAPI FailingDelete(LPCWSTR path) {
  const int injected = Injected("DeleteFileW", path);
  return injected >= 0 ? !injected : g_system.delete_file(path);
}

}  // namespace

extern "C" int wmain(int argc, wchar_t** argv) {
  patcher::host::InitProcess(patcher::fs::RemoveTemporaryFiles);
  g_rules = patcher::test::ParseFaultRules(std::getenv("IPS_FAULTS"));
  patcher::fs::SystemCalls& calls = patcher::fs::Calls();
  calls.move_file = FailingMove;
  calls.create_hard_link = FailingHardLink;
  calls.copy_file = FailingCopy;
  calls.delete_file = FailingDelete;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(romwright::EncodeUtf8(argv[i]));
  return patcher::Main(args);
}
