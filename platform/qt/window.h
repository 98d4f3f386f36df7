#pragma once

#include <QMessageBox>
#include <QWidget>
#include <array>

#include "app/frm_ips.h"
#include "app/platform.h"
#include "platform/qt/system.h"

class QPainter;

namespace romwright::qt {

// Romwright's main window on Qt Widgets. One object owns the form's behaviour, every
// control (created from the layout table), the painter of the current repaint and the
// patchers still running; the window's events go to FrmIPS's handlers, which ask the
// system (files, the program's directory) through System.
class Window : public QWidget, public Platform {
  Q_OBJECT

 public:
  // The window asking the Linux system, or the given one, which must outlive it.
  explicit Window(QWidget* parent = nullptr);
  explicit Window(const romwright::System& system, QWidget* parent = nullptr);

  const FrmIPS& Form() const { return form_; }
  // The widget made for a control of the layout table.
  QWidget* Widget(ControlId id) const { return widgets_[static_cast<std::size_t>(id)]; }
  // Pixels per inch the twips were converted at: the screen's logical DPI at creation.
  double Dpi() const { return dpi_; }

  std::u16string Text(ControlId id) const override;
  void SetText(ControlId id, std::u16string_view text) override;
  void SetCaption(std::u16string_view caption) override;
  void SetToolTip(ControlId id, std::u16string_view text) override;
  void Close() override;
  std::int32_t OuterHeight() const override;
  std::int32_t OuterWidth() const override;
  void FillBox(int x1, int y1, int x2, int y2, Colour colour) override;
  bool ShowOpen(CommonDialog& dialog) override;
  std::optional<process::NativeString> StartProcess(const process::Command& command,
                                                    process::EndHandler on_end) override;
  void ShowWarning(std::u16string_view message) override;
  void ShowError(std::u16string_view message) override;
  bool HighContrast() const override;
  Colour SystemColourValue(SystemColour colour) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void CreateControls();
  void ColourLabels();
  void ShowMessage(QMessageBox::Icon icon, std::u16string_view message);

  double dpi_;
  std::array<QWidget*, kControlCount> widgets_{};
  // Set only while FrmIPS::Form_Paint runs inside paintEvent.
  QPainter* painter_ = nullptr;
  System own_system_;  // asked unless another is given
  FrmIPS form_;
};

}  // namespace romwright::qt
