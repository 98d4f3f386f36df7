#include "platform/qt/window.h"

#include <QApplication>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <cassert>

#include "platform/qt/process_watch.h"

namespace romwright::qt {
namespace {

QString ToQ(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Push buttons read "&" as a mnemonic marker; the layout's texts are meant literally.
QString ButtonText(std::u16string_view text) {
  return ToQ(text).replace(QChar(u'&'), QStringLiteral("&&"));
}

QRect ToQRect(const PixelRect& r) { return QRect(r.x, r.y, r.width, r.height); }

}  // namespace

Window::Window(QWidget* parent) : Window(own_system_, parent) {}

Window::Window(const romwright::System& system, QWidget* parent)
    : QWidget(parent,
              // Fixed single border: caption, system menu, minimize and close, but no
              // maximize button.
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                  Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                  Qt::WindowCloseButtonHint),
      // Twips become widget pixels at the logical DPI of the screen the window starts on;
      // on a high-DPI screen Qt itself scales widget pixels to device pixels.
      dpi_(screen()->logicalDotsPerInch()),
      form_(*this, system) {
  QFont font(ToQ(kFont.family));
  font.setPointSizeF(kFont.points);
  font.setWeight(static_cast<QFont::Weight>(kFont.weight));
  font.setItalic(false);
  font.setUnderline(false);
  font.setStrikeOut(false);
  setFont(font);  // the controls inherit it; none has its own

  QIcon icon;
  icon.addFile(QStringLiteral(":/icons/romwright-16.png"), QSize(16, 16));
  icon.addFile(QStringLiteral(":/icons/romwright-32.png"), QSize(32, 32));
  setWindowIcon(icon);

  CreateControls();
  // Files dropped anywhere on the window, boxes included, reach dropEvent.
  setAcceptDrops(true);

  const QRect client = ToQRect(ToPixels(kClientArea, dpi_));
  setGeometry(client);
  setFixedSize(client.size());

  form_.Form_Load();
}

void Window::CreateControls() {
  for (const Control& control : Controls()) {
    QWidget* widget = nullptr;
    switch (control.kind) {
      case ControlKind::Label: {
        auto* label = new QLabel(ToQ(control.text), this);
        // Transparent (QLabel fills no background of its own), left and top aligned,
        // wrapped at blanks within its fixed size and clipped at its edges.
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setWordWrap(true);
        label->setAutoFillBackground(false);
        widget = label;
        break;
      }
      case ControlKind::TextBox: {
        auto* box = new QLineEdit(ToQ(control.text), this);
        box->setReadOnly(control.locked);
        // A line edit takes drops of its own, and would keep a dropped file from the
        // window (a locked one ignores it, and it is lost).
        box->setAcceptDrops(false);
        widget = box;
        break;
      }
      case ControlKind::Button: {
        auto* button = new QPushButton(ButtonText(control.text), this);
        // Neither Enter nor Esc may press a button.
        button->setAutoDefault(false);
        button->setDefault(false);
        widget = button;
        break;
      }
    }
    widget->setObjectName(
        QString::fromUtf8(control.name.data(), static_cast<qsizetype>(control.name.size())));
    widget->setGeometry(ToQRect(ToPixels(control.rect, dpi_)));
    widgets_[static_cast<std::size_t>(control.id)] = widget;
  }

  ColourLabels();

  connect(static_cast<QPushButton*>(Widget(ControlId::Command1)), &QPushButton::clicked, this,
          [this] { form_.Command1_Click(); });
  connect(static_cast<QPushButton*>(Widget(ControlId::Command2)), &QPushButton::clicked, this,
          [this] { form_.Command2_Click(); });
  connect(static_cast<QPushButton*>(Widget(ControlId::Command3)), &QPushButton::clicked, this,
          [this] { form_.Command3_Click(); });
  connect(static_cast<QPushButton*>(Widget(ControlId::Command4)), &QPushButton::clicked, this,
          [this] { form_.Command4_Click(); });

  // Tab visits the focusable controls by tab index; labels take no focus.
  QWidget* previous = nullptr;
  for (const ControlId id : TabOrder()) {
    QWidget* widget = Widget(id);
    if (widget->focusPolicy() == Qt::NoFocus) continue;
    if (previous) setTabOrder(previous, widget);
    previous = widget;
  }
  Widget(ControlId::txtIPS)->setFocus();
}

// The labels draw their text in the colour the form asks for, and follow it when the
// desktop's colours change.
void Window::ColourLabels() {
  const Colour label = form_.LabelColour();
  const QColor colour(label.red, label.green, label.blue);
  for (const Control& control : Controls()) {
    if (control.kind != ControlKind::Label) continue;
    QWidget* label = Widget(control.id);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, colour);
    label->setPalette(colours);
  }
}

void Window::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) {
    ColourLabels();
    update();  // a palette that turns high contrast on or off changes the background too
  }
  QWidget::changeEvent(event);
}

std::u16string Window::Text(ControlId id) const {
  QWidget* widget = Widget(id);
  switch (ControlById(id).kind) {
    case ControlKind::Label:
      return static_cast<QLabel*>(widget)->text().toStdU16String();
    case ControlKind::TextBox:
      return static_cast<QLineEdit*>(widget)->text().toStdU16String();
    case ControlKind::Button:
      return static_cast<QPushButton*>(widget)
          ->text()
          .replace(QStringLiteral("&&"), QStringLiteral("&"))
          .toStdU16String();
  }
  return {};
}

