#include "platform/qt/process_watch.h"

#include <QSocketNotifier>
#include <QTimer>

namespace romwright::qt {
namespace {

// How often to look for the end of the process where pidfd_open is missing.
constexpr int kPollMilliseconds = 25;

}  // namespace

ProcessWatch::ProcessWatch(process::Child child, QObject* owner)
    : QObject(owner), child_(std::move(child)) {
  if (child_.EndDescriptor() >= 0) {
    ended_ = new QSocketNotifier(child_.EndDescriptor(), QSocketNotifier::Read, this);
    connect(ended_, &QSocketNotifier::activated, this, &ProcessWatch::CheckEnded);
  } else {
    poll_ = new QTimer(this);
    connect(poll_, &QTimer::timeout, this, &ProcessWatch::CheckEnded);
    poll_->start(kPollMilliseconds);
  }
}

void ProcessWatch::CheckEnded() {
  // Poll runs the end handler once it finds the end.
  if (!child_.Poll()) return;  // still running
  if (ended_) ended_->setEnabled(false);
  if (poll_) poll_->stop();
  deleteLater();
}

}  // namespace romwright::qt
