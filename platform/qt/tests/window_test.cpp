// The real window under whatever Qt platform the test runs on (offscreen, or xcb on Xvfb).
#include "platform/qt/window.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include <memory>

#include "support.h"
#include "version/version.h"

using namespace romwright;

namespace {

QRect Expected(ControlId id, double dpi) {
  const PixelRect r = ToPixels(ControlById(id).rect, dpi);
  return QRect(r.x, r.y, r.width, r.height);
}

// What the screen shows of the window's client area, in device pixels: the real frame
// buffer on X, the backing store on the offscreen platform; the widget's own rendering
// where neither can be read.
QImage ClientImage(qt::Window& window) {
  QPixmap shot = window.screen()->grabWindow(window.winId(), 0, 0, window.width(), window.height());
  if (shot.isNull() || shot.deviceIndependentSize().toSize() != window.size()) {
    shot = window.grab();
  }
  QImage image = shot.toImage().convertToFormat(QImage::Format_RGB32);
  image.setDevicePixelRatio(shot.devicePixelRatio());
  return image;
}

// The device pixel at the centre of widget pixel (x, y). Under high-DPI scaling one widget
// pixel covers a fraction of device pixels; its centre lies inside whatever was filled
// over the whole widget pixel.
QColor At(const QImage& image, int x, int y) {
  const double ratio = image.devicePixelRatio();
  return image.pixelColor(int((x + 0.5) * ratio), int((y + 0.5) * ratio));
}

// The band colour at each client pixel row, as the window must paint it.
std::vector<QColor> ExpectedRowColours(const qt::Window& window) {
  std::vector<QColor> rows(static_cast<std::size_t>(window.height()));
  const auto bands = GradientBands(window.OuterHeight(), window.OuterWidth(), 255, 0, 0, true);
  if (!bands) return {};
  for (const GradientBand& band : *bands) {
    const PixelRect r = BoxToPixels(band.x1, band.y1, band.x2, band.y2, window.Dpi());
    for (int y = std::max(r.y, 0); y < std::min(r.y + r.height, window.height()); ++y) {
      rows[static_cast<std::size_t>(y)] =
          QColor(band.colour.red, band.colour.green, band.colour.blue);
    }
  }
  return rows;
}

void ShowAndActivate(QWidget& window) {
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  // Without a window manager nothing activates a new window by itself.
  window.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&window));
}

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { window_ = std::make_unique<qt::Window>(); }
  void cleanup() { window_.reset(); }

  void captionIsSetBeforeFirstShow() {
    QCOMPARE(window_->windowTitle(), QString::fromUtf16(kCaptionText));
    QVERIFY(!window_->isVisible());
  }

  void controlsSitAtTheirTwipPlaces() {
    const double dpi = window_->Dpi();
    QCOMPARE(dpi, window_->screen()->logicalDotsPerInch());
    for (const Control& control : Controls()) {
      QWidget* widget = window_->Widget(control.id);
      QVERIFY(widget);
      QCOMPARE(widget->objectName(),
               QString::fromLatin1(control.name.data(), qsizetype(control.name.size())));
      QCOMPARE(widget->geometry(), Expected(control.id, dpi));
      QCOMPARE(window_->Text(control.id), std::u16string(control.text));
      QVERIFY(widget->isEnabled());
    }
    const PixelRect client = ToPixels(kClientArea, dpi);
    QCOMPARE(window_->geometry(), QRect(client.x, client.y, client.width, client.height));
    if (dpi == 96) QCOMPARE(window_->size(), QSize(252, 222));
  }

  void controlKindsAndSettings() {
    auto* patch_box = qobject_cast<QLineEdit*>(window_->Widget(ControlId::txtIPS));
    auto* rom_box = qobject_cast<QLineEdit*>(window_->Widget(ControlId::txtRom));
    QVERIFY(patch_box && rom_box);
    QVERIFY(patch_box->isReadOnly() && rom_box->isReadOnly());
    for (int i = 0; i < kSlotBoxCount; ++i) {
      auto* slot = qobject_cast<QLineEdit*>(window_->Widget(SlotBox(i)));
      QVERIFY(slot && !slot->isReadOnly());
    }
    for (ControlId id :
         {ControlId::Command1, ControlId::Command2, ControlId::Command3, ControlId::Command4}) {
      auto* button = qobject_cast<QPushButton*>(window_->Widget(id));
      QVERIFY(button);
      QVERIFY(!button->isDefault() && !button->autoDefault());
    }
    for (ControlId id : {ControlId::Label1, ControlId::Label2, ControlId::Label3}) {
      auto* label = qobject_cast<QLabel*>(window_->Widget(id));
      QVERIFY(label);
      QVERIFY(label->wordWrap());
      QVERIFY(!label->autoFillBackground());
      QCOMPARE(label->focusPolicy(), Qt::NoFocus);
      QCOMPARE(label->alignment(), Qt::AlignLeft | Qt::AlignTop);
    }
  }

  void fontIsRequestedOnTheWindowAndInherited() {
    const QFont font = window_->font();
    QCOMPARE(font.family(), QStringLiteral("Trebuchet MS"));
    QCOMPARE(font.pointSizeF(), 8.25);
    QCOMPARE(font.weight(), QFont::Normal);
    QVERIFY(!font.italic() && !font.underline() && !font.strikeOut());
    for (const Control& control : Controls()) {
      QWidget* widget = window_->Widget(control.id);
      QVERIFY2(!widget->testAttribute(Qt::WA_SetFont), control.name.data());
      QCOMPARE(widget->font(), font);
    }
  }

  void windowHasFixedSizeAndNoMaximizeButton() {
    const QSize size = window_->size();
    QCOMPARE(window_->minimumSize(), size);
    QCOMPARE(window_->maximumSize(), size);
    QVERIFY(!(window_->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(window_->windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(window_->windowFlags() & Qt::WindowCloseButtonHint);
    ShowAndActivate(*window_);
    // A request from the program, as a window manager's resize would be, cannot change it.
    window_->resize(size * 2);
    QTest::qWait(50);
    QCOMPARE(window_->size(), size);
    QVERIFY(!window_->windowIcon().isNull());
  }

  void slotBoxesAreOutOfView() {
    ShowAndActivate(*window_);
    for (int i = 0; i < kSlotBoxCount; ++i) {
      QWidget* slot = window_->Widget(SlotBox(i));
      QVERIFY(slot->isVisible());  // ordinary boxes, only placed out of view
      QVERIFY(slot->geometry().top() >= window_->height());
      QVERIFY(slot->visibleRegion().isEmpty());
    }
  }

  void firstFocusAndTabOrder() {
    ShowAndActivate(*window_);
    QCOMPARE(QApplication::focusWidget(), window_->Widget(ControlId::txtIPS));
    const ControlId expected[] = {
        ControlId::txtRom,   ControlId::Command1, ControlId::Command2, ControlId::Command3,
        ControlId::Command4, ControlId::Text0,    ControlId::Text1,    ControlId::Text2,
        ControlId::Text3,    ControlId::Text4,    ControlId::Text5,    ControlId::Text6,
        ControlId::Text7,    ControlId::Text8,    ControlId::Text9,    ControlId::txtIPS};
    for (ControlId id : expected) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget()->objectName(), window_->Widget(id)->objectName());
    }
  }

  void enterAndEscapePressNothing() {
    ShowAndActivate(*window_);
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (ControlId id :
         {ControlId::Command1, ControlId::Command2, ControlId::Command3, ControlId::Command4}) {
      spies.push_back(std::make_unique<QSignalSpy>(qobject_cast<QPushButton*>(window_->Widget(id)),
                                                   &QPushButton::clicked));
    }
    for (ControlId id : {ControlId::txtIPS, ControlId::txtRom, ControlId::Command1}) {
      window_->Widget(id)->setFocus();
      for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        QTest::keyClick(window_->Widget(id), Qt::Key(key));
      }
    }
    QTest::qWait(20);
    for (const auto& spy : spies) QCOMPARE(spy->count(), 0);
    QVERIFY(window_->isVisible());
  }

  // Every client pixel row, in a column no control covers, has its band's colour: the top
  // band pure red and each band 4 lower in red, as far down as the outer size lets them
  // reach into the client area.
  void bandsFromTheScreen() {
    ShowAndActivate(*window_);
    const int column = window_->width() - 1;
    for (const Control& control : Controls()) {
      QVERIFY(!window_->Widget(control.id)
                   ->geometry()
                   .intersects(QRect(column, 0, 1, window_->height())));
    }
    const std::vector<QColor> rows = ExpectedRowColours(*window_);
    QCOMPARE(rows.size(), std::size_t(window_->height()));
    QCOMPARE(rows.front(), QColor(255, 0, 0));
    int bands_seen = 1;
    for (std::size_t y = 1; y < rows.size(); ++y) {
      QVERIFY(rows[y].isValid());  // no row between two bands
      if (rows[y] != rows[y - 1]) {
        QCOMPARE(rows[y].red(), rows[y - 1].red() - 4);
        ++bands_seen;
      }
    }
    // 3330 client twips hold at least 52 bands of at most 64 twips.
    QVERIFY2(bands_seen >= 52, qPrintable(QString::number(bands_seen)));

    QTRY_VERIFY_WITH_TIMEOUT(At(ClientImage(*window_), column, 0) == QColor(255, 0, 0), 2000);
    const QImage image = ClientImage(*window_);
    for (int y = 0; y < window_->height(); ++y) {
      QCOMPARE(At(image, column, y), rows[std::size_t(y)]);
    }
    // Under high-DPI scaling band edges fall between device pixels: still no device row
    // may show anything but a band colour, which a gap between two bands would.
    const int device_column = image.width() - 1;
    for (int y = 0; y < image.height(); ++y) {
      const QColor pixel = image.pixelColor(device_column, y);
      QVERIFY2(pixel.green() == 0 && pixel.blue() == 0 && pixel.red() % 4 == 3,
               qPrintable(QStringLiteral("device row %1: %2").arg(y).arg(pixel.name())));
    }
  }

  // The labels are transparent: most of their pixels show the band behind them, and their
  // text is drawn in the highlighted-text colour.
  void labelsDrawHighlightedTextOverTheBands() {
    ShowAndActivate(*window_);
    const std::vector<QColor> rows = ExpectedRowColours(*window_);
    const QColor text = QApplication::palette().color(QPalette::HighlightedText);
    const QImage image = ClientImage(*window_);
    const double ratio = image.devicePixelRatio();
    for (ControlId id : {ControlId::Label1, ControlId::Label2, ControlId::Label3}) {
      const QRect logical = window_->Widget(id)->geometry() & window_->rect();
      const QRect visible(
          QPoint(int(logical.left() * ratio), int(logical.top() * ratio)),
          QPoint(int((logical.right() + 1) * ratio) - 1, int((logical.bottom() + 1) * ratio) - 1));
      int band = 0;
      int text_pixels = 0;
      for (int y = visible.top(); y <= visible.bottom(); ++y) {
        const QColor behind = rows[std::size_t((y + 0.5) / ratio)];
        for (int x = visible.left(); x <= visible.right(); ++x) {
          const QColor pixel = image.pixelColor(x, y);
          band += pixel == behind;
          text_pixels += pixel == text;
        }
      }
      const int area = visible.width() * visible.height();
      QVERIFY2(band * 2 > area, ControlById(id).name.data());
      QVERIFY2(text_pixels > 0, ControlById(id).name.data());
    }
  }

  // The desktop's colours reach the window as a posted palette change.
  void labelColourFollowsTheDesktop() {
    const QPalette original = QApplication::palette();
    QPalette changed = original;
    changed.setColor(QPalette::HighlightedText, QColor(0, 200, 0));
    QApplication::setPalette(changed);
    auto label_text = [this] {
      return window_->Widget(ControlId::Label3)->palette().color(QPalette::WindowText);
    };
    QTRY_COMPARE_WITH_TIMEOUT(label_text(), QColor(0, 200, 0), 1000);
    QApplication::setPalette(original);
    QTRY_COMPARE_WITH_TIMEOUT(label_text(), original.color(QPalette::HighlightedText), 1000);
  }

  // Qt has no high-contrast setting: a high-contrast palette from the desktop is what
  // trades the bands for the palette's window colour, with the labels in its text colour;
  // an ordinary one brings the bands back.
  void highContrastPaletteReplacesTheBands() {
    ShowAndActivate(*window_);
    const int column = window_->width() - 1;
    QCOMPARE(At(ClientImage(*window_), column, 0), QColor(255, 0, 0));
    const QPalette original = QApplication::palette();
    QPalette contrast = original;
    contrast.setColor(QPalette::Window, QColor(0, 0, 0));
    contrast.setColor(QPalette::WindowText, QColor(255, 255, 0));
    QApplication::setPalette(contrast);
    QTRY_VERIFY_WITH_TIMEOUT(window_->HighContrast(), 1000);
    QTRY_COMPARE_WITH_TIMEOUT(At(ClientImage(*window_), column, 0), QColor(0, 0, 0), 2000);
    QCOMPARE(At(ClientImage(*window_), column, window_->height() - 1), QColor(0, 0, 0));
    QCOMPARE(window_->Widget(ControlId::Label3)->palette().color(QPalette::WindowText),
             QColor(255, 255, 0));

    QApplication::setPalette(original);
    QTRY_VERIFY_WITH_TIMEOUT(!window_->HighContrast(), 1000);
    QTRY_COMPARE_WITH_TIMEOUT(At(ClientImage(*window_), column, 0), QColor(255, 0, 0), 2000);
  }

  void repaintsAfterHideAndShow() {
    ShowAndActivate(*window_);
    const int column = window_->width() - 1;
    const int bottom = window_->height() - 1;
    const QColor bottom_colour = ExpectedRowColours(*window_)[std::size_t(bottom)];
    window_->hide();
    QTRY_VERIFY_WITH_TIMEOUT(!window_->isVisible(), 1000);
    int paints = 0;
    struct Counter : QObject {
      int* count;
      explicit Counter(int* c) : count(c) {}
      bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++*count;
        return false;
      }
    } counter(&paints);
    window_->installEventFilter(&counter);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QTRY_VERIFY_WITH_TIMEOUT(paints > 0, 2000);
    const QImage image = ClientImage(*window_);
    QCOMPARE(At(image, column, 0), QColor(255, 0, 0));
    QCOMPARE(At(image, column, bottom), bottom_colour);
    window_->removeEventFilter(&counter);
  }

  // "Exit" closes the window and ends the event loop at once, even with a message box up.
  void exitEndsTheProgram() {
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    window_->ShowError(u"an earlier failure");
    QTimer::singleShot(0, window_.get(), [this] {
      QTest::mouseClick(window_->Widget(ControlId::Command2), Qt::LeftButton);
    });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!window_->isVisible());
  }

  void closingTheWindowEndsTheProgram() {
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QTimer::singleShot(0, window_.get(), [this] { window_->windowHandle()->close(); });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });
    QCOMPARE(QApplication::exec(), 0);
  }

 private:
  std::unique_ptr<qt::Window> window_;
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
