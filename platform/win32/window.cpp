#include "platform/win32/window.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "platform/win32/control_ids.h"
#include "platform/win32/resource.h"
#include "platform/win32/wide.h"
#include "win32_error/win32_error.h"

namespace romwright::win32 {
namespace {

// Fixed single border with caption, system menu and minimize button: no WS_THICKFRAME, so
// the user cannot resize it, and no WS_MAXIMIZEBOX. WS_CLIPCHILDREN is left off on
// purpose: the labels are transparent, so the bands must be painted under them too.
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
// WS_EX_ACCEPTFILES: files dropped on the window or any of its controls arrive as
// WM_DROPFILES.
constexpr DWORD kWindowExStyle = WS_EX_ACCEPTFILES;

// Posted by the process library's watcher thread when a patcher has ended; lParam owns a
// std::function<void()> that reports the end.
constexpr UINT kProcessEndedMessage = WM_APP + 1;

// Long paths reach 32767 characters; the dialog's buffer holds one and its terminator.
constexpr std::size_t kMaxPathLength = 32768;

constexpr wchar_t kErrorCaption[] = L"Romwright";

RECT ToRect(const PixelRect& pixels) {
  return RECT{pixels.x, pixels.y, pixels.x + pixels.width, pixels.y + pixels.height};
}

// A control's rectangle in its parent's client coordinates.
RECT ChildRect(HWND parent, HWND child) {
  RECT rect{};
  GetWindowRect(child, &rect);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

struct ControlClass {
  const wchar_t* name;
  DWORD style;
  DWORD ex_style;
};

ControlClass ClassFor(const romwright::Control& control) {
  switch (control.kind) {
    case ControlKind::Label:
      // SS_LEFT breaks lines at blanks and clips at the label's edge; SS_NOPREFIX keeps
      // an "&" in the text as it is. Labels take no focus, so no WS_TABSTOP.
      return {L"STATIC", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0};
    case ControlKind::TextBox:
      return {L"EDIT",
              WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL |
                  static_cast<DWORD>(control.locked ? ES_READONLY : 0),
              WS_EX_CLIENTEDGE};
    case ControlKind::Button:
      // BS_PUSHBUTTON, never BS_DEFPUSHBUTTON: Enter must press nothing.
      return {L"BUTTON", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0};
  }
  assert(false && "unknown control kind");
  return {L"STATIC", WS_CHILD, 0};
}

// Per-monitor DPI functions of Windows 10 (1607) and later, looked up at run time so that
// the program still starts on older Windows, where the system DPI is the only one.
template <typename Function>
Function* User32Function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) return nullptr;
  // Through the generic function pointer type: FARPROC's own signature is not the real one.
  return reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(GetProcAddress(user32, name)));
}

bool ReadHighContrast() {
  HIGHCONTRASTW contrast{};
  contrast.cbSize = sizeof contrast;
  // Unknown: painted as designed.
  if (!SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0)) return false;
  return (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

// Enter and Esc press nothing in this window. They never reach IsDialogMessageW: it
// makes a push button the default one when Tab moves the focus onto it, and Enter would
// then press the focused button ("Exit" included).
bool IsEnterOrEscape(const MSG& message) {
  switch (message.message) {
    case WM_KEYDOWN:
    case WM_KEYUP:
      return message.wParam == VK_RETURN || message.wParam == VK_ESCAPE;
    case WM_CHAR:
      return message.wParam == L'\r' || message.wParam == 0x1b;
    default:
      return false;
  }
}

}  // namespace

Window::~Window() {
  if (window_ != nullptr) DestroyWindow(window_);
  if (font_ != nullptr) DeleteObject(font_);
}

