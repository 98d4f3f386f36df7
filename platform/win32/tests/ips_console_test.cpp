// The real Ips.exe as Windows starts it: "/?" from a console, a double-click from Explorer
// (no arguments, a console of its own), files dropped onto it in Explorer (two arguments, a
// console of its own), and the window's hidden start (standard input NUL).
//
// These programs are started here with CreateProcessW rather than through the process
// library: Explorer's starts need a new console of their own (CREATE_NEW_CONSOLE) and keys
// typed into it, and the hidden start sends standard output and error together into a
// file; the library offers neither, and the window never needs them.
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
  // Waits until the process has used no processor time for `quiet` milliseconds (it then
  // waits for something, a key here), or has ended, or `limit` milliseconds have passed.
  // Ips asks at its start whether its console is its own; typing into that console attaches
  // this process to it, so keys typed before Ips has asked (a slow start on a loaded machine)
  // would make it answer no.
  void SettlesWithin(DWORD quiet, DWORD limit) const {
    const auto used = [&] {
      FILETIME created, exited, kernel, user;
      if (!GetProcessTimes(info.hProcess, &created, &exited, &kernel, &user)) return ~0ull;
      return (ULONGLONG{kernel.dwHighDateTime} << 32 | kernel.dwLowDateTime) +
             (ULONGLONG{user.dwHighDateTime} << 32 | user.dwLowDateTime);
    };
    ULONGLONG last = used();
    DWORD still = 0;
    for (DWORD waited = 0; waited < limit && still < quiet && !EndsWithin(100); waited += 100) {
      const ULONGLONG now = used();
      still = now == last ? still + 100 : 0;
      last = now;
    }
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

// Types keys into the console of another process, each pressed and released alone.
bool TypeIn(DWORD process_id, const std::vector<WORD>& keys) {
  FreeConsole();
  if (!AttachConsole(process_id)) return false;
  HANDLE input =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  bool ok = input != INVALID_HANDLE_VALUE;
  for (std::size_t k = 0; ok && k < keys.size(); ++k) {
    INPUT_RECORD events[2] = {};
    for (int i = 0; i < 2; ++i) {
      events[i].EventType = KEY_EVENT;
      events[i].Event.KeyEvent.bKeyDown = i == 0;
      events[i].Event.KeyEvent.wRepeatCount = 1;
      events[i].Event.KeyEvent.wVirtualKeyCode = keys[k];
      events[i].Event.KeyEvent.uChar.UnicodeChar = keys[k] == VK_SPACE ? L' ' : L'\0';
    }
    DWORD written = 0;
    ok = WriteConsoleInputW(input, events, 2, &written) && written == 2;
  }
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  FreeConsole();
  return ok;
}

// What a user may press alone while reading: none of them is the key asked for.
const std::vector<WORD> kModifiersAndLocks = {VK_SHIFT, VK_CONTROL, VK_MENU,    VK_LWIN,
                                              VK_RWIN,  VK_CAPITAL, VK_NUMLOCK, VK_SCROLL};

// Ips waits in its console: modifier and lock keys alone do not end it, a space does.
void ExpectWaitsForAKey(Started& ips, DWORD status) {
  ips.SettlesWithin(1000, 30000);
  EXPECT_FALSE(ips.EndsWithin(500)) << "the console window would close before it is read";
  ASSERT_TRUE(TypeIn(ips.info.dwProcessId, kModifiersAndLocks)) << "error " << GetLastError();
  EXPECT_FALSE(ips.EndsWithin(1000)) << "a modifier or lock key alone ended it";
  ASSERT_TRUE(TypeIn(ips.info.dwProcessId, {VK_SPACE})) << "error " << GetLastError();
  ASSERT_TRUE(ips.EndsWithin(10000)) << "a key did not end it";
  EXPECT_EQ(ips.ExitCode(), status);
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

// Every line Ips writes ends in CRLF, the lines of the help included, whatever reads them.
TEST(IpsOnWindows, EveryLineEndsInCrLf) {
  TempDirectory directory(L"crlf");
  const std::wstring output = directory.path() + L"\\out.txt";
  for (const std::wstring arguments : {L" --help", L" --create --help", L" --bogus"}) {
    SCOPED_TRACE(std::string(arguments.begin(), arguments.end()));
    Started ips;
    StartHidden(ips, arguments, output);
    ASSERT_TRUE(ips.EndsWithin(10000));
    const std::string text = ReadBytes(output);
    ASSERT_GT(text.size(), 2u);
    EXPECT_TRUE(text.ends_with("\r\n")) << text;
    for (std::size_t at = 0; at < text.size(); ++at) {
      const bool line_end = text[at] == '\n' && at > 0 && text[at - 1] == '\r';
      const bool before_line_end = text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n';
      if (text[at] == '\n' || text[at] == '\r') {
        ASSERT_TRUE(line_end || before_line_end) << "byte " << at << " of\n" << text;
      }
    }
  }
}

TEST(IpsOnWindows, NeverWaitsWhenStartedHiddenOrFromAShell) {
  TempDirectory directory(L"hidden");
  const std::wstring output = directory.path() + L"\\out.txt";
  const std::wstring missing_files =
      L" \"" + directory.path() + L"\\none.smc\" \"" + directory.path() + L"\\none.ips\"";
  // As the window starts it, with no paths at all (the usage error, not the help) and with
  // files that fail.
  for (const auto& [arguments, status] : {std::pair<std::wstring, DWORD>{L"", 64},
                                          std::pair<std::wstring, DWORD>{missing_files, 2}}) {
    Started hidden;
    StartHidden(hidden, arguments, output);
    ASSERT_TRUE(hidden.EndsWithin(10000)) << "waited with standard input NUL";
    EXPECT_EQ(hidden.ExitCode(), status);
    EXPECT_EQ(ReadBytes(output).find("Press any key"), std::string::npos);
  }

  // Typed into a shell's console: the error, and the prompt back.
  wchar_t system[MAX_PATH] = {};
  ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
  for (const auto& [arguments, status] : {std::pair<std::wstring, DWORD>{L"", 64},
                                          std::pair<std::wstring, DWORD>{missing_files, 2}}) {
    Started from_shell;
    StartInNewConsole(from_shell, std::wstring(system) + L"\\cmd.exe",
                      L" /c \"\"" + IpsPath() + L"\"" + arguments + L"\"");
    EXPECT_TRUE(from_shell.EndsWithin(10000)) << "waited in a shell's console";
    EXPECT_EQ(from_shell.ExitCode(), status);
  }
}

TEST(IpsOnWindows, DoubleClickedShowsTheHelpAndWaitsForAKey) {
  Started ips;
  StartInOwnConsole(ips, L"");
  ExpectWaitsForAKey(ips, 0);
}

// Two files dropped onto Ips.exe in Explorer: a console of its own that closes with it. A
// failed run waits until its message has been read; a patched ROM needs no reading.
TEST(IpsOnWindows, DroppedFilesWaitForAKeyOnlyWhenTheRunFails) {
  TempDirectory directory(L"dropped");
  const std::wstring rom = directory.path() + L"\\game.smc";
  const std::wstring patch = directory.path() + L"\\fix.ips";
  ASSERT_TRUE(WriteBytes(rom, std::string(64, 'r')));
  ASSERT_TRUE(WriteBytes(patch, std::string("PATCH\0\0\x10\0\x03xyzEOF", 16)));

  Started failed;
  StartInOwnConsole(failed, L" \"" + directory.path() + L"\\none.smc\" \"" + patch + L"\"");
  ExpectWaitsForAKey(failed, 2);

  Started patched;
  StartInOwnConsole(patched, L" \"" + rom + L"\" \"" + patch + L"\"");
  ASSERT_TRUE(patched.EndsWithin(10000)) << "waited although the ROM was patched";
  EXPECT_EQ(patched.ExitCode(), 0u);
  EXPECT_EQ(ReadBytes(rom), std::string(16, 'r') + "xyz" + std::string(45, 'r'));

  // Explorer passes dropped files in no particular order: the patch first is taken the right
  // way round, since exactly one of the two is a whole valid patch.
  const std::wstring other = directory.path() + L"\\other.smc";
  ASSERT_TRUE(WriteBytes(other, std::string(64, 's')));
  Started swapped;
  StartInOwnConsole(swapped, L" \"" + patch + L"\" \"" + other + L"\"");
  ASSERT_TRUE(swapped.EndsWithin(10000)) << "waited although the ROM was patched";
  EXPECT_EQ(swapped.ExitCode(), 0u);
  EXPECT_EQ(ReadBytes(other), std::string(16, 's') + "xyz" + std::string(45, 's'));
  EXPECT_EQ(ReadBytes(patch), std::string("PATCH\0\0\x10\0\x03xyzEOF", 16));
}

}  // namespace
}  // namespace romwright::win32
