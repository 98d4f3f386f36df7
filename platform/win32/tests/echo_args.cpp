// Reports how it was started, on standard error as one line, so the launch test can
// compare: its own path, the arguments as the C runtime split them, and as
// CommandLineToArgvW split them. Each text is written as hex UTF-16 units, so nothing
// depends on a code page. Exits with 7, which the test expects back.
#include <windows.h>
// shellapi.h needs windows.h before it.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

std::string Hex(const wchar_t* text) {
  std::string hex;
  char unit[5];
  for (; *text != L'\0'; ++text) {
    std::snprintf(unit, sizeof unit, "%04x", static_cast<unsigned>(*text));
    hex += unit;
  }
  return hex;
}

std::string List(int count, wchar_t** arguments) {
  std::string list;
  // Argument 0 is the program; only the arguments after it are compared.
  for (int i = 1; i < count; ++i) {
    list += '[';
    list += Hex(arguments[i]);
    list += ']';
  }
  return list;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wchar_t own[32768] = {};
  GetModuleFileNameW(nullptr, own, 32768);
  int shell_count = 0;
  wchar_t** shell = CommandLineToArgvW(GetCommandLineW(), &shell_count);
  std::string line = "exe=";
  line += Hex(own);
  line += ";crt=";
  line += List(argc, argv);
  line += ";shell=";
  line += shell != nullptr ? List(shell_count, shell) : "failed";
  line += '\n';
  _setmode(_fileno(stderr), _O_BINARY);  // "\n" as written, not "\r\n"
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 7;
}
