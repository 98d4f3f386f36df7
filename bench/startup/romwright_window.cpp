// romwright's own start-up (platform/qt/main.cpp), ending after the window's first paint.
#include <QApplication>

#include "exit_after_first_paint.h"
#include "platform/qt/window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QGuiApplication::setDesktopFileName(QStringLiteral("romwright"));
  romwright::qt::Window window;
  ExitAfterFirstPaint exit;
  window.installEventFilter(&exit);
  window.show();
  return app.exec();
}