std::optional<std::wstring> Window::Create(HINSTANCE instance, int show_command) {
  instance_ = instance;

  // The manifest asks for Common Controls 6: the buttons and boxes then take the desktop's
  // theme. Should it fail, the classic controls work all the same.
  INITCOMMONCONTROLSEX common{};
  common.dwSize = sizeof common;
  common.dwICC = ICC_STANDARD_CLASSES;
  if (!InitCommonControlsEx(&common)) OutputDebugStringW(L"Romwright: InitCommonControlsEx failed");
  high_contrast_ = ReadHighContrast();

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance;
  // A missing icon leaves the system's default one; the window works all the same.
  window_class.hIcon =
      static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_ROMWRIGHT), IMAGE_ICON,
                                    GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  window_class.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_ROMWRIGHT),
                                                       IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                       GetSystemMetrics(SM_CYSMICON), 0));
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // The system default, normally hidden by the bands.
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = kMainWindowClass;
  // Registered once per process; a second window of the same process reuses the class.
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return LastErrorText(L"RegisterClassExW");
  }

  // The process is per-monitor DPI aware (manifest). The window starts at the system DPI,
  // that of the primary monitor, where its place on the screen normally puts it.
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return LastErrorText(L"GetDC");
  dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  if (dpi_ <= 0) dpi_ = 96;

  if (auto failure = CreateWindowFont()) return failure;
  const std::optional<RECT> outer = OuterRect(dpi_);
  if (!outer) return LastErrorText(L"AdjustWindowRectEx");
  // The caption as designed; Form_Load replaces it.
  if (CreateWindowExW(kWindowExStyle, kMainWindowClass, L"Romwright", kWindowStyle, outer->left,
                      outer->top, outer->right - outer->left, outer->bottom - outer->top, nullptr,
                      nullptr, instance, this) == nullptr) {
    if (!create_error_.empty()) return create_error_;
    return LastErrorText(L"CreateWindowExW");
  }
  // A monitor of another DPI at that place: lay the window out again for it.
  if (const int dpi = WindowDpi(); dpi != dpi_) {
    if (const std::optional<RECT> scaled = OuterRect(dpi)) OnDpiChanged(dpi, *scaled);
  }
  form_.Form_Load();
  ShowWindow(window_, show_command);
  if (!UpdateWindow(window_)) return LastErrorText(L"UpdateWindow");
  return std::nullopt;
}

int Window::Run() {
  MSG message{};
  for (;;) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(message.wParam);
    if (got == -1) {
      MessageBoxW(nullptr, LastErrorText(L"GetMessageW").c_str(), kErrorCaption,
                  MB_OK | MB_ICONERROR);
      return 1;
    }
    if (IsEnterOrEscape(message) && window_ != nullptr &&
        (message.hwnd == window_ || IsChild(window_, message.hwnd))) {
      continue;
    }
    // Tab and Shift+Tab move between the controls.
    if (window_ != nullptr && IsDialogMessageW(window_, &message)) {
      KeepButtonsPlain();
      continue;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

LRESULT CALLBACK Window::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->window_ = window;
    SetLastError(0);
    if (SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self)) == 0 &&
        GetLastError() != 0) {
      self->create_error_ = LastErrorText(L"SetWindowLongPtrW");
      return FALSE;
    }
  }
  auto* self = reinterpret_cast<Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Messages before WM_NCCREATE (WM_GETMINMAXINFO) have no object yet.
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return self->HandleMessage(message, wparam, lparam);
}

LRESULT Window::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      return OnCreate();
    case WM_PAINT:
      OnPaint();
      return 0;
    case WM_PRINTCLIENT:
      OnPrintClient(reinterpret_cast<HDC>(wparam));
      return 0;
    case WM_COMMAND:
      OnCommand(LOWORD(wparam), HIWORD(wparam));
      return 0;
    case WM_CTLCOLORSTATIC:
      return OnCtlColorStatic(reinterpret_cast<HDC>(wparam), reinterpret_cast<HWND>(lparam), wparam,
                              lparam);
    case WM_ACTIVATE:
      OnActivate(LOWORD(wparam));
      return 0;
    case WM_SETFOCUS:
      OnSetFocus();
      return 0;
    case kProcessEndedMessage:
      OnProcessEnded(reinterpret_cast<std::function<void()>*>(lparam));
      return 0;
    case WM_DROPFILES:
      OnDropFiles(reinterpret_cast<HDROP>(wparam));
      return 0;
    case WM_DESTROY:
      OnDestroy();
      return 0;
    case WM_DPICHANGED:
      OnDpiChanged(LOWORD(wparam), *reinterpret_cast<const RECT*>(lparam));
      return 0;
    case WM_SETTINGCHANGE:
    case WM_THEMECHANGED:
    case WM_SYSCOLORCHANGE:
      OnAppearanceChange();
      return 0;
    case WM_NCDESTROY:
      SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      window_ = nullptr;
      tooltips_ = nullptr;  // an owned window, destroyed with this one
      controls_.fill(nullptr);
      return 0;
    default:
      return DefWindowProcW(window_, message, wparam, lparam);
  }
}

