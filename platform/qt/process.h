#pragma once

#include <sys/types.h>

#include <QObject>
#include <functional>
#include <optional>
#include <string>

#include "launch/patch_command.h"

class QSocketNotifier;
class QTimer;

namespace romwright::qt {

// One started patcher, watched until it ends. The process is started without a shell, its
// standard input and output on /dev/null and its standard error in an anonymous memory
// file rather than a pipe: a pipe would break when the window closes first, and a
// patcher writing to it would then get SIGPIPE and stop half-way through the ROM. The
// watcher is a child of the window; destroying it stops the watching, never the process.
class Process final : public QObject {
  Q_OBJECT

 public:
  // Starts command. Returns the system's reason text when it could not be started;
  // otherwise on_exit runs on the event thread once the process has ended, unless owner
  // has been destroyed by then.
  static std::optional<std::u16string> Start(const PatchCommand& command, QObject* owner,
                                             std::function<void(const ProcessExit&)> on_exit);

  ~Process() override;

 private:
  Process(pid_t pid, int error_file, std::function<void(const ProcessExit&)> on_exit,
          QObject* owner);
  void CheckEnded();

  pid_t pid_;
  int error_file_;
  int pid_fd_ = -1;
  std::function<void(const ProcessExit&)> on_exit_;
  QSocketNotifier* ended_ = nullptr;  // readable once the process has ended (pidfd)
  QTimer* poll_ = nullptr;            // used instead where the kernel has no pidfd
};

}  // namespace romwright::qt
