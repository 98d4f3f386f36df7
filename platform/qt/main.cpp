#include <QApplication>

#include "platform/qt/window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);  // takes Qt's own options only; Romwright has none
  // Lets the desktop match the window to romwright.desktop (its icon, its name).
  QGuiApplication::setDesktopFileName(QStringLiteral("romwright"));
  romwright::qt::Window window;
  window.show();
  return app.exec();
}
