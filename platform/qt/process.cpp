#include "platform/qt/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace romwright::qt {
namespace {

// Only the end of standard error is shown (its last line); a patcher that writes
// megabytes of diagnostics must not make the window hold them all.
constexpr off_t kKeptErrorBytes = 64 * 1024;

// How often to look for the end of the process where pidfd_open is missing.
constexpr int kPollMilliseconds = 25;

std::u16string Reason(int error) {
  return QString::fromLocal8Bit(std::strerror(error)).toStdU16String();
}

std::u16string ReadErrorTail(int file) {
  struct stat info {};
  if (fstat(file, &info) != 0 || info.st_size <= 0) return {};
  const off_t start = info.st_size > kKeptErrorBytes ? info.st_size - kKeptErrorBytes : 0;
  std::vector<char> bytes(static_cast<std::size_t>(info.st_size - start));
  const ssize_t got = pread(file, bytes.data(), bytes.size(), start);
  if (got <= 0) return {};
  return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(got)).toStdU16String();
}

// posix_spawn's attribute and file-action objects, released on every path out.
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

}  // namespace

std::optional<std::u16string> Process::Start(const PatchCommand& command, QObject* owner,
                                             std::function<void(const ProcessExit&)> on_exit) {
  // Paths go to the system in the file-name encoding, exactly as they stand: no shell
  // ever sees them, so blanks, quotes or "$(...)" are just characters of a name.
  std::vector<QByteArray> encoded;
  encoded.push_back(QFile::encodeName(QString::fromStdU16String(command.program)));
  for (const std::u16string& argument : command.arguments) {
    encoded.push_back(QFile::encodeName(QString::fromStdU16String(argument)));
  }
  std::vector<char*> argv;
  for (QByteArray& bytes : encoded) argv.push_back(bytes.data());
  argv.push_back(nullptr);

  const int error_file = memfd_create("romwright-patcher-stderr", MFD_CLOEXEC);
  if (error_file < 0) return Reason(errno);

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, error_file, STDERR_FILENO);
  // The patcher starts with no blocked signals and SIGPIPE at its default, whatever this
  // process has set up for itself.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const int failed =
      posix_spawn(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), environ);
  if (failed != 0) {
    close(error_file);
    return Reason(failed);
  }
  new Process(pid, error_file, std::move(on_exit), owner);
  return std::nullopt;
}

Process::Process(pid_t pid, int error_file, std::function<void(const ProcessExit&)> on_exit,
                 QObject* owner)
    : QObject(owner), pid_(pid), error_file_(error_file), on_exit_(std::move(on_exit)) {
  // Through syscall(): glibc's own pidfd_open is newer than some systems Romwright runs on,
  // and the kernel may lack it too (ENOSYS), in which case a timer asks instead.
  pid_fd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  if (pid_fd_ >= 0) {
    ended_ = new QSocketNotifier(pid_fd_, QSocketNotifier::Read, this);
    connect(ended_, &QSocketNotifier::activated, this, &Process::CheckEnded);
  } else {
    poll_ = new QTimer(this);
    connect(poll_, &QTimer::timeout, this, &Process::CheckEnded);
    poll_->start(kPollMilliseconds);
  }
}

Process::~Process() {
  // The process is deliberately left running: a patch in progress must finish even when
  // the window is gone. The system reaps it once this program has ended.
  if (pid_fd_ >= 0) close(pid_fd_);
  close(error_file_);
}

void Process::CheckEnded() {
  int status = 0;
  const pid_t reaped = waitpid(pid_, &status, WNOHANG);
  if (reaped == 0) return;                   // still running
  if (reaped < 0 && errno == EINTR) return;  // the next notification asks again
  if (ended_) ended_->setEnabled(false);
  if (poll_) poll_->stop();
  deleteLater();
  // Nothing else in this program waits for children, so -1 (ECHILD) cannot happen unless
  // a library reaped it; its status is then unknown and nothing is reported.
  if (reaped != pid_) return;
  ProcessExit exit;
  exit.crashed = WIFSIGNALED(status);
  exit.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
  exit.standard_error = ReadErrorTail(error_file_);
  on_exit_(exit);
}

}  // namespace romwright::qt
