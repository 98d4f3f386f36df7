#include <windows.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "process/process.h"
#include "process/windows_command_line.h"
#include "text/utf.h"
#include "win32_error/win32_error.h"

namespace romwright::process {
namespace {

// Owns a handle; closed on every path out.
struct Handle {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

// A temporary file the child inherits for its output; deleted once closed. A file rather
// than a pipe: the child may write any amount without waiting for a reader.
std::optional<std::wstring> OpenCapture(Handle& file) {
  wchar_t directory[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, directory);
  if (length == 0 || length > MAX_PATH) return LastErrorText(L"GetTempPathW");
  wchar_t path[MAX_PATH + 1];
  if (GetTempFileNameW(directory, L"prc", 0, path) == 0) return LastErrorText(L"GetTempFileNameW");
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  file.handle = CreateFileW(
      path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file.handle == INVALID_HANDLE_VALUE) return LastErrorText(L"CreateFileW");
  return std::nullopt;
}

// Reads a capture file from its start, with line ends as on POSIX.
std::optional<std::wstring> ReadAll(HANDLE file, std::string& text) {
  if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
    return LastErrorText(L"SetFilePointer");
  }
  char chunk[4096];
  DWORD got = 0;
  std::string raw;
  for (;;) {
    if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) return LastErrorText(L"ReadFile");
    if (got == 0) break;
    raw.append(chunk, got);
  }
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    text += raw[i];
  }
  return std::nullopt;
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

// The command line CreateProcessW is given: the program's path always quoted, each
// argument as CommandLineToArgvW and the C runtime read it back. CreateProcessW may write
// into it, so it is a string of its own.
std::wstring CommandLine(const Command& command) {
  std::vector<std::u16string> arguments;
  for (const std::wstring& argument : command.arguments) {
    arguments.emplace_back(argument.begin(), argument.end());
  }
  const std::u16string line =
      WindowsCommandLine(std::u16string(command.program.begin(), command.program.end()), arguments);
  return std::wstring(line.begin(), line.end());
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
    outcome = LastErrorText(L"WaitForSingleObject");
  } else if (!GetExitCodeProcess(state->process.handle, &code)) {
    outcome = LastErrorText(L"GetExitCodeProcess");
  } else {
    outcome = Ended{IsExceptionCode(code), static_cast<int>(code), {}, std::move(output)};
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

unsigned long Child::Id() const { return GetProcessId(state_->process.handle); }

int Child::EndDescriptor() const { return -1; }

std::optional<Outcome> Child::Poll() {
  std::lock_guard<std::mutex> hold(state_->lock);
  if (!state_->outcome || state_->taken) return std::nullopt;
  state_->taken = true;
  return state_->outcome;
}

std::optional<NativeString> Child::Kill() {
  if (WaitForSingleObject(state_->process.handle, 0) == WAIT_OBJECT_0) return std::nullopt;
  if (!TerminateProcess(state_->process.handle, 1)) return LastErrorText(L"TerminateProcess");
  return std::nullopt;
}

std::variant<Child, NativeString> Start(const Command& command, EndHandler on_end,
                                        Visibility visibility) {
  auto state = std::make_shared<Child::State>();
  state->on_end = std::move(on_end);

  // Only the write end is inheritable: the child must not hold the read end, or the pipe
  // would never report its end.
  Handle error_write;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  if (!CreatePipe(&state->error.handle, &error_write.handle, &inherit, 0)) {
    return LastErrorText(L"CreatePipe");
  }
  if (!SetHandleInformation(state->error.handle, HANDLE_FLAG_INHERIT, 0)) {
    return LastErrorText(L"SetHandleInformation");
  }
  Handle null_input{OpenNullDevice(GENERIC_READ)};
  if (null_input.handle == INVALID_HANDLE_VALUE) return LastErrorText(L"Opening NUL");
  Handle null_output{OpenNullDevice(GENERIC_WRITE)};
  if (null_output.handle == INVALID_HANDLE_VALUE) return LastErrorText(L"Opening NUL");

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  if (visibility == Visibility::Hidden) {
    startup.dwFlags |= STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
  }
  startup.hStdInput = null_input.handle;
  startup.hStdOutput = null_output.handle;
  startup.hStdError = error_write.handle;
  // The program's path is given explicitly, so a blank in it never makes Windows try a
  // shorter name; CreateProcessW may write into the command line, so it is a copy.
  std::wstring command_line = CommandLine(command);
  PROCESS_INFORMATION started{};
  // Suspended until its watcher exists: a program whose end nobody would report is never
  // let run.
  if (!CreateProcessW(command.program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, nullptr,
                      nullptr, &startup, &started)) {
    // Only the system's reason: the caller names the program in its own message.
    return SystemErrorText(GetLastError());
  }
  state->process.handle = started.hProcess;
  Handle thread{started.hThread};

  auto* shared = new std::shared_ptr<Child::State>(state);
  HANDLE watcher = CreateThread(nullptr, 0, Watch, shared, 0, nullptr);
  if (watcher == nullptr) {
    delete shared;
    std::wstring reason = LastErrorText(L"CreateThread");
    TerminateProcess(started.hProcess, 1);
    return reason;
  }
  CloseHandle(watcher);
  if (ResumeThread(started.hThread) == static_cast<DWORD>(-1)) {
    std::wstring reason = LastErrorText(L"ResumeThread");
    // The flag is set before the program ends, so the watcher sees it once it has ended.
    state->silent.store(true);
    TerminateProcess(started.hProcess, 1);
    return reason;
  }
  return Child(std::move(state));
}

std::variant<Ended, NativeString> Run(const Command& command) {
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
  std::wstring command_line = CommandLine(command);
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(command.program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup,
                      &started)) {
    return LastErrorText(L"starting " + command.program);
  }
  Handle process{started.hProcess};
  Handle thread{started.hThread};
  if (WaitForSingleObject(process.handle, INFINITE) != WAIT_OBJECT_0) {
    return LastErrorText(L"WaitForSingleObject");
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process.handle, &code)) return LastErrorText(L"GetExitCodeProcess");
  Ended ended{IsExceptionCode(code), static_cast<int>(code), {}, {}};
  if (auto failure = ReadAll(out.handle, ended.standard_output)) return *failure;
  if (auto failure = ReadAll(err.handle, ended.standard_error)) return *failure;
  return ended;
}

NativeString ToNative(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

std::u16string FromNative(const NativeString& text) {
  return std::u16string(text.begin(), text.end());
}

std::u16string OutputText(std::string_view bytes) {
  if (auto text = DecodeUtf8(bytes)) return *std::move(text);
  const int size = static_cast<int>(bytes.size());
  // The ANSI code page maps every byte to something.
  const int units = MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
  if (units > 0) {
    std::wstring text(static_cast<std::size_t>(units), L'\0');
    if (MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, text.data(), units) == units) {
      return std::u16string(text.begin(), text.end());
    }
  }
  // Not even the ANSI code page took it: keep the ASCII bytes, which carry the message.
  std::u16string text;
  for (char c : bytes) text.push_back(static_cast<unsigned char>(c) < 0x80 ? c : u'?');
  return text;
}

}  // namespace romwright::process
