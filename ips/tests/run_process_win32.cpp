#include <windows.h>

#include <fstream>
#include <sstream>

#include "ips/tests/run_process.h"

namespace ips::test {
namespace {

std::wstring Wide(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// Quotes one argument so that the C runtime's parser gives it back unchanged.
std::wstring Quote(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
  std::wstring r = L"\"";
  for (auto it = a.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != a.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == a.end()) {
      r.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      r.append(backslashes * 2 + 1, L'\\');
    } else {
      r.append(backslashes, L'\\');
    }
    r.push_back(*it);
  }
  return r + L"\"";
}

std::string Slurp(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

HANDLE InheritableFile(const std::wstring& path) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
}

}  // namespace

std::string IpsProgram() {
  std::string p = IPS_PROGRAM;
  // Under Wine, CMake names the program by its Unix path: drive Z: is the Unix root.
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  for (char& c : p) c = c == '/' ? '\\' : c;
  return p;
}

ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args) {
  wchar_t dir[MAX_PATH + 1];
  GetTempPathW(MAX_PATH, dir);
  static int counter = 0;
  const std::wstring stem = std::wstring(dir) + L"ips-test-" +
                            std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(++counter);
  const std::wstring out_path = stem + L".out", err_path = stem + L".err";
  HANDLE out = InheritableFile(out_path), err = InheritableFile(err_path);

  std::wstring command = Quote(Wide(program));
  for (const std::string& a : args) command += L" " + Quote(Wide(a));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  ProcessResult result;
  std::wstring program_w = Wide(program);
  if (CreateProcessW(program_w.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                     nullptr, nullptr, &si, &pi)) {
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    result.status = static_cast<int>(code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  CloseHandle(out);
  CloseHandle(err);
  result.out = Slurp(out_path);
  result.err = Slurp(err_path);
  DeleteFileW(out_path.c_str());
  DeleteFileW(err_path.c_str());
  // Line ends as on POSIX, so that the tests compare the same text.
  for (std::string* s : {&result.out, &result.err}) {
    std::string t;
    for (std::size_t i = 0; i < s->size(); ++i) {
      if ((*s)[i] == '\r' && i + 1 < s->size() && (*s)[i + 1] == '\n') continue;
      t += (*s)[i];
    }
    *s = t;
  }
  return result;
}

}  // namespace ips::test
