#include "platform/win32/process.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "platform/win32/wide.h"

namespace romwright::win32 {
namespace {

// The patcher writes a line or two; a runaway writer must not grow the buffer without end.
// Only the end is shown to the user, so the end is what is kept.
constexpr std::size_t kMaxKeptOutput = 64 * 1024;

// NTSTATUS values of the error severity (0xC...) are what an unhandled exception leaves
// as the exit code; no ordinary program exits with one.
bool IsExceptionCode(DWORD code) { return (code & 0xF0000000u) == 0xC0000000u; }

// Owns the handles of one running process until the watcher has reported its end.
struct Watch {
  HANDLE process = nullptr;
  HANDLE standard_error = nullptr;  // read end of the pipe
  ExitHandler on_exit;
  // Set when the start failed after the watcher began: the end is then not reported,
  // since the caller was told the process did not start.
  std::atomic<bool> silent{false};

  ~Watch() {
    if (standard_error != nullptr) CloseHandle(standard_error);
    if (process != nullptr) CloseHandle(process);
  }
};

DWORD WINAPI WatchProcess(void* parameter) {
  std::unique_ptr<Watch> watch(static_cast<Watch*>(parameter));
  std::string output;
  char chunk[4096];
  DWORD read = 0;
  // Ends with ERROR_BROKEN_PIPE once the process (and any child that inherited the
  // handle) has closed its end; any other failure also ends the reading.
  while (ReadFile(watch->standard_error, chunk, sizeof chunk, &read, nullptr) && read > 0) {
    output.append(chunk, read);
    if (output.size() > 2 * kMaxKeptOutput) output.erase(0, output.size() - kMaxKeptOutput);
  }
  ProcessExit exit;
  DWORD code = 0;
  if (WaitForSingleObject(watch->process, INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(watch->process, &code)) {
    // The end cannot be told; report it as a failure rather than as a successful patch.
    exit.crashed = true;
    exit.standard_error = Utf16(LastErrorText(L"Waiting for the patcher failed"));
  } else {
    exit.crashed = IsExceptionCode(code);
    exit.exit_code = static_cast<int>(code);
    exit.standard_error = DecodeProcessOutput(output);
  }
  if (!watch->silent.load()) watch->on_exit(std::move(exit));
  return 0;
}

// An inheritable handle to the null device, for the child's standard input and output.
HANDLE OpenNullDevice(DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Closes a handle when the start sequence leaves early.
struct HandleCloser {
  HANDLE& handle;
  ~HandleCloser() {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

}  // namespace

std::optional<std::wstring> StartHiddenProcess(const PatchCommand& command, ExitHandler on_exit) {
  auto watch = std::make_unique<Watch>();
  watch->on_exit = std::move(on_exit);

  // Only the write end is inheritable: the child must not hold the read end, or the pipe
  // would never report its end.
  HANDLE error_write = nullptr;
  HandleCloser close_error_write{error_write};
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  if (!CreatePipe(&watch->standard_error, &error_write, &inherit, 0)) {
    return LastErrorText(L"CreatePipe");
  }
  if (!SetHandleInformation(watch->standard_error, HANDLE_FLAG_INHERIT, 0)) {
    return LastErrorText(L"SetHandleInformation");
  }
  HANDLE null_input = OpenNullDevice(GENERIC_READ);
  HandleCloser close_null_input{null_input};
  if (null_input == INVALID_HANDLE_VALUE) return LastErrorText(L"Opening NUL");
  HANDLE null_output = OpenNullDevice(GENERIC_WRITE);
  HandleCloser close_null_output{null_output};
  if (null_output == INVALID_HANDLE_VALUE) return LastErrorText(L"Opening NUL");

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  startup.wShowWindow = SW_HIDE;
  startup.hStdInput = null_input;
  startup.hStdOutput = null_output;
  startup.hStdError = error_write;

  const std::wstring program = Wide(command.program);
  // CreateProcessW may write into the command line, so it gets a buffer of its own.
  std::wstring command_line = Wide(WindowsCommandLine(command));
  PROCESS_INFORMATION started{};
  // Suspended until its watcher exists: a process whose end nobody would report is
  // never let run.
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, nullptr,
                      nullptr, &startup, &started)) {
    return SystemErrorText(GetLastError());
  }
  watch->process = started.hProcess;
  HandleCloser close_thread{started.hThread};

  Watch* watching = watch.get();
  HANDLE watcher = CreateThread(nullptr, 0, WatchProcess, watching, 0, nullptr);
  if (watcher == nullptr) {
    std::wstring reason = LastErrorText(L"CreateThread");
    TerminateProcess(started.hProcess, 1);
    return reason;
  }
  watch.release();  // the watcher owns it now
  CloseHandle(watcher);
  if (ResumeThread(started.hThread) == static_cast<DWORD>(-1)) {
    std::wstring reason = LastErrorText(L"ResumeThread");
    // The flag is set before the process ends, so the watcher sees it once it has ended.
    watching->silent.store(true);
    TerminateProcess(started.hProcess, 1);
    return reason;
  }
  return std::nullopt;
}

}  // namespace romwright::win32
