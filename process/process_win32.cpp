#include <windows.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "launch/patch_command.h"
#include "process/process.h"
#include "win32_error/win32_error.h"

namespace romwright::process {
namespace {

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return "?";
  std::string result(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, result.data(), bytes, nullptr, nullptr);
  return result;
}

// "what: the system's reason (error N)" for the calling thread's last error.
std::string LastError(const std::string& what) {
  const DWORD code = GetLastError();
  const std::wstring text = SystemMessage(code);
  return what + ": " + (text.empty() ? "" : Utf8(text) + " ") + "(error " + std::to_string(code) +
         ")";
}

std::optional<std::u16string> Utf16(const std::string& text) {
  if (text.empty()) return std::u16string();
  const int size = static_cast<int>(text.size());
  const int units =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (units <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), units);
  return std::u16string(wide.begin(), wide.end());
}

// Owns a handle; closed on every path out.
struct Handle {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

// A temporary file the child inherits for its output; deleted once closed. A file rather
// than a pipe: the child may write any amount without waiting for a reader.
std::optional<std::string> OpenCapture(Handle& file) {
  wchar_t directory[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, directory);
  if (length == 0 || length > MAX_PATH) return LastError("GetTempPathW");
  wchar_t path[MAX_PATH + 1];
  if (GetTempFileNameW(directory, L"prc", 0, path) == 0) return LastError("GetTempFileNameW");
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  file.handle = CreateFileW(
      path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file.handle == INVALID_HANDLE_VALUE) return LastError("CreateFileW");
  return std::nullopt;
}

// Reads a capture file from its start, with line ends as on POSIX.
std::optional<std::string> ReadAll(HANDLE file, std::string& text) {
  if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
    return LastError("SetFilePointer");
  }
  char chunk[4096];
  DWORD got = 0;
  std::string raw;
  for (;;) {
    if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) return LastError("ReadFile");
    if (got == 0) break;
    raw.append(chunk, got);
  }
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    text += raw[i];
  }
  return std::nullopt;
}

// The system's text for an error code followed by the code.
std::string ErrorText(DWORD code) {
  const std::wstring text = SystemMessage(code);
  if (text.empty()) return "error " + std::to_string(code);
  return Utf8(text) + " (error " + std::to_string(code) + ")";
}

// An inheritable handle to the null device, for the child's standard input and output.
HANDLE OpenNullDevice(DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

constexpr std::size_t kKeptErrorBytes = 64 * 1024;

// NTSTATUS values of the error severity (0xC...) are what an unhandled exception leaves
// as the exit code; no ordinary program exits with one.
bool IsExceptionCode(DWORD code) { return (code & 0xF0000000u) == 0xC0000000u; }

// The command line in UTF-16 as the core quotes it; nothing when a part is not UTF-8.
std::optional<PatchCommand> Wide(const Command& command) {
  PatchCommand line;
  const auto program = Utf16(command.program);
  if (!program) return std::nullopt;
  line.program = *program;
  for (const std::string& argument : command.arguments) {
    const auto converted = Utf16(argument);
    if (!converted) return std::nullopt;
    line.arguments.push_back(*converted);
  }
  return line;
}

}  // namespace

// Shared by the Child and its watcher thread, which outlives the Child when need be.
struct Child::State {
  Handle process;
  Handle error;  // read end of the pipe
  EndHandler on_end;
  // Set when the start failed after the watcher began: the end is then not reported,
  // since the caller was told the program did not start.
  std::atomic<bool> silent{false};
  std::mutex lock;
  std::optional<Outcome> outcome;  // under lock; set by the watcher
  bool taken = false;              // under lock; Poll has returned the outcome
};

namespace {

DWORD WINAPI Watch(void* parameter) {
  std::shared_ptr<Child::State> state(*static_cast<std::shared_ptr<Child::State>*>(parameter));
  delete static_cast<std::shared_ptr<Child::State>*>(parameter);
  std::string output;
  char chunk[4096];
  DWORD read = 0;
  // Ends with ERROR_BROKEN_PIPE once the program (and any child that inherited the handle)
  // has closed its end; any other failure also ends the reading.
  while (ReadFile(state->error.handle, chunk, sizeof chunk, &read, nullptr) && read > 0) {
    output.append(chunk, read);
    if (output.size() > 2 * kKeptErrorBytes) output.erase(0, output.size() - kKeptErrorBytes);
  }
  if (output.size() > kKeptErrorBytes) output.erase(0, output.size() - kKeptErrorBytes);
  Outcome outcome;
  DWORD code = 0;
  if (WaitForSingleObject(state->process.handle, INFINITE) != WAIT_OBJECT_0) {
    outcome = LastError("WaitForSingleObject");
  } else if (!GetExitCodeProcess(state->process.handle, &code)) {
    outcome = LastError("GetExitCodeProcess");
  } else {
    outcome = Ended{IsExceptionCode(code), static_cast<int>(code), std::move(output)};
  }
  if (state->silent.load()) return 0;
  {
    std::lock_guard<std::mutex> hold(state->lock);
    state->outcome = outcome;
  }
  if (state->on_end) state->on_end(outcome);
  return 0;
}

}  // namespace

