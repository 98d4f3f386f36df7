#include <QApplication>

#include "platform/qt/qt_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);  // takes Qt's own options only; Romwright has none
  romwright::QtWindow window;
  window.show();
  return app.exec();
}
