#pragma once

#include <QObject>

#include "process/process.h"

class QSocketNotifier;
class QTimer;

namespace romwright::qt {

// Watches one started program from the event loop until it ends, which is all the Qt
// backend adds to the process library: on POSIX the end is learned by asking for it, and
// here that happens on the event thread. The program's end handler runs from there. A
// child of the window: destroying it stops the watching, never the program.
class ProcessWatch final : public QObject {
  Q_OBJECT

 public:
  ProcessWatch(process::Child child, QObject* owner);

 private:
  void CheckEnded();

  process::Child child_;
  QSocketNotifier* ended_ = nullptr;  // readable once the process has ended (pidfd)
  QTimer* poll_ = nullptr;            // used instead where the kernel has no pidfd
};

}  // namespace romwright::qt
