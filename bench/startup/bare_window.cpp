// The baseline: an empty Qt window of Romwright's client size, started and shown the way
// romwright is, ending after its first paint. With "--label" it also shows one line of
// text, which separates the cost of Qt's font set-up from that of romwright's own window.
#include <QApplication>
#include <QLabel>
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
  if (app.arguments().contains(QStringLiteral("--label"))) {
    new QLabel(QStringLiteral("Enter the path of the .ips Patch:"), &window);
  }
  ExitAfterFirstPaint exit;
  window.installEventFilter(&exit);
  window.show();
  return app.exec();
}
