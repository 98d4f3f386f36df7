#include "platform/qt/process.h"

#include <QFile>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <variant>

namespace romwright::qt {
namespace {

// How often to look for the end of the process where pidfd_open is missing.
constexpr int kPollMilliseconds = 25;

}  // namespace

std::optional<std::u16string> Process::Start(const PatchCommand& command, QObject* owner,
                                             std::function<void(const ProcessExit&)> on_exit) {
  // Paths go to the system in the file-name encoding, exactly as they stand.
  process::Command encoded;
  encoded.program = QFile::encodeName(QString::fromStdU16String(command.program)).toStdString();
  for (const std::u16string& argument : command.arguments) {
    encoded.arguments.push_back(
        QFile::encodeName(QString::fromStdU16String(argument)).toStdString());
  }
  auto started = process::Start(encoded);
  if (auto* failure = std::get_if<std::string>(&started)) {
    return QString::fromLocal8Bit(failure->data(), static_cast<qsizetype>(failure->size()))
        .toStdU16String();
  }
  new Process(std::move(std::get<process::Child>(started)), std::move(on_exit), owner);
  return std::nullopt;
}

Process::Process(process::Child child, std::function<void(const ProcessExit&)> on_exit,
                 QObject* owner)
    : QObject(owner), child_(std::move(child)), on_exit_(std::move(on_exit)) {
  if (child_.EndDescriptor() >= 0) {
    ended_ = new QSocketNotifier(child_.EndDescriptor(), QSocketNotifier::Read, this);
    connect(ended_, &QSocketNotifier::activated, this, &Process::CheckEnded);
  } else {
    poll_ = new QTimer(this);
    connect(poll_, &QTimer::timeout, this, &Process::CheckEnded);
    poll_->start(kPollMilliseconds);
  }
}

void Process::CheckEnded() {
  const auto outcome = child_.Poll();
  if (!outcome) return;  // still running
  if (ended_) ended_->setEnabled(false);
  if (poll_) poll_->stop();
  deleteLater();
  // Nothing else in this program waits for children, so the end cannot be lost unless a
  // library reaped it; its status is then unknown and nothing is reported.
  const auto* ended = std::get_if<process::Ended>(&*outcome);
  if (!ended) return;
  ProcessExit exit;
  exit.crashed = ended->crashed;
  exit.exit_code = ended->status;
  exit.standard_error = QString::fromLocal8Bit(ended->standard_error.data(),
                                               static_cast<qsizetype>(ended->standard_error.size()))
                            .toStdU16String();
  on_exit_(exit);
}

}  // namespace romwright::qt