std::optional<std::wstring> Window::CreateWindowFont() {
  LOGFONTW font{};
  font.lfHeight = -static_cast<LONG>(std::lround(kFont.points * dpi_ / 72.0));
  font.lfWeight = kFont.weight;
  font.lfCharSet = ANSI_CHARSET;
  const std::wstring family = Wide(kFont.family);
  family.copy(font.lfFaceName, LF_FACESIZE - 1);
  HFONT created = CreateFontIndirectW(&font);
  if (created == nullptr) return LastErrorText(L"CreateFontIndirectW");
  // The controls still hold the old font: whoever replaces it deletes it afterwards.
  font_ = created;
  return std::nullopt;
}

std::optional<RECT> Window::OuterRect(int dpi) const {
  RECT outer = ToRect(ToPixels(kClientArea, dpi));
  // Caption and border at the window's DPI where the system scales them per monitor.
  using AdjustForDpi = BOOL WINAPI(RECT*, DWORD, BOOL, DWORD, UINT);
  static AdjustForDpi* const adjust_for_dpi =
      User32Function<AdjustForDpi>("AdjustWindowRectExForDpi");
  const BOOL ok = adjust_for_dpi != nullptr
                      ? adjust_for_dpi(&outer, kWindowStyle, FALSE, kWindowExStyle, dpi)
                      : AdjustWindowRectEx(&outer, kWindowStyle, FALSE, kWindowExStyle);
  if (!ok) return std::nullopt;
  return outer;
}

int Window::WindowDpi() const {
  using GetDpi = UINT WINAPI(HWND);
  static GetDpi* const get_dpi_for_window = User32Function<GetDpi>("GetDpiForWindow");
  if (get_dpi_for_window == nullptr) return dpi_;
  const UINT dpi = get_dpi_for_window(window_);
  return dpi == 0 ? dpi_ : static_cast<int>(dpi);
}

LRESULT Window::OnCreate() {
  SendMessageW(window_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  // Created in tab order: the dialog manager's Tab walks the children in creation order.
  for (ControlId id : TabOrder()) {
    const romwright::Control& control = ControlById(id);
    const ControlClass cls = ClassFor(control);
    const RECT rect = ToRect(ToPixels(control.rect, dpi_));
    const std::wstring text = Wide(control.text);
    HWND child = CreateWindowExW(cls.ex_style, cls.name, text.c_str(), cls.style, rect.left,
                                 rect.top, rect.right - rect.left, rect.bottom - rect.top, window_,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(ControlNumber(id))),
                                 instance_, nullptr);
    if (child == nullptr) {
      create_error_ = LastErrorText(L"Creating " + WideFromAscii(control.name));
      return -1;
    }
    controls_[static_cast<std::size_t>(id)] = child;
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    // A path may be as long as the system allows, far beyond the edit's default limit.
    if (control.kind == ControlKind::TextBox) SendMessageW(child, EM_SETLIMITTEXT, 0, 0);
  }
  last_focus_ = Control(ControlId::txtIPS);
  return 0;
}

void Window::PaintBackground(HDC dc) {
  paint_dc_ = dc;
  form_.Form_Paint();
  paint_dc_ = nullptr;
}

void Window::OnPaint() {
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(window_, &paint);
  if (dc == nullptr) return;
  // Without WS_CLIPCHILDREN the bands would paint over the boxes and buttons, which do not
  // repaint themselves after their parent; only the labels are meant to be painted under.
  for (HWND child : controls_) {
    if (child == nullptr || IsLabel(child)) continue;
    const RECT rect = ChildRect(window_, child);
    ExcludeClipRect(dc, rect.left, rect.top, rect.right, rect.bottom);
  }
  PaintBackground(dc);
  EndPaint(window_, &paint);
  // A label may have drawn its text before this paint covered it with the bands: let it
  // draw again on top.
  for (HWND child : controls_) {
    if (child == nullptr || !IsLabel(child)) continue;
    const RECT rect = ChildRect(window_, child);
    RECT overlap{};
    if (IntersectRect(&overlap, &rect, &paint.rcPaint)) InvalidateRect(child, nullptr, FALSE);
  }
}

