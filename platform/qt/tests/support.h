#pragma once

#include <QByteArray>
#include <QFileDialog>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <functional>

// Helpers for driving the real window and its real dialogs from a test.

namespace romwright::testing {

// Waits, from a timer, for the application's modal open-file dialog and hands it to act,
// which must close it. Whatever modal box is still open after the time limit is
// rejected, so a test that goes wrong fails instead of hanging in the dialog's own loop.
class FileDialogDriver {
 public:
  explicit FileDialogDriver(std::function<void(QFileDialog*)> act, int limit_ms = 5000);
  bool Ran() const { return ran_; }
  bool TimedOut() const { return timed_out_; }

 private:
  void Tick();

  std::function<void(QFileDialog*)> act_;
  QTimer timer_;
  int remaining_ticks_;
  bool ran_ = false;
  bool timed_out_ = false;
};

// Goes to the directory of path and types its file name, then accepts, as a user would.
void ChooseInDialog(QFileDialog* dialog, const QString& path);
void CancelDialog(QFileDialog* dialog);

// The visible message box that is a child of window, or null.
QMessageBox* VisibleMessageBox(QWidget* window);

// A valid IPS patch writing bytes at offset.
QByteArray IpsPatch(int offset, const QByteArray& bytes);

// Writes contents to path; false when that failed.
bool WriteFile(const QString& path, const QByteArray& contents);
QByteArray ReadFile(const QString& path);

}  // namespace romwright::testing
