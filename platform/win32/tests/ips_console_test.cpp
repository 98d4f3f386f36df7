// The real Ips.exe as Windows starts it: "/?" from a console, a double-click from Explorer
// (no arguments, a console of its own), and the window's hidden start (standard input NUL).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/tests/support.h"

namespace romwright::win32 {
namespace {

using namespace test;

std::wstring IpsPath() { return ProgramDirectory() + L"\\Ips.exe"; }

struct Started {
  PROCESS_INFORMATION info{};
  bool ok = false;
  ~Started() {
    if (!ok) return;
    if (WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info.hProcess, 99);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
  DWORD ExitCode() const {
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    return code;
  }
  bool EndsWithin(DWORD milliseconds) const {
    return WaitForSingleObject(info.hProcess, milliseconds) == WAIT_OBJECT_0;
  }
};

HANDLE Inheritable(const wchar_t* path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Ips started hidden with standard input NUL, as the window starts it, its standard
// output going to output_file.
void StartHidden(Started& started, const std::wstring& arguments, const std::wstring& output_file) {
  HANDLE input = Inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE output = Inheritable(output_file.c_str(), GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(input, INVALID_HANDLE_VALUE);
  ASSERT_NE(output, INVALID_HANDLE_VALUE);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = output;
  std::wstring command = L"\"" + IpsPath() + L"\"" + arguments;
  started.ok = CreateProcessW(IpsPath().c_str(), command.data(), nullptr, nullptr, TRUE,
                              CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started.info) != 0;
  CloseHandle(input);
  CloseHandle(output);
  ASSERT_TRUE(started.ok) << "error " << GetLastError();
}

// program in a new console, as Explorer starts a console program on a double-click.
void StartInNewConsole(Started& started, const std::wstring& program,
                       const std::wstring& arguments) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  std::wstring command = L"\"" + program + L"\"" + arguments;
  started.ok = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE,
                              CREATE_NEW_CONSOLE, nullptr, nullptr, &startup, &started.info) != 0;
  ASSERT_TRUE(started.ok) << "error " << GetLastError();
}

void StartInOwnConsole(Started& started, const std::wstring& arguments) {
  StartInNewConsole(started, IpsPath(), arguments);
}

// Types a key into the console of another process.
bool PressKeyIn(DWORD process_id) {
  FreeConsole();
  if (!AttachConsole(process_id)) return false;
  HANDLE input =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  bool ok = false;
  if (input != INVALID_HANDLE_VALUE) {
    INPUT_RECORD keys[2] = {};
    for (int i = 0; i < 2; ++i) {
      keys[i].EventType = KEY_EVENT;
      keys[i].Event.KeyEvent.bKeyDown = i == 0;
      keys[i].Event.KeyEvent.wRepeatCount = 1;
      keys[i].Event.KeyEvent.wVirtualKeyCode = VK_SPACE;
      keys[i].Event.KeyEvent.uChar.UnicodeChar = L' ';
    }
    DWORD written = 0;
    ok = WriteConsoleInputW(input, keys, 2, &written) && written == 2;
    CloseHandle(input);
  }
  FreeConsole();
  return ok;
}

TEST(IpsOnWindows, SlashQuestionMarkShowsTheHelp) {
  TempDirectory directory(L"help");
  for (const std::wstring arguments : {L" /?", L" -o out.smc /?", L" game.smc /?"}) {
    SCOPED_TRACE(std::string(arguments.begin(), arguments.end()));
    const std::wstring output = directory.path() + L"\\out.txt";
    Started ips;
    StartHidden(ips, arguments, output);
    ASSERT_TRUE(ips.EndsWithin(10000));
    EXPECT_EQ(ips.ExitCode(), 0u);
    const std::string text = ReadBytes(output);
    EXPECT_EQ(text.rfind("usage: Ips", 0), 0u) << text;
    EXPECT_NE(text.find("--help"), std::string::npos) << text;
  }
}

TEST(IpsOnWindows, NeverWaitsWhenStartedHiddenOrGivenArguments) {
  TempDirectory directory(L"hidden");
  const std::wstring output = directory.path() + L"\\out.txt";
  Started hidden;
  StartHidden(hidden, L"", output);  // as the window starts it, with no paths at all
  ASSERT_TRUE(hidden.EndsWithin(10000)) << "waited with standard input NUL";
  EXPECT_EQ(hidden.ExitCode(), 64u);  // the usage error, not the help
  EXPECT_EQ(ReadBytes(output).find("Press any key"), std::string::npos);

  Started with_arguments;
  StartInOwnConsole(with_arguments, L" \"" + directory.path() + L"\\none.smc\" \"" +
                                        directory.path() + L"\\none.ips\"");
  EXPECT_TRUE(with_arguments.EndsWithin(10000)) << "waited although given arguments";
  EXPECT_EQ(with_arguments.ExitCode(), 2u);

  // Typed into a shell's console without arguments: the usage error, and the prompt back.
  wchar_t system[MAX_PATH] = {};
  ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
  Started from_shell;
  StartInNewConsole(from_shell, std::wstring(system) + L"\\cmd.exe",
                    L" /c \"\"" + IpsPath() + L"\"\"");
  EXPECT_TRUE(from_shell.EndsWithin(10000)) << "waited in a shell's console";
  EXPECT_EQ(from_shell.ExitCode(), 64u);
}

TEST(IpsOnWindows, DoubleClickedShowsTheHelpAndWaitsForAKey) {
  Started ips;
  StartInOwnConsole(ips, L"");
  EXPECT_FALSE(ips.EndsWithin(1500)) << "the console window would close before it is read";
  ASSERT_TRUE(PressKeyIn(ips.info.dwProcessId)) << "error " << GetLastError();
  ASSERT_TRUE(ips.EndsWithin(10000)) << "a key did not end it";
  EXPECT_EQ(ips.ExitCode(), 0u);
}

}  // namespace
}  // namespace romwright::win32
