#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "launch/patch_command.h"
#include "platform/win32/tests/support.h"
#include "platform/win32/wide.h"
#include "process/process.h"

namespace romwright::win32 {
namespace {

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

using test::ProgramDirectory;
using test::TempDirectory;

std::string Hex(std::u16string_view text) {
  std::string hex;
  char unit[5];
  for (char16_t c : text) {
    std::snprintf(unit, sizeof unit, "%04x", static_cast<unsigned>(c));
    hex += unit;
  }
  return hex;
}

// What the echo program reports when it received exactly these arguments.
std::string Report(std::u16string_view program, const std::vector<std::u16string>& arguments) {
  std::string list;
  for (const auto& argument : arguments) {
    list += '[';
    list += Hex(argument);
    list += ']';
  }
  std::string report = "exe=";
  report += Hex(program);
  report += ";crt=" + list;
  report += ";shell=" + list;
  report += '\n';
  return report;
}

// The end of a program started with the process library, which reports it on its own
// watcher thread.
class Finished {
 public:
  Finished() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Finished() { CloseHandle(event_); }
  process::EndHandler Handler() {
    return [this](const process::Outcome& end) {
      end_ = end;
      SetEvent(event_);
    };
  }
  bool Wait() { return WaitForSingleObject(event_, 10000) == WAIT_OBJECT_0; }
  process::Ended exit() const {
    if (const auto* ended = std::get_if<process::Ended>(&end_)) return *ended;
    ADD_FAILURE() << "the end was not learned";
    return {};
  }

 private:
  HANDLE event_;
  process::Outcome end_;
};

TEST(WindowsLaunch, ArgumentsArriveIntactThroughTheCommandLine) {
  // Started as "Patch" starts Ips, the echo program in its place. A blank in the program's
  // directory, and a decoy where a search of the unquoted line would look first
  // ("...\echo.exe" for "...\echo dir\Ips.exe").
  TempDirectory directory(L"echo dir \u00e4");
  const std::wstring parent = directory.path().substr(0, directory.path().find_last_of(L'\\'));
  const std::wstring program = directory.path() + L"\\Ips.exe";
  const std::wstring echo = ProgramDirectory() + L"\\win32-tests\\EchoArgs.exe";
  ASSERT_TRUE(test::CopyTo(echo, program));
  ASSERT_TRUE(test::CopyTo(echo, parent + L"\\echo.exe"));

  const std::vector<std::vector<std::u16string>> cases = {
      {u"C:\\Roms\\hero.smc", u"C:\\Patches\\fix.ips"},
      {u"", u""},
      {u"C:\\Program Files\\Roms\\Long Game Title.smc", u"C:\\Progra~1\\fix it.ips"},
      {u"say \"hi\"", u"\"quoted\""},
      {u"trailing\\", u"C:\\dir with blank\\"},
      {u"a\\\\\"b", u"\\\\server\\share\\x.ips"},
      {u"tab\there", u"$(rm -rf x); & | < > ^ %PATH%"},
      {u"\u00e4\u00f6\u00fc\u00df \u65e5\u672c \U0001F600",
       u"\u0416\u0443\u0440\u043d\u0430\u043b.ips"},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(Hex(arguments[0]) + " " + Hex(arguments[1]));
    Finished finished;
    const process::Command command =
        PatchCommandLine(PathStyle::Windows, Utf16(directory.path()), arguments[0], arguments[1]);
    ASSERT_EQ(command.program, program);
    auto started = process::Start(command, finished.Handler());
    // Wine now and then refuses a start with "Internal error (error 1359)" that the next try
    // does not meet (seen once in several runs of this suite, on the first start after the
    // copy); a real failure repeats, so one more try keeps the test about the arguments.
    if (const auto* failure = std::get_if<std::wstring>(&started);
        failure && failure->find(L"(error 1359)") != std::wstring::npos) {
      started = process::Start(command, finished.Handler());
    }
    ASSERT_TRUE(std::holds_alternative<process::Child>(started))
        << Narrow(std::get<std::wstring>(started));
    ASSERT_TRUE(finished.Wait());
    EXPECT_FALSE(finished.exit().crashed);
    EXPECT_EQ(finished.exit().status, 7);
    EXPECT_EQ(finished.exit().standard_error, Report(Utf16(program), arguments));
  }
}

TEST(WindowsLaunch, MissingProgramIsReportedAndNeverFinishes) {
  TempDirectory directory(L"empty");
  bool called = false;
  const auto started =
      process::Start(PatchCommandLine(PathStyle::Windows, Utf16(directory.path()), u"a", u"b"),
                     [&](const process::Outcome&) { called = true; });
  ASSERT_TRUE(std::holds_alternative<std::wstring>(started));
  const std::wstring& failure = std::get<std::wstring>(started);
  EXPECT_NE(failure.find(L"error 2"), std::wstring::npos) << Narrow(failure);  // not found
  Sleep(200);
  EXPECT_FALSE(called);
}

TEST(WindowsLaunch, DecodesTheChildsStandardError) {
  // UTF-8 when valid, else the ANSI code page: a patcher's message must never be lost.
  EXPECT_EQ(process::OutputText("Ips: caf\xc3\xa9.smc: not found\r\n"),
            u"Ips: caf\u00e9.smc: not found\r\n");
  EXPECT_EQ(process::OutputText(""), u"");
  const std::u16string ansi = process::OutputText("caf\xe9");
  ASSERT_EQ(ansi.size(), 4u);
  EXPECT_EQ(ansi.substr(0, 3), u"caf");
}

}  // namespace
}  // namespace romwright::win32