Child::Child(std::shared_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
// The program is deliberately left running, and the watcher keeps the state it needs.
Child::~Child() = default;

int Child::EndDescriptor() const { return -1; }

std::optional<Outcome> Child::Poll() {
  std::lock_guard<std::mutex> hold(state_->lock);
  if (!state_->outcome || state_->taken) return std::nullopt;
  state_->taken = true;
  return state_->outcome;
}

std::optional<std::string> Child::Kill() {
  if (WaitForSingleObject(state_->process.handle, 0) == WAIT_OBJECT_0) return std::nullopt;
  if (!TerminateProcess(state_->process.handle, 1)) return LastError("TerminateProcess");
  return std::nullopt;
}

std::variant<Child, std::string> Start(const Command& command, EndHandler on_end) {
  const auto line = Wide(command);
  if (!line) return "the program's name or an argument is not UTF-8";
  auto state = std::make_shared<Child::State>();
  state->on_end = std::move(on_end);

  // Only the write end is inheritable: the child must not hold the read end, or the pipe
  // would never report its end.
  Handle error_write;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  if (!CreatePipe(&state->error.handle, &error_write.handle, &inherit, 0)) {
    return LastError("CreatePipe");
  }
  if (!SetHandleInformation(state->error.handle, HANDLE_FLAG_INHERIT, 0)) {
    return LastError("SetHandleInformation");
  }
  Handle null_input{OpenNullDevice(GENERIC_READ)};
  if (null_input.handle == INVALID_HANDLE_VALUE) return LastError("Opening NUL");
  Handle null_output{OpenNullDevice(GENERIC_WRITE)};
  if (null_output.handle == INVALID_HANDLE_VALUE) return LastError("Opening NUL");

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  startup.wShowWindow = SW_HIDE;
  startup.hStdInput = null_input.handle;
  startup.hStdOutput = null_output.handle;
  startup.hStdError = error_write.handle;
  // The program's path is given explicitly, so a blank in it never makes Windows try a
  // shorter name; CreateProcessW may write into the command line, so it is a copy.
  const std::wstring program(line->program.begin(), line->program.end());
  const std::u16string quoted = WindowsCommandLine(*line);
  std::wstring command_line(quoted.begin(), quoted.end());
  PROCESS_INFORMATION started{};
  // Suspended until its watcher exists: a program whose end nobody would report is never
  // let run.
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, nullptr,
                      nullptr, &startup, &started)) {
    // Only the system's reason: the caller names the program in its own message.
    return ErrorText(GetLastError());
  }
  state->process.handle = started.hProcess;
  Handle thread{started.hThread};

  auto* shared = new std::shared_ptr<Child::State>(state);
  HANDLE watcher = CreateThread(nullptr, 0, Watch, shared, 0, nullptr);
  if (watcher == nullptr) {
    delete shared;
    std::string reason = LastError("CreateThread");
    TerminateProcess(started.hProcess, 1);
    return reason;
  }
  CloseHandle(watcher);
  if (ResumeThread(started.hThread) == static_cast<DWORD>(-1)) {
    std::string reason = LastError("ResumeThread");
    // The flag is set before the program ends, so the watcher sees it once it has ended.
    state->silent.store(true);
    TerminateProcess(started.hProcess, 1);
    return reason;
  }
  return Child(std::move(state));
}

std::variant<Finished, std::string> Run(const Command& command) {
  PatchCommand line;
  const auto program = Utf16(command.program);
  if (!program) return "the program's name is not UTF-8";
  line.program = *program;
  for (const std::string& argument : command.arguments) {
    const auto converted = Utf16(argument);
    if (!converted) return "an argument is not UTF-8";
    line.arguments.push_back(*converted);
  }
  Handle out, err;
  if (auto failure = OpenCapture(out)) return *failure;
  if (auto failure = OpenCapture(err)) return *failure;

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out.handle;
  startup.hStdError = err.handle;
  // The program's path is given explicitly, so a blank in it never makes Windows try a
  // shorter name; CreateProcessW may write into the command line, so it is a copy.
  const std::wstring program_path(line.program.begin(), line.program.end());
  const std::u16string quoted = WindowsCommandLine(line);
  std::wstring command_line(quoted.begin(), quoted.end());
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(program_path.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup,
                      &started)) {
    return LastError("starting " + command.program);
  }
  Handle process{started.hProcess};
  Handle thread{started.hThread};
  if (WaitForSingleObject(process.handle, INFINITE) != WAIT_OBJECT_0) {
    return LastError("WaitForSingleObject");
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process.handle, &code)) return LastError("GetExitCodeProcess");
  Finished finished;
  finished.status = static_cast<int>(code);
  if (auto failure = ReadAll(out.handle, finished.standard_output)) return *failure;
  if (auto failure = ReadAll(err.handle, finished.standard_error)) return *failure;
  return finished;
}

}  // namespace romwright::process
