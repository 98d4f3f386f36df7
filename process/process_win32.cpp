#include <windows.h>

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

}  // namespace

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
