// Programs started without waiting: the end learned through the end descriptor, standard
// error's tail, and Kill.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <variant>

#include "process/process.h"

namespace romwright::process {
namespace {

// The script is a single argument after -c, so only /bin/sh parses it; Start itself passes each
// argument as it stands.
Command Shell(const std::string& script) { return {"/bin/sh", {"-c", script}}; }

// Waits on the end descriptor (or polls where there is none) for up to ten seconds.
Outcome WaitForEnd(Child& child) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < limit) {
    // Poll comes first because it hands the end out only once, so the first Poll that finds it
    // must be the one whose result is returned.
    if (auto outcome = child.Poll()) return *outcome;
    pollfd ended{child.EndDescriptor(), POLLIN, 0};
    // With a pidfd, poll waits up to 100 ms for it to become readable; without one, poll with no
    // descriptors just sleeps 10 ms. The result is ignored either way, since the next Poll
    // decides.
    if (ended.fd >= 0) {
      poll(&ended, 1, 100);
    } else {
      poll(nullptr, 0, 10);
    }
  }
  // A timeout comes back as the string alternative, which Finish reports as a failure; the program
  // is left running.
  return std::string("still running after ten seconds");
}

// On a start failure or an unlearned end, this adds a failure and returns a default Ended (status
// 0, no output), so the test's own checks fail too rather than throwing from std::get.
Ended Finish(std::variant<Child, std::string> started) {
  if (auto* failure = std::get_if<std::string>(&started)) {
    ADD_FAILURE() << *failure;
    return {};
  }
  const Outcome outcome = WaitForEnd(std::get<Child>(started));
  if (auto* failure = std::get_if<std::string>(&outcome)) {
    ADD_FAILURE() << *failure;
    return {};
  }
  return std::get<Ended>(outcome);
}

TEST(Start, ReportsStatusAndStandardErrorButNotOutput) {
  // Standard input is the null device: read finds its end at once rather than waiting.
  int calls = 0;
  // "printed" goes to the null device and is never seen. The handler runs inside the Poll that
  // finds the end, so calls is already 1 when Finish returns.
  const Ended ended =
      Finish(Start(Shell("read line; echo printed; printf 'got [%s]' \"$line\" >&2; exit 3"),
                   [&](const Outcome& outcome) {
                     ++calls;
                     EXPECT_TRUE(std::holds_alternative<Ended>(outcome));
                   }));
  EXPECT_FALSE(ended.crashed);
  EXPECT_EQ(ended.status, 3);
  EXPECT_EQ(ended.standard_error, "got []");
  EXPECT_EQ(calls, 1);
}

TEST(Start, KeepsOnlyTheEndOfAFloodOfStandardError) {
  // That is 200000 x's then LAST, 200004 bytes in all; ReadTail keeps the last 65536, which end in
  // "xLAST".
  const Ended ended =
      Finish(Start(Shell("head -c 200000 /dev/zero | tr '\\0' x >&2; printf LAST >&2")));
  EXPECT_EQ(ended.status, 0);
  ASSERT_EQ(ended.standard_error.size(), 64u * 1024u);
  EXPECT_EQ(ended.standard_error.substr(ended.standard_error.size() - 5), "xLAST");
}

TEST(Start, KillEndsTheProgramAndTheEndTellsTheSignal) {
  // exec makes the shell become sleep, so SIGKILL reaches the sleeping program itself.
  auto started = Start(Shell("exec sleep 30"));
  ASSERT_TRUE(std::holds_alternative<Child>(started)) << std::get<std::string>(started);
  Child& child = std::get<Child>(started);
  EXPECT_FALSE(child.Poll());
  EXPECT_FALSE(child.Kill());
  const Outcome outcome = WaitForEnd(child);
  ASSERT_TRUE(std::holds_alternative<Ended>(outcome)) << std::get<std::string>(outcome);
  EXPECT_TRUE(std::get<Ended>(outcome).crashed);
  EXPECT_EQ(std::get<Ended>(outcome).status, SIGKILL);
  // Once ended, the end is not reported twice and killing again is harmless.
  EXPECT_FALSE(child.Poll());
  EXPECT_FALSE(child.Kill());
}

TEST(Start, IdIsTheProgramsOwn) {
  auto started = Start(Shell("printf %s $$ >&2"));
  ASSERT_TRUE(std::holds_alternative<Child>(started)) << std::get<std::string>(started);
  // The shell's $$ is its own pid; Id is read before Finish takes started by move.
  const std::string id = std::to_string(std::get<Child>(started).Id());
  EXPECT_EQ(Finish(std::move(started)).standard_error, id);
}

TEST(Run, CollectsBothOutputsAndTellsASignal) {
  auto run = process::Run(Shell("printf out; printf err >&2; exit 4"));
  ASSERT_TRUE(std::holds_alternative<Ended>(run)) << std::get<std::string>(run);
  EXPECT_FALSE(std::get<Ended>(run).crashed);
  EXPECT_EQ(std::get<Ended>(run).status, 4);
  EXPECT_EQ(std::get<Ended>(run).standard_output, "out");
  EXPECT_EQ(std::get<Ended>(run).standard_error, "err");
  // The shell sends itself SIGTERM, which FromStatus reports as crashed with the signal's number
  // as status.
  run = process::Run(Shell("kill -TERM $$"));
  ASSERT_TRUE(std::holds_alternative<Ended>(run)) << std::get<std::string>(run);
  EXPECT_TRUE(std::get<Ended>(run).crashed);
  EXPECT_EQ(std::get<Ended>(run).status, SIGTERM);
}

TEST(Start, AMissingProgramIsTheSystemsReasonAndNoEnd) {
  bool called = false;
  // posix_spawn fails with ENOENT, so Start returns only strerror's text and on_end never runs.
  const auto started = Start({"/nonexistent/program", {}}, [&](const Outcome&) { called = true; });
  ASSERT_TRUE(std::holds_alternative<std::string>(started));
  EXPECT_NE(std::get<std::string>(started).find("No such file"), std::string::npos)
      << std::get<std::string>(started);
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace romwright::process
