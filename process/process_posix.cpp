#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "process/process.h"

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

// posix_spawn's file actions, released on every path out.
struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

}  // namespace

std::variant<Finished, std::string> Run(const Command& command) {
  Capture out, err;
  out.file = memfd_create("process-stdout", MFD_CLOEXEC);
  if (out.file < 0) return Reason("memfd_create", errno);
  err.file = memfd_create("process-stderr", MFD_CLOEXEC);
  if (err.file < 0) return Reason("memfd_create", errno);

  FileActions setup;
  int failed = posix_spawn_file_actions_adddup2(&setup.actions, out.file, STDOUT_FILENO);
  if (failed == 0)
    failed = posix_spawn_file_actions_adddup2(&setup.actions, err.file, STDERR_FILENO);
  if (failed != 0) return Reason("posix_spawn_file_actions_adddup2", failed);

  std::vector<char*> argv{const_cast<char*>(command.program.c_str())};
  for (const std::string& argument : command.arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  failed = posix_spawn(&pid, argv[0], &setup.actions, nullptr, argv.data(), environ);
  if (failed != 0) return Reason(("starting " + command.program).c_str(), failed);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Reason("waitpid", errno);
  }
  Finished finished;
  finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (auto failure = ReadAll(out.file, finished.standard_output)) return *failure;
  if (auto failure = ReadAll(err.file, finished.standard_error)) return *failure;
  return finished;
}

}  // namespace romwright::process
