// The Ips program on Windows: Unicode arguments through wmain (linked with -municode),
// passed on as UTF-8. "/?" asks for the help, as with Windows' own console programs.
#include <windows.h>

#include <string>
#include <vector>

#include "ips/command/command.h"
#include "ips/fs/fs.h"
#include "ips/host/host.h"
#include "text/utf.h"

namespace {

// "/?" before a "--": no file name can hold a "?", so it is never a path.
bool AsksForHelp(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--") return false;
    if (arg == "/?") return true;
  }
  return false;
}

// Started from Explorer (a double-click, or files dropped onto it): standard input is an
// interactive console, and that console was made for this process alone (a shell's console
// lists the shell too). Started by the window, standard input is NUL; from a pipe or a file,
// no console mode.
bool StartedInOwnConsole() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (input == nullptr || input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) {
    return false;
  }
  DWORD processes[2] = {};
  return GetConsoleProcessList(processes, 2) <= 1;
}

// Keys that only change what another key means, or toggle a lock: pressed alone they are
// not the "any key" the user was asked for (Shift, Ctrl or Alt held while dropping files).
bool IsModifierOrLock(WORD key) {
  switch (key) {
    case VK_SHIFT:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_CONTROL:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_MENU:
    case VK_LMENU:
    case VK_RMENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return true;
    default:
      return false;
  }
}

// Keeps the console window open until what it shows has been read. Returns at once when the
// console cannot be read, so a broken console never leaves the process hanging.
void WaitForKey() {
  patcher::host::WriteStdout("\nPress any key to close this window.");
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  FlushConsoleInputBuffer(input);
  INPUT_RECORD record{};
  DWORD read = 0;
  while (ReadConsoleInputW(input, &record, 1, &read) && read == 1) {
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
        !IsModifierOrLock(record.Event.KeyEvent.wVirtualKeyCode)) {
      return;
    }
  }
}

}  // namespace

extern "C" int wmain(int argc, wchar_t** argv) {
  patcher::host::InitProcess(patcher::fs::RemoveTemporaryFiles);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(romwright::EncodeUtf8(argv[i]));
  if (AsksForHelp(args)) return patcher::Main({"--help"});
  if (!StartedInOwnConsole()) return patcher::Main(args);
  if (args.empty()) {
    // A window that flashed the usage error and closed would tell the user nothing.
    const int status = patcher::Main({"--help"});
    WaitForKey();
    return status;
  }
  // Files dropped onto Ips.exe in Explorer: its console closes with the process, so a run
  // that fails waits until its message has been read. Explorer passes two dropped files in
  // no particular order.
  const int status = patcher::Main(
      args, args.size() == 2 ? patcher::Setting{.dropped = true} : patcher::Setting{});
  if (status != patcher::kExitPatched) WaitForKey();
  return status;
}
