#include "support.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>

#include "test_support/patch_builder.h"

namespace romwright::testing {

namespace {
constexpr int kTickMs = 20;
}

FileDialogDriver::FileDialogDriver(std::function<void(QFileDialog*)> act, int limit_ms)
    : act_(std::move(act)), remaining_ticks_(limit_ms / kTickMs) {
  QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
  timer_.start(kTickMs);
}

void FileDialogDriver::Tick() {
  QWidget* modal = QApplication::activeModalWidget();
  if (!ran_) {
    if (auto* dialog = qobject_cast<QFileDialog*>(modal); dialog && dialog->isVisible()) {
      ran_ = true;
      act_(dialog);
      return;
    }
  }
  if (--remaining_ticks_ > 0) return;
  if (modal == nullptr) {
    timer_.stop();
    return;
  }
  // One box a tick: a rejected box leaves its own event loop only when control returns
  // to it.
  timed_out_ = true;
  if (auto* box = qobject_cast<QDialog*>(modal)) {
    box->reject();
  } else {
    modal->close();
  }
}

void ChooseInDialog(QFileDialog* dialog, const QString& path) {
  // Go to the directory and select the bare name: the name field reads a '"' as the start
  // of a list of names, so a quote in a directory name cannot be typed there. selectFile
  // also clears the view's selection, which would otherwise win over the name field, but
  // it leaves the field alone while the field has focus.
  const QFileInfo file(path);
  dialog->setDirectory(file.absolutePath());
  auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  Q_ASSERT(name);
  name->clearFocus();
  dialog->selectFile(file.fileName());
  if (name->text() != file.fileName()) {
    qWarning("the dialog's name field shows %s", qPrintable(name->text()));
    CancelDialog(dialog);
    return;
  }
  static_cast<QDialog*>(dialog)->accept();
}

void CancelDialog(QFileDialog* dialog) { static_cast<QDialog*>(dialog)->reject(); }

QMessageBox* VisibleMessageBox(QWidget* window) {
  for (QMessageBox* box : window->findChildren<QMessageBox*>()) {
    if (box->isVisible()) return box;
  }
  return nullptr;
}

QByteArray IpsPatch(int offset, const QByteArray& bytes) {
  const std::string patch =
      PatchBuilder()
          .Record(static_cast<std::uint32_t>(offset), {bytes.begin(), bytes.end()})
          .Eof()
          .String();
  return QByteArray(patch.data(), static_cast<qsizetype>(patch.size()));
}

bool WriteFile(const QString& path, const QByteArray& contents) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace romwright::testing
