#include "platform/qt/system.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QFile>
#include <QString>

namespace romwright::qt {
namespace {

QByteArray LocalName(std::u16string_view path) {
  return QFile::encodeName(QString::fromUtf16(path.data(), static_cast<qsizetype>(path.size())));
}

}  // namespace

bool System::SameFile(std::u16string_view a, std::u16string_view b) const {
  struct stat first {};
  struct stat second {};
  if (stat(LocalName(a).constData(), &first) != 0) return false;
  if (stat(LocalName(b).constData(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::optional<std::u16string> System::SystemShortPath(std::u16string_view) const {
  return std::nullopt;  // Linux file systems have no short names
}

std::u16string System::ProgramDirectory() const {
  // Resolved through /proc/self/exe: a symbolic link to romwright still finds the Ips
  // that lies beside the real executable.
  return QCoreApplication::applicationDirPath().toStdU16String();
}

}  // namespace romwright::qt
