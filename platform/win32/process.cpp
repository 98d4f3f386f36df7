#include "platform/win32/process.h"

#include <windows.h>

#include <string>
#include <utility>
#include <variant>

#include "platform/win32/wide.h"
#include "process/process.h"

namespace romwright::win32 {
namespace {

// UTF-16 to UTF-8 for the process library; nothing when the text has a lone surrogate,
// which no UTF-8 can carry.
std::optional<std::string> Utf8(std::u16string_view text) {
  if (text.empty()) return std::string();
  const std::wstring wide = Wide(text);
  const int size = static_cast<int>(wide.size());
  const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, nullptr,
                                        0, nullptr, nullptr);
  if (bytes <= 0) return std::nullopt;
  std::string result(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, result.data(), bytes,
                      nullptr, nullptr);
  return result;
}

// The library's texts are UTF-8 (the system's messages included).
std::u16string FromUtf8(const std::string& text) { return DecodeProcessOutput(text); }

}  // namespace

std::optional<std::wstring> StartHiddenProcess(const PatchCommand& command, ExitHandler on_exit) {
  process::Command encoded;
  const auto program = Utf8(command.program);
  if (!program) return L"The program's path is not valid Unicode.";
  encoded.program = *program;
  for (const std::u16string& argument : command.arguments) {
    const auto converted = Utf8(argument);
    if (!converted) return L"A path is not valid Unicode.";
    encoded.arguments.push_back(*converted);
  }
  // Runs on the library's watcher thread, which outlives the Child dropped below.
  auto report = [on_exit = std::move(on_exit)](const process::Outcome& outcome) {
    ProcessExit exit;
    if (const auto* ended = std::get_if<process::Ended>(&outcome)) {
      exit.crashed = ended->crashed;
      exit.exit_code = ended->status;
      exit.standard_error = DecodeProcessOutput(ended->standard_error);
    } else {
      // The end cannot be told; report it as a failure rather than as a successful patch.
      exit.crashed = true;
      exit.standard_error =
          u"Waiting for the patcher failed: " + FromUtf8(std::get<std::string>(outcome));
    }
    on_exit(std::move(exit));
  };
  auto started = process::Start(encoded, std::move(report));
  if (const auto* failure = std::get_if<std::string>(&started)) {
    return Wide(FromUtf8(*failure));
  }
  return std::nullopt;
}

}  // namespace romwright::win32
