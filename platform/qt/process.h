#pragma once

#include <QObject>
#include <functional>
#include <optional>
#include <string>

#include "launch/patch_command.h"
#include "process/process.h"

class QSocketNotifier;
class QTimer;

namespace romwright::qt {

// One started patcher, watched from the event loop until it ends. The process library
// starts it without a shell, standard input and output on /dev/null and standard error
// in an anonymous memory file, which (unlike a pipe) cannot break when the window closes
// first. The watcher is a child of the window; destroying it stops the watching, never
// the process.
class Process final : public QObject {
  Q_OBJECT

 public:
  // Starts command. Returns the system's reason text when it could not be started;
  // otherwise on_exit runs on the event thread once the process has ended, unless owner
  // has been destroyed by then.
  static std::optional<std::u16string> Start(const PatchCommand& command, QObject* owner,
                                             std::function<void(const ProcessExit&)> on_exit);

 private:
  Process(process::Child child, std::function<void(const ProcessExit&)> on_exit, QObject* owner);
  void CheckEnded();

  process::Child child_;
  std::function<void(const ProcessExit&)> on_exit_;
  QSocketNotifier* ended_ = nullptr;  // readable once the process has ended (pidfd)
  QTimer* poll_ = nullptr;            // used instead where the kernel has no pidfd
};

}  // namespace romwright::qt