void Window::SetText(ControlId id, std::u16string_view text) {
  QWidget* widget = Widget(id);
  switch (ControlById(id).kind) {
    case ControlKind::Label:
      static_cast<QLabel*>(widget)->setText(ToQ(text));
      break;
    case ControlKind::TextBox: {
      auto* box = static_cast<QLineEdit*>(widget);
      box->setText(ToQ(text));
      // A path longer than the box shows its end, the file name, which tells the user most.
      box->setCursorPosition(static_cast<int>(box->text().size()));
      break;
    }
    case ControlKind::Button:
      static_cast<QPushButton*>(widget)->setText(ButtonText(text));
      break;
  }
}

void Window::SetCaption(std::u16string_view caption) { setWindowTitle(ToQ(caption)); }

void Window::SetToolTip(ControlId id, std::u16string_view text) {
  Widget(id)->setToolTip(ToQ(text));
}

void Window::Close() {
  close();
  // Ends the event loop even while a message box is still open.
  QCoreApplication::quit();
}

std::int32_t Window::OuterHeight() const { return PixelsToTwips(frameGeometry().height(), dpi_); }

std::int32_t Window::OuterWidth() const { return PixelsToTwips(frameGeometry().width(), dpi_); }

void Window::FillBox(int x1, int y1, int x2, int y2, Colour colour) {
  assert(painter_ && "FillBox outside a repaint");
  painter_->fillRect(ToQRect(BoxToPixels(x1, y1, x2, y2, dpi_)),
                     QColor(colour.red, colour.green, colour.blue));
}

void Window::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter_ = &painter;
  form_.Form_Paint();
  painter_ = nullptr;
}

// Only local files can be chosen; anything else (a web link, text) is not taken at all.
void Window::dragEnterEvent(QDragEnterEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (urls.isEmpty()) return;
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) return;
  }
  event->acceptProposedAction();
}

void Window::dropEvent(QDropEvent* event) {
  std::vector<DroppedFile> files;
  for (const QUrl& url : event->mimeData()->urls()) {
    if (!url.isLocalFile()) return;
    const QString path = url.toLocalFile();
    files.push_back({path.toStdU16String(), QFileInfo(path).isDir()});
  }
  event->acceptProposedAction();
  form_.Form_OLEDragDrop(files);
}

bool Window::ShowOpen(CommonDialog& dialog) {
  QFileDialog box(this, ToQ(dialog.DialogTitle));
  box.setAcceptMode(QFileDialog::AcceptOpen);
  box.setFileMode(QFileDialog::ExistingFile);
  QStringList filters;
  for (const std::u16string& filter : QtNameFilters(dialog.Filter)) filters << ToQ(filter);
  // The descriptions as written: without this, Qt adds the patterns once more and shows
  // "IPS Files(*.ips) (*.ips)". The patterns still apply.
  box.setOption(QFileDialog::HideNameFilterDetails);
  box.setNameFilters(filters);
  if (dialog.FilterIndex >= 1 && dialog.FilterIndex <= filters.size()) {
    box.selectNameFilter(filters[dialog.FilterIndex - 1]);
  }
  if (!dialog.FileName.empty()) {
    // Open where the last chosen file lies, with that file preselected.
    const QFileInfo kept(ToQ(dialog.FileName));
    box.setDirectory(kept.absolutePath());
    box.selectFile(kept.absoluteFilePath());
  }
  if (box.exec() != QDialog::Accepted) return false;
  const QStringList chosen = box.selectedFiles();
  if (chosen.isEmpty() || chosen.first().isEmpty()) return false;
  dialog.FileName = chosen.first().toStdU16String();
  return true;
}

std::optional<process::NativeString> Window::StartProcess(const process::Command& command,
                                                          process::EndHandler on_end) {
  auto started = process::Start(command, std::move(on_end));
  if (auto* failure = std::get_if<process::NativeString>(&started)) return *failure;
  new ProcessWatch(std::move(std::get<process::Child>(started)), this);
  return std::nullopt;
}

void Window::ShowError(std::u16string_view message) { ShowMessage(QMessageBox::Critical, message); }

void Window::ShowWarning(std::u16string_view message) {
  ShowMessage(QMessageBox::Warning, message);
}

void Window::ShowMessage(QMessageBox::Icon icon, std::u16string_view message) {
  // Window-modal and returning at once: the event loop, and any other patch, goes on.
  auto* box = new QMessageBox(icon, windowTitle(), ToQ(message), QMessageBox::Ok, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

bool Window::HighContrast() const {
  // Qt 6.4 has no high-contrast setting: a high-contrast desktop reaches the window only
  // as its palette, so the palette is what decides.
  const QColor window = palette().color(QPalette::Window);
  const QColor text = palette().color(QPalette::WindowText);
  return PaletteIsHighContrast({window.red(), window.green(), window.blue()},
                               {text.red(), text.green(), text.blue()});
}

Colour Window::SystemColourValue(SystemColour colour) const {
  QPalette::ColorRole role = QPalette::HighlightedText;
  switch (colour) {
    case SystemColour::HighlightedText:
      role = QPalette::HighlightedText;
      break;
    case SystemColour::Window:
      role = QPalette::Window;
      break;
    case SystemColour::WindowText:
      role = QPalette::WindowText;
      break;
  }
  const QColor value = palette().color(role);
  return {value.red(), value.green(), value.blue()};
}

}  // namespace romwright::qt
