#pragma once

#include <windows.h>

// After windows.h, which it needs.
#include <shellapi.h>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "app/frm_ips.h"
#include "app/platform.h"
#include "platform/win32/system.h"

namespace romwright::win32 {

// The one top-level window with its controls: the Win32 side of Platform. It owns every
// handle it creates (window, controls, font) and forwards the window's events to FrmIPS,
// which asks about files and the program through System.
class Window final : public Platform {
 public:
  Window() = default;
  ~Window() override;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Registers the window class, creates the window and its controls, runs Form_Load and
  // shows the window. Returns what failed, with the system's reason.
  std::optional<std::wstring> Create(HINSTANCE instance, int show_command);

  // Runs the message loop until the window has been destroyed; returns the exit code.
  int Run();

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
  bool HighContrast() const override { return high_contrast_; }
  Colour SystemColourValue(SystemColour colour) const override;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);

  LRESULT OnCreate();
  void OnPaint();
  void OnPrintClient(HDC dc);
  void OnCommand(int id, int code);
  LRESULT OnCtlColorStatic(HDC dc, HWND control, WPARAM wparam, LPARAM lparam);
  void OnActivate(int state);
  void OnSetFocus();
  void OnProcessEnded(std::function<void()>* report);
  void OnDropFiles(HDROP drop);
  void OnDestroy();
  void OnDpiChanged(int dpi, const RECT& suggested);
  void OnAppearanceChange();

  HWND Control(ControlId id) const { return controls_[static_cast<std::size_t>(id)]; }
  bool IsLabel(HWND control) const;
  void KeepButtonsPlain();
  void ShowMessage(std::u16string_view message, UINT icon);
  bool CreateToolTips();
  void PaintBackground(HDC dc);
  void ReportFailure(std::wstring_view what);
  std::optional<std::wstring> CreateWindowFont();
  // The window's rectangle on the screen at a DPI: the client area placed as designed.
  std::optional<RECT> OuterRect(int dpi) const;
  int WindowDpi() const;
  void PlaceControls();

  HINSTANCE instance_ = nullptr;
  HWND window_ = nullptr;
  HFONT font_ = nullptr;
  int dpi_ = 96;                // the window's monitor's, which the twips are converted at
  bool high_contrast_ = false;  // the system's setting, read again when it changes
  std::array<HWND, kControlCount> controls_{};
  HWND last_focus_ = nullptr;  // the control to give the focus back to on activation
  HDC paint_dc_ = nullptr;     // set only while Form_Paint runs
  HWND tooltips_ = nullptr;    // the path boxes' tooltips, made when the first is set
  std::wstring create_error_;  // why WM_CREATE failed, for Create to return
  System system_;
  FrmIPS form_{*this, system_};
};

}  // namespace romwright::win32
