// The baseline: an empty Qt window of Romwright's client size, started and shown the way
// romwright is, ending after its first paint.
#include <QApplication>
#include <QScreen>
#include <QWidget>

#include "app/layout.h"
#include "exit_after_first_paint.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  const double dpi = window.screen()->logicalDotsPerInch();
  const romwright::PixelRect client = romwright::ToPixels(romwright::kClientArea, dpi);
  window.setGeometry(client.x, client.y, client.width, client.height);
  window.setFixedSize(client.width, client.height);
  ExitAfterFirstPaint exit;
  window.installEventFilter(&exit);
  window.show();
  return app.exec();
}
