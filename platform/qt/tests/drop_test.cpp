// Files dropped onto the real window. The drag events go to the window's QWindow, as the
// platform delivers them, so Qt itself picks the widget under the pointer that takes them.
#include <QApplication>
#include <QDropEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWindow>
#include <memory>

#include "platform/qt/window.h"
#include "support.h"

using namespace romwright;
using romwright::testing::VisibleMessageBox;
using romwright::testing::WriteFile;

namespace {

QString Q(std::u16string_view text) { return QString::fromStdU16String(std::u16string(text)); }

struct DropResult {
  bool entered = false;  // the drag was taken when it entered
  bool dropped = false;  // the drop was accepted
};

// Drags urls over the window to at (window coordinates) and drops them there.
DropResult DropOn(qt::Window& window, const QList<QUrl>& urls, QPoint at) {
  QMimeData data;
  data.setUrls(urls);
  QWindow* target = window.windowHandle();
  DropResult result;
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  result.entered = enter.isAccepted();
  if (!result.entered) {
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(target, &leave);
    return result;
  }
  QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &move);
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &drop);
  result.dropped = drop.isAccepted();
  return result;
}

QList<QUrl> Files(const QStringList& paths) {
  QList<QUrl> urls;
  for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
  return urls;
}

}  // namespace

class DropTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    rom_ = Make("Roms/Super Adventure of the Long Title, Special Edition (Europe) (Rev 1).sfc");
    patch_ = Make("Patches/fix.IPS");
    QVERIFY(QDir(dir_.path()).mkpath("Folder.ips"));
  }
  void init() {
    window_ = std::make_unique<qt::Window>();
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }
  void cleanup() { window_.reset(); }

  // A ROM and a patch dropped together, onto either box or anywhere else, each go to
  // their own box; the box shows the end of a long path and holds the full path as its
  // tooltip; the next Browse opens on the last dropped file.
  void patchAndRomGoToTheirBoxes_data() {
    QTest::addColumn<int>("onto");
    QTest::newRow("onto the patch box") << int(ControlId::txtIPS);
    QTest::newRow("onto the ROM box") << int(ControlId::txtRom);
    QTest::newRow("onto a label") << int(ControlId::Label3);
    QTest::newRow("onto a button") << int(ControlId::Command1);
  }
  void patchAndRomGoToTheirBoxes() {
    QFETCH(int, onto);
    const QPoint at = window_->Widget(ControlId(onto))->geometry().center();
    const DropResult result = DropOn(*window_, Files({rom_, patch_}), at);
    QVERIFY(result.entered);
    QVERIFY(result.dropped);
    QCOMPARE(Q(window_->Text(ControlId::txtRom)), rom_);
    QCOMPARE(Q(window_->Text(ControlId::txtIPS)), patch_);
    QCOMPARE(window_->Widget(ControlId::txtRom)->toolTip(), rom_);
    QCOMPARE(window_->Widget(ControlId::txtIPS)->toolTip(), patch_);
    QCOMPARE(Q(window_->Form().CMDialog1().FileName), patch_);
    QVERIFY(!VisibleMessageBox(window_.get()));

    // The ROM's path is far wider than its box: the box shows its end, the file name.
    auto* box = static_cast<QLineEdit*>(window_->Widget(ControlId::txtRom));
    QVERIFY(QFontMetrics(box->font()).horizontalAdvance(box->text()) > 2 * box->width());
    // Where the text is scrolled to is settled when the box paints.
    box->repaint();
    const QRect caret = box->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    QVERIFY2(box->rect().contains(caret.center()),
             qPrintable(QStringLiteral("caret at %1").arg(caret.x())));
    QCOMPARE(box->cursorPosition(), box->text().size());
  }

  // Refused drops say why and change nothing, whatever was chosen before.
  void refusedDropsChangeNothing_data() {
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a folder") << QStringList{patch_, dir_.filePath("Folder.ips")} << "is a folder";
    QTest::newRow("two patches") << QStringList{patch_, Make("b.ups")} << "patch files";
    QTest::newRow("two ROMs") << QStringList{rom_, Make("other.nes")} << "ROM files";
    QTest::newRow("three files") << QStringList{rom_, patch_, Make("c.smc")} << "3 items";
  }
  void refusedDropsChangeNothing() {
    QFETCH(QStringList, paths);
    QFETCH(QString, reason);
    const QString earlier = Make("earlier.nes");
    QVERIFY(DropOn(*window_, Files({earlier}), QPoint(5, 5)).dropped);
    QVERIFY(DropOn(*window_, Files(paths), QPoint(5, 5)).dropped);
    QMessageBox* box = VisibleMessageBox(window_.get());
    QVERIFY(box);
    QVERIFY2(box->text().contains(reason), qPrintable(box->text()));
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QCOMPARE(Q(window_->Text(ControlId::txtRom)), earlier);
    QCOMPARE(Q(window_->Text(ControlId::txtIPS)), QString());
    QCOMPARE(window_->Widget(ControlId::txtIPS)->toolTip(), QString());
    QCOMPARE(Q(window_->Form().CMDialog1().FileName), earlier);
  }

  // Only local files are taken: a web link is not even accepted as a drag.
  void webLinksAreNotTaken() {
    const DropResult result = DropOn(*window_, {QUrl("https://example.org/fix.ips")}, QPoint(5, 5));
    QVERIFY(!result.entered);
    QCOMPARE(Q(window_->Text(ControlId::txtIPS)), QString());
    QVERIFY(!VisibleMessageBox(window_.get()));
  }

 private:
  QString Make(const QString& relative) {
    const QString path = dir_.filePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    WriteFile(path, "x");
    return path;
  }

  QTemporaryDir dir_;
  QString rom_;
  QString patch_;
  std::unique_ptr<qt::Window> window_;
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  DropTest test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}
#include "drop_test.moc"
