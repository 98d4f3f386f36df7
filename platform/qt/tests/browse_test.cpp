// Browse through the real Qt file dialog (Qt's own widget dialog, never a native one).
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "platform/qt/window.h"
#include "support.h"

using namespace romwright;
using romwright::testing::CancelDialog;
using romwright::testing::ChooseInDialog;
using romwright::testing::FileDialogDriver;

namespace {

QString Q(std::u16string_view text) { return QString::fromStdU16String(std::u16string(text)); }

QStringList Filters(std::u16string_view filter) {
  QStringList list;
  for (const auto& f : QtNameFilters(filter)) list << Q(f);
  return list;
}

struct SeenDialog {
  QString title;
  QStringList filters;
  QString selected_filter;
  QString directory;
  QStringList preselected;
  QFileDialog::FileMode mode{};
  QStringList shown_filters{};  // the file-type list as the user reads it
  int shown_filter = -1;
  QStringList applied_patterns{};  // what the dialog's file list is filtered by
};

SeenDialog Look(QFileDialog* dialog) {
  SeenDialog seen{dialog->windowTitle(),      dialog->nameFilters(),   dialog->selectedNameFilter(),
                  dialog->directory().path(), dialog->selectedFiles(), dialog->fileMode()};
  if (auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
    for (int i = 0; i < types->count(); ++i) seen.shown_filters << types->itemText(i);
    seen.shown_filter = types->currentIndex();
  }
  if (auto* files = dialog->findChild<QFileSystemModel*>())
    seen.applied_patterns = files->nameFilters();
  return seen;
}

}  // namespace

class BrowseTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY(dir_.isValid()); }
  void init() {
    window_ = std::make_unique<qt::Window>();
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }
  void cleanup() { window_.reset(); }

  // Each button opens the dialog with its own title and filters, the first filter
  // selected, and puts the chosen file into its own box.
  void browseButtonsChooseIntoTheirBoxes_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("box");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("filters");
    QTest::addColumn<QStringList>("descriptions");
    QTest::addColumn<QStringList>("patterns");
    QTest::addColumn<QString>("file");
    QTest::newRow("patch") << int(ControlId::Command3) << int(ControlId::txtIPS) << Q(kPatchTitle)
                           << Filters(kPatchFilter) << QStringList{"IPS Files(*.ips)"}
                           << QStringList{"*.ips"} << "Long Directory Name/fix it.ips";
    QTest::newRow("rom") << int(ControlId::Command4) << int(ControlId::txtRom) << Q(kRomTitle)
                         << Filters(kRomFilter) << QStringList{"Nes Roms", "Super Nintendo Roms"}
                         << QStringList{"*.nes"} << "Super Nintendo Games/Long Game Title.smc";
  }
  void browseButtonsChooseIntoTheirBoxes() {
    QFETCH(int, button);
    QFETCH(int, box);
    QFETCH(QString, title);
    QFETCH(QStringList, filters);
    QFETCH(QStringList, descriptions);
    QFETCH(QStringList, patterns);
    QFETCH(QString, file);
    const QString path = Make(file);
    QCOMPARE(filters.size(), title == Q(kRomTitle) ? 2 : 1);

    SeenDialog seen;
    FileDialogDriver driver([&](QFileDialog* dialog) {
      seen = Look(dialog);
      ChooseInDialog(dialog, path);
    });
    QTest::mouseClick(window_->Widget(ControlId(button)), Qt::LeftButton);
    QVERIFY(driver.Ran());
    QVERIFY(!driver.TimedOut());
    QCOMPARE(seen.title, title);
    // The user reads each description as written; the patterns still filter the files.
    QCOMPARE(seen.shown_filters, descriptions);
    QCOMPARE(seen.shown_filter, 0);
    QCOMPARE(seen.applied_patterns, patterns);
    QCOMPARE(seen.filters, filters);
    QCOMPARE(seen.mode, QFileDialog::ExistingFile);
    // A "/" path has no "\" to split at: it is shown exactly as chosen.
    QCOMPARE(Q(window_->Text(ControlId(box))), path);
    QCOMPARE(Q(window_->Form().CMDialog1().FileName), path);
    QCOMPARE(window_->Widget(ControlId(box))->toolTip(), path);
  }

  // Cancelling leaves the box as it was, even though the dialog still holds the last
  // file, which the other button chose.
  void cancelLeavesTheBoxAsItWas() {
    const QString patch = Make("fix.ips");
    FileDialogDriver choose([&](QFileDialog* dialog) { ChooseInDialog(dialog, patch); });
    QTest::mouseClick(window_->Widget(ControlId::Command3), Qt::LeftButton);
    QVERIFY(choose.Ran());
    window_->SetText(ControlId::txtRom, u"as it was");

    FileDialogDriver cancel([&](QFileDialog* dialog) { CancelDialog(dialog); });
    QTest::mouseClick(window_->Widget(ControlId::Command4), Qt::LeftButton);
    QVERIFY(cancel.Ran());
    QVERIFY(!cancel.TimedOut());
    QCOMPARE(window_->Text(ControlId::txtRom), std::u16string(u"as it was"));
    QCOMPARE(Q(window_->Text(ControlId::txtIPS)), patch);
    QCOMPARE(Q(window_->Form().CMDialog1().FileName), patch);
  }

  // The one dialog keeps its file name: the next Browse, with either button, opens in the
  // last file's directory with that file preselected.
  void dialogOpensAtTheLastFile() {
    const QString rom = Make("Deep Directory/More/game.nes");
    FileDialogDriver choose([&](QFileDialog* dialog) { ChooseInDialog(dialog, rom); });
    QTest::mouseClick(window_->Widget(ControlId::Command4), Qt::LeftButton);
    QVERIFY(choose.Ran());

    SeenDialog seen;
    FileDialogDriver look([&](QFileDialog* dialog) {
      seen = Look(dialog);
      CancelDialog(dialog);
    });
    QTest::mouseClick(window_->Widget(ControlId::Command3), Qt::LeftButton);
    QVERIFY(look.Ran());
    QCOMPARE(seen.directory, QFileInfo(rom).absolutePath());
    QCOMPARE(seen.preselected, QStringList{rom});
    QCOMPARE(seen.title, Q(kPatchTitle));
  }

  // A "\" is an ordinary character of a Linux name but still splits the path: the short
  // form is shown only when it names the very same file (same device and inode).
  void shortFormOnlyWhenItIsTheSameFile_data() {
    QTest::addColumn<bool>("short_name_exists");
    QTest::newRow("short name is another link to the file") << true;
    QTest::newRow("short name names nothing") << false;
  }
  void shortFormOnlyWhenItIsTheSameFile() {
    QFETCH(bool, short_name_exists);
    const QString chosen =
        Make(QStringLiteral("case%1/a\\Program Files\\fix.ips").arg(short_name_exists));
    const QString shortened =
        QFileInfo(chosen).absolutePath() + QStringLiteral("/a\\Progra~1\\fix.ips");
    if (short_name_exists) {
      QCOMPARE(
          link(QFile::encodeName(chosen).constData(), QFile::encodeName(shortened).constData()), 0);
    }
    FileDialogDriver choose([&](QFileDialog* dialog) { ChooseInDialog(dialog, chosen); });
    QTest::mouseClick(window_->Widget(ControlId::Command3), Qt::LeftButton);
    QVERIFY(choose.Ran());
    QCOMPARE(Q(window_->Text(ControlId::txtIPS)), short_name_exists ? shortened : chosen);
  }

 private:
  // Creates an empty file under the test's directory and returns its full path.
  QString Make(const QString& relative) {
    const QString path = dir_.filePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot create %s", qPrintable(path));
    return path;
  }

  QTemporaryDir dir_;
  std::unique_ptr<qt::Window> window_;
};

int main(int argc, char** argv) {
  // Qt's own widget dialog, which a test can drive, even where a native one exists.
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  QApplication app(argc, argv);
  BrowseTest test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}
#include "browse_test.moc"
