#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "process/process.h"
#include "text/utf.h"

extern char** environ;

namespace romwright::process {
namespace {

std::string Reason(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

// An anonymous file rather than a pipe: the child may write any amount without waiting
// for a reader, and nothing is left behind on disk.
struct Capture {
  int file = -1;
  ~Capture() {
    if (file >= 0) close(file);
  }
};

// Reads the whole of a capture file into text; returns what failed.
std::optional<std::string> ReadAll(int file, std::string& text) {
  if (lseek(file, 0, SEEK_SET) < 0) return Reason("lseek", errno);
  char chunk[4096];
  for (;;) {
    const ssize_t got = read(file, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Reason("read", errno);
    if (got == 0) return std::nullopt;
    text.append(chunk, static_cast<std::size_t>(got));
  }
}

// posix_spawn's file actions and attributes, released on every path out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

constexpr off_t kKeptErrorBytes = 64 * 1024;

std::string ReadTail(int file) {
  struct stat info {};
  if (fstat(file, &info) != 0 || info.st_size <= 0) return {};
  const off_t start = info.st_size > kKeptErrorBytes ? info.st_size - kKeptErrorBytes : 0;
  std::string bytes(static_cast<std::size_t>(info.st_size - start), '\0');
  const ssize_t got = pread(file, bytes.data(), bytes.size(), start);
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

std::vector<char*> Argv(const Command& command) {
  std::vector<char*> argv{const_cast<char*>(command.program.c_str())};
  for (const std::string& argument : command.arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  return argv;
}

Ended FromStatus(int status) {
  Ended ended;
  ended.crashed = WIFSIGNALED(status);
  ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
  return ended;
}

}  // namespace

NativeString ToNative(std::u16string_view text) { return EncodeUtf8(text); }

std::u16string FromNative(const NativeString& text) { return DecodeUtf8Lossy(text); }

std::u16string OutputText(std::string_view bytes) { return DecodeUtf8Lossy(bytes); }

struct Child::State {
  pid_t pid = 0;
  bool reaped = false;
  // An anonymous file rather than a pipe: a pipe would break once the watcher is gone,
  // and a program writing to it would then get SIGPIPE and stop half-way through.
  Capture error;
  Capture ended;  // pidfd; -1 where the kernel has none
  EndHandler on_end;
};

Child::Child(std::shared_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
// The program is deliberately left running; the system reaps it once this one has ended.
Child::~Child() = default;

unsigned long Child::Id() const { return static_cast<unsigned long>(state_->pid); }

int Child::EndDescriptor() const { return state_->ended.file; }

std::optional<Outcome> Child::Poll() {
  if (state_->reaped) return std::nullopt;
  int status = 0;
  const pid_t got = waitpid(state_->pid, &status, WNOHANG);
  if (got == 0) return std::nullopt;                   // still running
  if (got < 0 && errno == EINTR) return std::nullopt;  // the next call asks again
  state_->reaped = true;
  Outcome outcome;
  if (got < 0) {
    outcome = Reason("waitpid", errno);
  } else {
    Ended ended = FromStatus(status);
    ended.standard_error = ReadTail(state_->error.file);
    outcome = std::move(ended);
  }
  if (state_->on_end) state_->on_end(outcome);
  return outcome;
}

std::optional<NativeString> Child::Kill() {
  if (state_->reaped) return std::nullopt;
  if (kill(state_->pid, SIGKILL) != 0) return Reason("kill", errno);
  return std::nullopt;
}

std::variant<Child, NativeString> Start(const Command& command, EndHandler on_end, Visibility) {
  auto state = std::make_shared<Child::State>();
  state->on_end = std::move(on_end);
  state->error.file = memfd_create("process-stderr", MFD_CLOEXEC);
  if (state->error.file < 0) return Reason("memfd_create", errno);

  SpawnSetup setup;
  int failed =
      posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (failed == 0) {
    failed =
        posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (failed == 0) {
    failed = posix_spawn_file_actions_adddup2(&setup.actions, state->error.file, STDERR_FILENO);
  }
  if (failed != 0) return Reason("posix_spawn_file_actions", failed);
  // The program starts with no blocked signals and SIGPIPE at its default, whatever this
  // process has set up for itself.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  failed = posix_spawnattr_setsigmask(&setup.attributes, &none);
  if (failed == 0) failed = posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  if (failed == 0) {
    failed =
        posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  if (failed != 0) return Reason("posix_spawnattr", failed);

  std::vector<char*> argv = Argv(command);
  failed =
      posix_spawn(&state->pid, argv[0], &setup.actions, &setup.attributes, argv.data(), environ);
  // Only the system's reason: the caller names the program in its own message.
  if (failed != 0) return std::string(std::strerror(failed));
  // Through syscall(): glibc's own pidfd_open is newer than some systems this runs on, and
  // the kernel may lack it too (ENOSYS); the caller then polls instead.
  state->ended.file = static_cast<int>(syscall(SYS_pidfd_open, state->pid, 0));
  return Child(std::move(state));
}

std::variant<Ended, NativeString> Run(const Command& command) {
  Capture out, err;
  out.file = memfd_create("process-stdout", MFD_CLOEXEC);
  if (out.file < 0) return Reason("memfd_create", errno);
  err.file = memfd_create("process-stderr", MFD_CLOEXEC);
  if (err.file < 0) return Reason("memfd_create", errno);

  SpawnSetup setup;
  int failed = posix_spawn_file_actions_adddup2(&setup.actions, out.file, STDOUT_FILENO);
  if (failed == 0)
    failed = posix_spawn_file_actions_adddup2(&setup.actions, err.file, STDERR_FILENO);
  if (failed != 0) return Reason("posix_spawn_file_actions_adddup2", failed);

  std::vector<char*> argv = Argv(command);
  pid_t pid = 0;
  failed = posix_spawn(&pid, argv[0], &setup.actions, nullptr, argv.data(), environ);
  if (failed != 0) return Reason(("starting " + command.program).c_str(), failed);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Reason("waitpid", errno);
  }
  Ended ended = FromStatus(status);
  if (auto failure = ReadAll(out.file, ended.standard_output)) return *failure;
  if (auto failure = ReadAll(err.file, ended.standard_error)) return *failure;
  return ended;
}

}  // namespace romwright::process