void Window::OnPrintClient(HDC dc) {
  // WM_PRINT draws the children afterwards, so nothing needs excluding here.
  PaintBackground(dc);
}

void Window::OnCommand(int id, int code) {
  if (code != BN_CLICKED) return;
  if (id == ControlNumber(ControlId::Command1)) {
    form_.Command1_Click();
  } else if (id == ControlNumber(ControlId::Command2)) {
    form_.Command2_Click();
  } else if (id == ControlNumber(ControlId::Command3)) {
    form_.Command3_Click();
  } else if (id == ControlNumber(ControlId::Command4)) {
    form_.Command4_Click();
  }
  // IDOK and IDCANCEL (Enter and Esc through IsDialogMessageW) press nothing.
}

LRESULT Window::OnCtlColorStatic(HDC dc, HWND control, WPARAM wparam, LPARAM lparam) {
  if (IsLabel(control)) {
    // Transparent: the brush paints nothing and the text leaves the bands around it.
    const Colour text = form_.LabelColour();
    SetTextColor(dc, RGB(text.red, text.green, text.blue));
    SetBkMode(dc, TRANSPARENT);
    return reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
  }
  // Read-only edits ask here too; they keep the look of an ordinary box, white and
  // readable, rather than the greyed look of a disabled one.
  const HWND parent = GetParent(control);
  if (parent == window_) {
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
  }
  return DefWindowProcW(window_, WM_CTLCOLORSTATIC, wparam, lparam);
}

void Window::OnActivate(int state) {
  if (state == WA_INACTIVE) {
    HWND focus = GetFocus();
    if (focus != nullptr && IsChild(window_, focus)) last_focus_ = focus;
    return;
  }
  OnSetFocus();
}

void Window::OnSetFocus() {
  if (last_focus_ != nullptr) SetFocus(last_focus_);
}

void Window::OnProcessEnded(std::function<void()>* report) {
  std::unique_ptr<std::function<void()>> owned(report);
  (*owned)();
}

void Window::OnDropFiles(HDROP drop) {
  std::vector<DroppedFile> files;
  bool unreadable = false;
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count && !unreadable; ++i) {
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    std::wstring path(length + 1, L'\0');
    const UINT copied = length == 0 ? 0 : DragQueryFileW(drop, i, path.data(), length + 1);
    unreadable = copied == 0;
    path.resize(copied);
    // Only the folder attribute is asked for: the file itself is never opened.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool folder =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    files.push_back({Utf16(path), folder});
  }
  // Released before any message box: the drop's memory is the system's to free.
  DragFinish(drop);
  if (unreadable) {
    ShowError(u"The name of a dropped file could not be read; nothing was changed.");
    return;
  }
  form_.Form_OLEDragDrop(files);
}

void Window::OnDestroy() { PostQuitMessage(0); }

