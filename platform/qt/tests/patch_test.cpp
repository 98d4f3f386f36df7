// "Patch" end to end: the real Ips from the build directory, started by the real window.
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/qt/process_watch.h"
#include "platform/qt/window.h"
#include "support.h"
#include "test_support/rom_layouts.h"

using namespace romwright;
using romwright::testing::ChooseInDialog;
using romwright::testing::FileDialogDriver;
using romwright::testing::IpsPatch;
using romwright::testing::ReadFile;
using romwright::testing::VisibleMessageBox;
using romwright::testing::WriteFile;

namespace {

QString Q(std::u16string_view text) { return QString::fromStdU16String(std::u16string(text)); }

// The system as the window finds it, with the patcher looked for in another directory.
class PatcherIn final : public qt::System {
 public:
  explicit PatcherIn(QString directory) : directory_(std::move(directory)) {}
  std::u16string ProgramDirectory() const override { return directory_.toStdU16String(); }

 private:
  QString directory_;
};

const QByteArray kRom(64, '\0');
const QByteArray kPatchData("ROMWRIGHT");
constexpr int kPatchOffset = 4;

QByteArray PatchedRom() {
  QByteArray rom = kRom;
  rom.replace(kPatchOffset, kPatchData.size(), kPatchData);
  return rom;
}

void Browse(qt::Window& window, ControlId button, const QString& path) {
  FileDialogDriver driver([&](QFileDialog* dialog) { ChooseInDialog(dialog, path); });
  QTest::mouseClick(window.Widget(button), Qt::LeftButton);
  QVERIFY(driver.Ran());
  QVERIFY(!driver.TimedOut());
}

// Patches without checksums meet ROMs in several layouts (test_support/rom_layouts.h).
QByteArray Bytes(const std::string& bytes) { return QByteArray::fromStdString(bytes); }
QByteArray SnesBank() { return Bytes(romwright::testing::SnesBank()); }
QByteArray WithCopierHeader(const QByteArray& rom) {
  return Bytes(romwright::testing::WithCopierHeader(rom.toStdString()));
}
QByteArray ByteSwappedN64() { return Bytes(romwright::testing::ByteSwappedN64()); }

// One IPS patch of several records.
QByteArray IpsRecords(const QList<QPair<int, QByteArray>>& records) {
  QByteArray patch("PATCH");
  for (const auto& [offset, bytes] : records) {
    patch += IpsPatch(offset, bytes).mid(5).chopped(3);
  }
  return patch + "EOF";
}

bool PatcherRunning(const qt::Window& window) {
  return !window.findChildren<qt::ProcessWatch*>().isEmpty();
}

}  // namespace

class PatchTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    // The window starts the Ips beside its own executable, as romwright does.
    QVERIFY(QFileInfo(QCoreApplication::applicationDirPath() + "/Ips").isExecutable());
  }

  // Files chosen through the dialogs, in directories whose names a shell would read as
  // quoting, command substitution or a second command, are patched all the same, and a
  // successful patch shows nothing.
  void patchesTheChosenRom_data() {
    QTest::addColumn<QString>("directory");
    QTest::newRow("plain") << "plain";
    QTest::newRow("blanks and quotes") << "My \"Roms\" it's here";
    QTest::newRow("shell syntax") << "$(touch pwned); `touch pwned` & x";
    QTest::newRow("non-ASCII") << QStringLiteral("Jeux vidéo ゲーム");
  }
  void patchesTheChosenRom() {
    QFETCH(QString, directory);
    QVERIFY(QDir(dir_.path()).mkpath(directory));
    const QString rom = dir_.filePath(directory + "/Game Title.nes");
    const QString patch = dir_.filePath(directory + "/fix it.ips");
    QVERIFY(WriteFile(rom, kRom));
    QVERIFY(WriteFile(patch, IpsPatch(kPatchOffset, kPatchData)));

    qt::Window window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    Browse(window, ControlId::Command3, patch);
    Browse(window, ControlId::Command4, rom);
    QCOMPARE(Q(window.Text(ControlId::txtIPS)), patch);
    QCOMPARE(Q(window.Text(ControlId::txtRom)), rom);

    QTest::mouseClick(window.Widget(ControlId::Command1), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!PatcherRunning(window), 5000);
    QCOMPARE(ReadFile(rom), PatchedRom());
    QVERIFY(!VisibleMessageBox(&window));
    QVERIFY(!QFileInfo::exists(dir_.filePath(directory + "/pwned")));
    QVERIFY(!QFileInfo::exists("pwned"));
  }

  // The error names the program path and the system's reason; the window goes on.
  void missingPatcherIsReported() {
    QTemporaryDir empty;
    const PatcherIn patcher(empty.path());
    qt::Window window(patcher);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(window.Widget(ControlId::Command1), Qt::LeftButton);
    QMessageBox* box = VisibleMessageBox(&window);
    QVERIFY(box);
    QVERIFY2(box->text().contains(empty.path() + "/Ips"), qPrintable(box->text()));
    QVERIFY2(box->text().contains(QString::fromLocal8Bit(std::strerror(ENOENT))),
             qPrintable(box->text()));
    QVERIFY(!PatcherRunning(window));
    QVERIFY(window.isVisible());
  }

  // What the patcher says reaches the user: a failure, or a warning after a run that
  // exited 0, each in a message that names the ROM and holds the patcher's own lines as a
  // direct run writes them. Empty boxes still start it, with two empty arguments, and the
  // message shows its refusal rather than a ROM's name.
  void patcherFailuresAndWarningsAreShown_data() {
    QTest::addColumn<QByteArray>("patch");  // its contents; empty: both boxes stay empty
    QTest::addColumn<QByteArray>("rom_bytes");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QString>("names");  // what the message must name
    QTest::newRow("invalid patch")
        << QByteArray("this is not an IPS patch\n") << kRom << true << "";
    QTest::newRow("empty boxes") << QByteArray() << kRom << true << "";
    // Writes the zeros the ROM already holds: Ips warns and exits 0.
    QTest::newRow("patch that changes nothing")
        << IpsPatch(kPatchOffset, QByteArray(4, '\0')) << kRom << false << "";
    // An IPS patch that cannot tell which layout it is for, on a ROM of a layout both kinds
    // are made for; and one whose title lies where a ROM without a copier header has it.
    QTest::newRow("no sign, copier header")
        << IpsPatch(0x1000 + 512, "ABC") << WithCopierHeader(SnesBank()) << false
        << "copier header";
    QTest::newRow("title for a ROM without a copier header")
        << IpsPatch(0x7FC0, "ANOTHER TITLE        ") << WithCopierHeader(SnesBank()) << true
        << "copier header";
    QTest::newRow("no sign, byte-swapped N64")
        << IpsPatch(0x100, "ABC") << ByteSwappedN64() << false << "byte-swapped (.v64)";
  }
  void patcherFailuresAndWarningsAreShown() {
    QFETCH(QByteArray, patch);
    QFETCH(QByteArray, rom_bytes);
    QFETCH(bool, fails);
    QFETCH(QString, names);
    QString rom;
    QString patch_path;
    if (!patch.isEmpty()) {
      rom = dir_.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".nes");
      patch_path = dir_.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".ips");
      QVERIFY(WriteFile(rom, rom_bytes));
      QVERIFY(WriteFile(patch_path, patch));
    }

    QProcess direct;
    direct.start(QCoreApplication::applicationDirPath() + "/Ips", {rom, patch_path});
    QVERIFY(direct.waitForFinished(5000));
    QCOMPARE(direct.exitCode() != 0, fails);
    const QString said = QString::fromLocal8Bit(direct.readAllStandardError()).trimmed();
    QVERIFY(!said.isEmpty());
    if (!fails) QVERIFY2(said.startsWith("Ips: warning: "), qPrintable(said));
    // The window's run meets the ROM as the direct run did.
    if (!rom.isEmpty()) QVERIFY(WriteFile(rom, rom_bytes));

    qt::Window window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.SetText(ControlId::txtRom, rom.toStdU16String());
    window.SetText(ControlId::txtIPS, patch_path.toStdU16String());
    QTest::mouseClick(window.Widget(ControlId::Command1), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(VisibleMessageBox(&window), 5000);
    QMessageBox* box = VisibleMessageBox(&window);
    const QString about = rom.isEmpty() ? "No ROM chosen" : "ROM \"" + rom + "\"";
    QStringList shown = said.split('\n', Qt::SkipEmptyParts);
    if (!fails) shown = shown.filter(QRegularExpression("^Ips: warning: "));
    const QString expected = about +
                             (fails               ? ": the patch failed:\n"
                              : shown.size() == 1 ? ": the patcher finished with a warning:\n"
                                                  : ": the patcher finished with warnings:\n") +
                             shown.join('\n');
    QCOMPARE(box->text(), expected);
    QCOMPARE(box->icon(), fails ? QMessageBox::Critical : QMessageBox::Warning);
    QVERIFY2(box->text().contains(names), qPrintable(box->text()));
    if (!rom.isEmpty() && (fails || rom_bytes == kRom)) QCOMPARE(ReadFile(rom), rom_bytes);
  }

  // A patch whose own checksum shows it was made for the ROM without a copier header is
  // applied there, the header kept, and the window says nothing: the run was certain.
  void certainLayoutMoveIsSilent() {
    const QByteArray bank = SnesBank();
    QByteArray hacked = bank;
    hacked[0x1000] = char(0x11);
    const QByteArray pair = Bytes(romwright::testing::SnesChecksumPair(hacked.toStdString()));
    hacked.replace(0x7FDC, 4, pair);
    const QString rom = dir_.filePath("certain.smc"), patch = dir_.filePath("certain.ips");
    QVERIFY(WriteFile(rom, WithCopierHeader(bank)));
    QVERIFY(WriteFile(patch, IpsRecords({{0x1000, QByteArray(1, char(0x11))}, {0x7FDC, pair}})));

    qt::Window window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.SetText(ControlId::txtRom, rom.toStdU16String());
    window.SetText(ControlId::txtIPS, patch.toStdU16String());
    QTest::mouseClick(window.Widget(ControlId::Command1), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!PatcherRunning(window), 5000);
    QCOMPARE(ReadFile(rom), WithCopierHeader(hacked));
    QTest::qWait(100);
    QVERIFY(!VisibleMessageBox(&window));
  }

  // Two presses in a row, on two ROMs, while the first patcher may still be running: each
  // message names the ROM of its own press.
  void twoPressesEachNameTheirRom() {
    const QString bad_rom = dir_.filePath("first.nes");
    const QString bad_patch = dir_.filePath("first.ips");
    const QString quiet_rom = dir_.filePath("second.nes");
    const QString quiet_patch = dir_.filePath("second.ips");
    QVERIFY(WriteFile(bad_rom, kRom) && WriteFile(quiet_rom, kRom));
    QVERIFY(WriteFile(bad_patch, "not a patch"));
    QVERIFY(WriteFile(quiet_patch, IpsPatch(kPatchOffset, QByteArray(4, '\0'))));

    qt::Window window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    for (const auto& [rom, patch] : {std::pair{bad_rom, bad_patch}, {quiet_rom, quiet_patch}}) {
      window.SetText(ControlId::txtRom, rom.toStdU16String());
      window.SetText(ControlId::txtIPS, patch.toStdU16String());
      QTest::mouseClick(window.Widget(ControlId::Command1), Qt::LeftButton);
    }
    auto visible = [&] {
      QStringList texts;
      for (QMessageBox* box : window.findChildren<QMessageBox*>()) {
        if (box->isVisible()) texts << box->text();
      }
      texts.sort();
      return texts;
    };
    QTRY_COMPARE_WITH_TIMEOUT(visible().size(), 2, 5000);
    QVERIFY2(visible()[0].startsWith("ROM \"" + bad_rom + "\": the patch failed:\nIps: "),
             qPrintable(visible()[0]));
    QVERIFY2(visible()[1].startsWith("ROM \"" + quiet_rom + "\": the patcher finished with "),
             qPrintable(visible()[1]));
  }

  // "Patch" returns at once; closing and destroying the window while the patcher still
  // runs neither stops it nor makes it fail, even when it writes to its standard error
  // after the window is gone (a pipe would have broken and killed it).
  void closingTheWindowMidPatchLeavesTheRomPatched() {
    QTemporaryDir programs;
    const QString script = programs.filePath("Ips");
    QVERIFY(WriteFile(script, "#!/bin/sh\nsleep 2\necho 'still patching' >&2\nexec '" +
                                  QFile::encodeName(QCoreApplication::applicationDirPath()) +
                                  "/Ips' \"$@\"\n"));
    QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::ExeOwner));
    const QString rom = dir_.filePath("closing.nes");
    const QString patch = dir_.filePath("closing.ips");
    QVERIFY(WriteFile(rom, kRom));
    QVERIFY(WriteFile(patch, IpsPatch(kPatchOffset, kPatchData)));

    const PatcherIn patcher(programs.path());
    auto window = std::make_unique<qt::Window>(patcher);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->SetText(ControlId::txtRom, rom.toStdU16String());
    window->SetText(ControlId::txtIPS, patch.toStdU16String());
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(window->Widget(ControlId::Command1), Qt::LeftButton);
    QVERIFY(clock.elapsed() < 500);
    QVERIFY(PatcherRunning(*window));
    window->close();
    window.reset();
    QCOMPARE(ReadFile(rom), kRom);  // still running
    QTRY_COMPARE_WITH_TIMEOUT(ReadFile(rom), PatchedRom(), 10000);
  }

  // Run by programDirectoryThroughALink only: the program's directory is the real
  // executable's, not the link's.
  void programDirectoryHelper() {
    const QString expected = qEnvironmentVariable("ROMWRIGHT_EXPECTED_DIRECTORY");
    if (expected.isEmpty()) QSKIP("started by programDirectoryThroughALink");
    QCOMPARE(Q(qt::System().ProgramDirectory()), expected);
  }

  void programDirectoryThroughALink() {
    QTemporaryDir links;
    const QString link = links.filePath("romwright-link");
    QVERIFY(QFile::link(QCoreApplication::applicationFilePath(), link));
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ROMWRIGHT_EXPECTED_DIRECTORY", QCoreApplication::applicationDirPath());
    run.setProcessEnvironment(environment);
    run.start(link, {"programDirectoryHelper"});
    QVERIFY(run.waitForFinished(30000));
    QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0,
             run.readAllStandardOutput().constData());
  }

 private:
  QTemporaryDir dir_;
};

int main(int argc, char** argv) {
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  QApplication app(argc, argv);
  PatchTest test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}
#include "patch_test.moc"