void Window::OnDpiChanged(int dpi, const RECT& suggested) {
  // Moved to a monitor of another DPI: every rectangle again from the twips table, a font
  // of the same point size, and the system's suggested window rectangle, so the window
  // keeps its designed size in twips. The bands follow from the new outer size.
  dpi_ = dpi;
  HFONT old_font = font_;
  if (auto failure = CreateWindowFont()) {
    ShowError(Utf16(*failure));
  } else {
    SendMessageW(window_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  }
  PlaceControls();
  if (!SetWindowPos(window_, nullptr, suggested.left, suggested.top,
                    suggested.right - suggested.left, suggested.bottom - suggested.top,
                    SWP_NOZORDER | SWP_NOACTIVATE)) {
    ReportFailure(L"SetWindowPos");
  }
  if (font_ != old_font) DeleteObject(old_font);
  InvalidateRect(window_, nullptr, TRUE);
}

void Window::PlaceControls() {
  for (const romwright::Control& control : Controls()) {
    HWND child = Control(control.id);
    const PixelRect rect = ToPixels(control.rect, dpi_);
    if (!SetWindowPos(child, nullptr, rect.x, rect.y, rect.width, rect.height,
                      SWP_NOZORDER | SWP_NOACTIVATE)) {
      ReportFailure(L"SetWindowPos");
      return;
    }
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
  }
}

void Window::OnAppearanceChange() {
  // High contrast switched, or the system's colours or theme changed: the background and
  // the labels are painted again with what the form now asks for.
  high_contrast_ = ReadHighContrast();
  RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void Window::KeepButtonsPlain() {
  // The dialog manager makes a push button the default one when Tab gives it the focus.
  // This window has no default button, and the thick default frame would say otherwise.
  for (const romwright::Control& c : Controls()) {
    if (c.kind != ControlKind::Button) continue;
    HWND button = Control(c.id);
    if ((GetWindowLongW(button, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
      SendMessageW(button, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    }
  }
}

bool Window::IsLabel(HWND control) const {
  for (const romwright::Control& c : Controls()) {
    if (c.kind == ControlKind::Label && Control(c.id) == control) return true;
  }
  return false;
}

void Window::ReportFailure(std::wstring_view what) {
  const std::wstring text = LastErrorText(what);
  MessageBoxW(window_, text.c_str(), kErrorCaption, MB_OK | MB_ICONERROR);
}

std::u16string Window::Text(ControlId id) const {
  HWND control = Control(id);
  assert(control != nullptr && "control asked for before the window exists");
  const int length = GetWindowTextLengthW(control);
  if (length <= 0) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(control, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(copied < 0 ? 0 : copied));
  return Utf16(text);
}

void Window::SetText(ControlId id, std::u16string_view text) {
  HWND control = Control(id);
  assert(control != nullptr && "control written before the window exists");
  if (!SetWindowTextW(control, Wide(text).c_str())) {
    ReportFailure(L"SetWindowTextW");
    return;
  }
  if (ControlById(id).kind == ControlKind::TextBox) {
    // A path longer than the box shows its end, the file name, which tells the user most:
    // the caret goes to the end and the box scrolls to it.
    const auto end = static_cast<WPARAM>(text.size());
    SendMessageW(control, EM_SETSEL, end, static_cast<LPARAM>(end));
    SendMessageW(control, EM_SCROLLCARET, 0, 0);
  }
}

// One tooltip control holds a tool for each box that has a tooltip. A box whose tooltip
// cannot be set still works; the user is told once why the full path is not shown.
void Window::SetToolTip(ControlId id, std::u16string_view text) {
  if (tooltips_ == nullptr && !CreateToolTips()) return;
  TOOLINFOW tool{};
  // The size comctl32 5 and 6 both take; the full size of newer headers fails on 5.
  tool.cbSize = TTTOOLINFOW_V2_SIZE;
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = window_;
  tool.uId = reinterpret_cast<UINT_PTR>(Control(id));
  SendMessageW(tooltips_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  if (text.empty()) return;
  std::wstring wide = Wide(text);
  tool.lpszText = wide.data();  // copied by the control
  if (!SendMessageW(tooltips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool))) {
    ShowError(u"The full path could not be set as the box's tooltip.");
  }
}

bool Window::CreateToolTips() {
  INITCOMMONCONTROLSEX classes{sizeof classes, ICC_WIN95_CLASSES};
  if (!InitCommonControlsEx(&classes)) {
    ShowError(u"The tooltip control is missing (InitCommonControlsEx failed).");
    return false;
  }
  tooltips_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_,
                              nullptr, instance_, nullptr);
  if (tooltips_ == nullptr) {
    ReportFailure(L"Creating the tooltip control");
    return false;
  }
  return true;
}

void Window::SetCaption(std::u16string_view caption) {
  if (!SetWindowTextW(window_, Wide(caption).c_str())) ReportFailure(L"SetWindowTextW");
}

void Window::Close() {
  if (!DestroyWindow(window_)) ReportFailure(L"DestroyWindow");
}

std::int32_t Window::OuterHeight() const {
  RECT rect{};
  if (!GetWindowRect(window_, &rect)) return 0;
  return PixelsToTwips(rect.bottom - rect.top, dpi_);
}

std::int32_t Window::OuterWidth() const {
  RECT rect{};
  if (!GetWindowRect(window_, &rect)) return 0;
  return PixelsToTwips(rect.right - rect.left, dpi_);
}

void Window::FillBox(int x1, int y1, int x2, int y2, Colour colour) {
  assert(paint_dc_ != nullptr && "FillBox outside a repaint");
  const RECT rect = ToRect(BoxToPixels(x1, y1, x2, y2, dpi_));
  HBRUSH brush = CreateSolidBrush(RGB(colour.red, colour.green, colour.blue));
  // Out of GDI objects: this band stays unpainted and the next repaint tries again.
  if (brush == nullptr) return;
  FillRect(paint_dc_, &rect, brush);
  DeleteObject(brush);
}

bool Window::ShowOpen(CommonDialog& dialog) {
  const std::wstring filter = Wide(Win32FilterString(dialog.Filter));
  const std::wstring title = Wide(dialog.DialogTitle);
  // Pre-filled with the kept file name, as the dialog object remembers it between uses.
  std::vector<wchar_t> file(kMaxPathLength, L'\0');
  const std::wstring kept = Wide(dialog.FileName);
  kept.copy(file.data(), std::min(kept.size(), file.size() - 1));

  OPENFILENAMEW open{};
  open.lStructSize = sizeof open;
  open.hwndOwner = window_;
  open.lpstrFilter = filter.c_str();
  open.nFilterIndex = static_cast<DWORD>(dialog.FilterIndex);
  open.lpstrFile = file.data();
  open.nMaxFile = static_cast<DWORD>(file.size());
  open.lpstrTitle = title.c_str();
  open.Flags =
      OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (!GetOpenFileNameW(&open)) {
    // Zero means the user cancelled; anything else means the dialog could not be shown.
    const DWORD error = CommDlgExtendedError();
    if (error != 0) {
      ShowError(u"The open-file dialog could not be shown (common dialog error " +
                Utf16(std::to_wstring(error)) + u").");
    }
    return false;
  }
  dialog.FileName = Utf16(file.data());
  dialog.FilterIndex = static_cast<int>(open.nFilterIndex);
  return true;
}

Colour Window::SystemColourValue(SystemColour colour) const {
  int index = COLOR_HIGHLIGHTTEXT;
  switch (colour) {
    case SystemColour::HighlightedText:
      index = COLOR_HIGHLIGHTTEXT;
      break;
    case SystemColour::Window:
      index = COLOR_WINDOW;
      break;
    case SystemColour::WindowText:
      index = COLOR_WINDOWTEXT;
      break;
  }
  const COLORREF value = GetSysColor(index);
  return {GetRValue(value), GetGValue(value), GetBValue(value)};
}

std::optional<process::NativeString> Window::StartProcess(const process::Command& command,
                                                          process::EndHandler on_end) {
  // The watcher thread must not touch the window: it posts the end, and the window thread
  // reports it. A window that is gone by then simply never receives it.
  HWND window = window_;
  auto post = [window, on_end = std::move(on_end)](const process::Outcome& end) {
    auto report = std::make_unique<std::function<void()>>([on_end, end] { on_end(end); });
    if (PostMessageW(window, kProcessEndedMessage, 0, reinterpret_cast<LPARAM>(report.get()))) {
      report.release();
    }
  };
  // The Child may go: the library's watcher outlives it and the program runs on.
  auto started = process::Start(command, std::move(post));
  if (auto* failure = std::get_if<process::NativeString>(&started)) return *failure;
  return std::nullopt;
}

void Window::ShowError(std::u16string_view message) { ShowMessage(message, MB_ICONERROR); }

void Window::ShowWarning(std::u16string_view message) { ShowMessage(message, MB_ICONWARNING); }

void Window::ShowMessage(std::u16string_view message, UINT icon) {
  const std::wstring text = Wide(message);
  if (MessageBoxW(window_, text.c_str(), kErrorCaption, MB_OK | icon) == 0) {
    // Nowhere left to show it; the program goes on all the same.
    OutputDebugStringW(text.c_str());
  }
}

}  // namespace romwright::win32
