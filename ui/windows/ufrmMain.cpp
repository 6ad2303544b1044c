#include "ui/windows/ufrmMain.h"

#include <commctrl.h>
#include <shobjidl.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "codepage/code_page_names.h"
#include "common/version.h"
#include "engine/ansi_code_page.h"
#include "common/wide_text.h"
#include "reporter/windows/crash_reporter.h"
#include "ui/uLogoAddress.h"
#include "ui/window_texts.h"
#include "ui/windows/uCommonGUIGeneric.h"
#include "ui/windows/uFolderField.h"
#include "ui/windows/uLogo.h"

namespace corvane::ui::win32 {

// Where a control sits at 96 dpi, and whether it grows to fit its caption.
struct DesignedPlace {
    WORD id;
    RECT rect;  // left, top, right, bottom
    bool fitsCaption;
};

namespace {

constexpr wchar_t kWindowClass[] = L"TfrmMain";
// Progress while files are converted, and the count at the end.

constexpr UINT_PTR kTimerProcess = 1;
constexpr UINT_PTR kTimerProgressPaint = 2;
// Closing the window that the run control asked for, taken up by the message loop.
constexpr UINT kCloseDeferred = WM_APP + 1;

// Control identifiers; 1 and 2 are what the dialog manager sends for Enter
// and Escape, so the controls start above them.
enum ControlId : WORD {
    // Each identifier has one row in kPlaces and one in CreateControls. Controls are created with
    // zero size and no font of their own, so one without a row in kPlaces would stay invisible.
    Label3Id = 100,
    RbDecodeId,
    RbEncodeId,
    RbUnicode2AnsiId,
    Image1Id,
    Label1Id,
    EdtInputId,
    BtnInputBrowseId,
    Label2Id,
    EdtOutputId,
    BtnOutputBrowseId,
    BtnStartId,
    LblProgressId,
    Bevel1Id,
    BtnCloseId,
};

// Taken out of the field's 513 pixels: the edit is 492 wide and ends at 516, where the button
// starts, and the button ends at 537, in line with the bevel and the Close button.
constexpr int kBrowseWidth = 21;

RECT Designed(int left, int top, int width, int height) { return RECT{left, top, left + width, top + height}; }

const DesignedPlace kPlaces[] = {
    {Label3Id, Designed(24, 24, 48, 13), true},
    {RbDecodeId, Designed(26, 49, 168, 21), false},
    {RbEncodeId, Designed(200, 49, 161, 21), false},
    {RbUnicode2AnsiId, Designed(26, 89, 207, 21), false},
    {Image1Id, Designed(379, 10, 163, 65), false},
    {Label1Id, Designed(24, 128, 57, 13), true},
    {EdtInputId, Designed(24, 147, 513 - kBrowseWidth, 21), false},
    {BtnInputBrowseId, Designed(24 + 513 - kBrowseWidth, 147, kBrowseWidth, 21), false},
    {Label2Id, Designed(24, 184, 65, 13), true},
    {EdtOutputId, Designed(24, 203, 513 - kBrowseWidth, 21), false},
    {BtnOutputBrowseId, Designed(24 + 513 - kBrowseWidth, 203, kBrowseWidth, 21), false},
    {BtnStartId, Designed(24, 241, 75, 25), false},
    {LblProgressId, Designed(112, 246, 12, 13), true},
    {Bevel1Id, Designed(24, 272, 513, 18), false},
    {BtnCloseId, Designed(462, 304, 75, 25), false},
};

// The monitor-aware calls exist from Windows 10 on; older systems get the
// system-wide answers.
UINT DpiOf(HWND window) {
    using GetDpiForWindowCall = UINT(WINAPI*)(HWND);
    // Looked up by name once per process, because a direct import would keep the program from
    // starting on systems without the function. user32.dll is already loaded, so its handle needs
    // no release.
    static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (getDpiForWindow != nullptr && window != nullptr) {
        const UINT dpi = getDpiForWindow(window);
        if (dpi != 0) return dpi;
    }
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

// Grows a client area by its frame and caption. The left and top edges come out negative, as the
// client area starts at 0,0, so callers must use the differences between the edges and not right
// and bottom alone.
RECT WindowRectForClient(int width, int height, DWORD style, DWORD exStyle, UINT dpi) {
    RECT rect{0, 0, width, height};
    using AdjustCall = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    static const auto adjustForDpi = reinterpret_cast<AdjustCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
    if (adjustForDpi != nullptr) {
        adjustForDpi(&rect, style, FALSE, exStyle, dpi);
    } else {
        AdjustWindowRectEx(&rect, style, FALSE, exStyle);
    }
    return rect;
}

// MulDiv rounds to the nearest pixel instead of cutting off: 75 at 144 dpi is 112.5 and gives 113.
int Scale(int value, UINT dpi) { return MulDiv(value, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }

bool IsFolder(const std::wstring& path) {
    if (path.empty()) return false;
    const DWORD attributes = GetFileAttributesW(ApiPath(FromWide(path)).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

template <typename Interface>
struct ComRelease {
    void operator()(Interface* object) const {
        if (object != nullptr) object->Release();
    }
};
template <typename Interface>
using ComPtr = std::unique_ptr<Interface, ComRelease<Interface>>;

// The shell allocates the path with COM's task allocator, so it has to be freed by the matching
// call.
struct CoTaskMemFreer {
    void operator()(wchar_t* text) const { CoTaskMemFree(text); }
};

// The system's folder picker, opened at startFolder when that is a folder.
// Returns the chosen folder, or nothing when the user cancels.
std::optional<std::wstring> PickFolder(HWND owner, const std::wstring& startFolder) {
    IFileOpenDialog* rawDialog = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&rawDialog)))) {
        return std::nullopt;
    }
    const ComPtr<IFileOpenDialog> dialog(rawDialog);
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // The new flags are added to the dialog's defaults. FOS_FORCEFILESYSTEM restricts the choice
    // to items with a real path, which the SIGDN_FILESYSPATH request further down depends on.
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    if (!startFolder.empty()) {
        IShellItem* rawStart = nullptr;
        // A start folder that cannot be resolved is no error; the dialog then opens where it would
        // by default.
        if (SUCCEEDED(SHCreateItemFromParsingName(startFolder.c_str(), nullptr, IID_PPV_ARGS(&rawStart)))) {
            const ComPtr<IShellItem> start(rawStart);
            dialog->SetFolder(start.get());
        }
    }
    // Cancelling comes back as a failure code, so it and a real error both end here. Show runs its
    // own message loop, so the main window still gets its timers and paint messages while the
    // picker is open.
    if (dialog->Show(owner) != S_OK) return std::nullopt;
    IShellItem* rawChosen = nullptr;
    if (FAILED(dialog->GetResult(&rawChosen))) return std::nullopt;
    const ComPtr<IShellItem> chosen(rawChosen);
    wchar_t* rawPath = nullptr;
    if (FAILED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &rawPath))) return std::nullopt;
    const std::unique_ptr<wchar_t, CoTaskMemFreer> path(rawPath);
    return std::wstring(path.get());
}

}  // namespace

std::wstring WindowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(window, text.data(), length + 1);
    // The buffer had one extra place for the terminator, and GetWindowTextW may copy less than the
    // length it was asked for; the string is cut to what was really copied, or to empty on
    // failure.
    text.resize(static_cast<std::size_t>(std::max(copied, 0)));
    return text;
}

TfrmMain::TfrmMain(HINSTANCE instance) : instance_(instance), logo_(std::make_unique<TLogo>(instance)) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, L"MAINICON");
    windowClass.hIconSm = static_cast<HICON>(
        LoadImageW(instance, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // A system colour given in place of a class brush must be raised by one, so that colour number
    // 0 is not taken for no brush.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kWindowClass;
    // A class left registered by an earlier instance of this object in the same process is simply
    // used again.
    if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        throw std::runtime_error("The main window's class could not be registered.");
    }
}

TfrmMain::~TfrmMain() {
    // DestroyWindow sends WM_DESTROY before it returns, so Handle still runs here and needs the
    // members alive. After a normal close frmMain_ is already null. The font goes last, once the
    // controls that use it are gone.
    if (frmMain_ != nullptr) DestroyWindow(frmMain_);
    if (font_ != nullptr) DeleteObject(font_);
}

void TfrmMain::Show(int showCommand) {
    // Single fixed border, system menu with the close box only.
    constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    constexpr DWORD kExStyle = WS_EX_CONTROLPARENT;
    frmMain_ = CreateWindowExW(kExStyle, kWindowClass, ToWide(kWindowCaption).c_str(), kStyle, CW_USEDEFAULT,
                               CW_USEDEFAULT, kClientWidth, kClientHeight, nullptr, nullptr, instance_, this);
    if (frmMain_ == nullptr) throw std::runtime_error("The main window could not be created.");

    // Centred on the monitor the window starts on, at that monitor's scale.
    dpi_ = DpiOf(frmMain_);
    const RECT outer =
        WindowRectForClient(Scale(kClientWidth, dpi_), Scale(kClientHeight, dpi_), kStyle, kExStyle, dpi_);
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(frmMain_, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& work = monitor.rcWork;
    SetWindowPos(frmMain_, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, width, height, SWP_NOZORDER | SWP_NOACTIVATE);

    CreateControls();
    ApplyDpi(dpi_);
    ShowWindow(frmMain_, showCommand);
    UpdateWindow(frmMain_);
    SetFocus(rbDecode);
}

// True means that the message has been dealt with and must not be dispatched again. Messages for
// windows outside the main one, such as the tooltip, are left to the caller, as are all messages
// once the window is gone.
bool TfrmMain::PreTranslate(MSG& message) {
    if (frmMain_ == nullptr) return false;
    if (message.hwnd != frmMain_ && !IsChild(frmMain_, message.hwnd)) return false;
    return IsDialogMessageW(frmMain_, &message) != FALSE;
}

LRESULT CALLBACK TfrmMain::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<TfrmMain*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        // Set this early because Handle uses frmMain_ for messages that arrive before
        // CreateWindowExW has returned the handle to Show.
        self->frmMain_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<TfrmMain*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Some messages, WM_GETMINMAXINFO for one, come before WM_NCCREATE, when no object is attached
    // yet.
    if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    return self->Handle(message, wParam, lParam);
}

LRESULT TfrmMain::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            OnCommand(LOWORD(wParam), HIWORD(wParam));
            return 0;
        case WM_TIMER:
            if (wParam == kTimerProcess) {
                timerProcessTimer();
            } else if (wParam == kTimerProgressPaint) {
                // Windows timers repeat until killed; this one is wanted once for each delayed
                // text.
                KillTimer(frmMain_, kTimerProgressPaint);
                ShowProgress(pendingProgress_, true);
            }
            return 0;
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            if (item->CtlID == Image1Id) {
                logo_->Draw(item->hDC, item->rcItem);
            } else if (item->CtlID == Bevel1Id) {
                RECT line = item->rcItem;
                FillRect(item->hDC, &line, GetSysColorBrush(COLOR_BTNFACE));
                // Only the bottom edge is drawn, so the 18-pixel-high bevel shows as a single
                // etched line along its lower side.
                DrawEdge(item->hDC, &line, EDGE_ETCHED, BF_BOTTOM);
            }
            return TRUE;
        }
        case WM_SETCURSOR:
            // The parent is asked before the control under the pointer; returning TRUE keeps the
            // arrow of the default handling from replacing the hand.
            if (reinterpret_cast<HWND>(wParam) == Image1) {
                SetCursor(LoadCursorW(nullptr, IDC_HAND));
                return TRUE;
            }
            break;
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lParam);
            // The window takes the size and place that Windows suggests for the new scale before
            // the controls are laid out again at that scale.
            SetWindowPos(frmMain_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            ApplyDpi(HIWORD(wParam));
            return 0;
        }
        case WM_NEXTDLGCTL: {
            // Tab, Shift+Tab and a label's mnemonic move the focus through
            // the dialog manager, which asks the window to do it.
            HWND next = LOWORD(lParam) != 0 ? reinterpret_cast<HWND>(wParam)
                                            : GetNextDlgTabItem(frmMain_, GetFocus(), wParam != 0);
            // When lParam's low word is zero, wParam was a direction, not a handle: 0 for the next
            // tab stop, anything else for the previous one.
            if (next != nullptr) {
                SetFocus(next);
                // Edit fields report this flag. Their whole text is selected on arrival, as in a
                // dialog, so that typing replaces it.
                if ((SendMessageW(next, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) != 0) {
                    SendMessageW(next, EM_SETSEL, 0, -1);
                }
            }
            return 0;
        }
        case WM_CLOSE:
            // Returning without the default handling matters, as that would destroy the window
            // even during a run.
            OnClose();
            return 0;
        case kCloseDeferred:
            DestroyWindow(frmMain_);
            return 0;
        case WM_DESTROY:
            // Cleared at once, so that PreTranslate and the destructor do not use a handle that is
            // no longer valid.
            frmMain_ = nullptr;
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(frmMain_, message, wParam, lParam);
}

void TfrmMain::CreateControls() {
    struct Control {
        HWND* field;
        WORD id;
        const wchar_t* windowClass;
        std::string_view text;
        DWORD style;
        DWORD exStyle;
    };
    constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
    // In tab order: the dialog manager tabs through the controls in the order
    // they are created, and a label's mnemonic focuses the control after it.
    const Control controls[] = {
        {&Label3, Label3Id, WC_STATICW, kOperationLabel, kChild | SS_LEFT | SS_NOPREFIX, 0},
        {&rbDecode, RbDecodeId, WC_BUTTONW, kDecodeCaption, kChild | BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 0},
        {&rbEncode, RbEncodeId, WC_BUTTONW, kEncodeCaption, kChild | BS_AUTORADIOBUTTON, 0},
        {&rbUnicode2Ansi, RbUnicode2AnsiId, WC_BUTTONW, kUnicode2AnsiCaption, kChild | BS_AUTORADIOBUTTON, 0},
        {&Image1, Image1Id, WC_STATICW, "", kChild | SS_OWNERDRAW | SS_NOTIFY | WS_GROUP, 0},
        {&Label1, Label1Id, WC_STATICW, kInputFolderLabel, kChild | SS_LEFT | WS_GROUP, 0},
        {&edtInput, EdtInputId, WC_EDITW, "", kChild | ES_AUTOHSCROLL | WS_GROUP | WS_TABSTOP, WS_EX_CLIENTEDGE},
        {&btnInputBrowse, BtnInputBrowseId, WC_BUTTONW, "...", kChild | BS_PUSHBUTTON, 0},
        {&Label2, Label2Id, WC_STATICW, kOutputFolderLabel, kChild | SS_LEFT | WS_GROUP, 0},
        {&edtOutput, EdtOutputId, WC_EDITW, "", kChild | ES_AUTOHSCROLL | WS_GROUP | WS_TABSTOP, WS_EX_CLIENTEDGE},
        {&btnOutputBrowse, BtnOutputBrowseId, WC_BUTTONW, "...", kChild | BS_PUSHBUTTON, 0},
        {&btnStart, BtnStartId, WC_BUTTONW, kCaptionStart, kChild | BS_PUSHBUTTON | WS_GROUP | WS_TABSTOP, 0},
        {&lblProgress, LblProgressId, WC_STATICW, kProgressBeforeFirstRun, kChild | SS_LEFT | SS_NOPREFIX | WS_GROUP,
         0},
        {&Bevel1, Bevel1Id, WC_STATICW, "", kChild | SS_OWNERDRAW | WS_GROUP, 0},
        {&btnClose, BtnCloseId, WC_BUTTONW, kCloseCaption, kChild | BS_PUSHBUTTON | WS_GROUP | WS_TABSTOP, 0},
    };
    for (const Control& control : controls) {
        *control.field = CreateWindowExW(
            control.exStyle, control.windowClass, ToWide(control.text).c_str(), control.style, 0, 0, 0, 0, frmMain_,
            reinterpret_cast<HMENU>(static_cast<UINT_PTR>(control.id)), instance_, nullptr);
        if (*control.field == nullptr) throw std::runtime_error("A control of the main window could not be created.");
    }
    SendMessageW(rbDecode, BM_SETCHECK, BST_CHECKED, 0);
    SetWindowSubclass(btnStart, StartButtonProc, 0, reinterpret_cast<DWORD_PTR>(this));

    tooltips_ =
        CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, frmMain_, nullptr, instance_, nullptr);
    ShowCodePageInTooltips(engine::GetACP());
}

// The captions do not say which ANSI code page the conversions use; each
// operation's tooltip names it.
void TfrmMain::ShowCodePageInTooltips(unsigned codePage) {
    if (tooltips_ == nullptr) return;
    const std::string ansi = codepage::AnsiCodePageLabel(codePage);
    const std::pair<HWND, std::wstring> tips[] = {
        {rbDecode, ToWide(DecodeHint(ansi))},
        {rbEncode, ToWide(EncodeHint(ansi))},
        {rbUnicode2Ansi, ToWide(Unicode2AnsiHint(ansi))},
    };
    for (const auto& [control, text] : tips) {
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = frmMain_;
        tool.uId = reinterpret_cast<UINT_PTR>(control);
        tool.lpszText = const_cast<wchar_t*>(text.c_str());
        SendMessageW(tooltips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
}

// Places every control for the monitor's scale; the design is in pixels at 96 dpi.
void TfrmMain::ApplyDpi(UINT dpi) {
    dpi_ = dpi;
    HFONT font =
        CreateFontW(-Scale(11, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, ToWide(kFontFace).c_str());
    for (const DesignedPlace& place : kPlaces) {
        SendMessageW(GetDlgItem(frmMain_, place.id), WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    if (font_ != nullptr) DeleteObject(font_);
    font_ = font;
    for (const DesignedPlace& place : kPlaces) Place(place);
    InvalidateRect(frmMain_, nullptr, TRUE);
}

void TfrmMain::Place(const DesignedPlace& place) {
    HWND control = GetDlgItem(frmMain_, place.id);
    int width = Scale(place.rect.right - place.rect.left, dpi_);
    int height = Scale(place.rect.bottom - place.rect.top, dpi_);
    if (place.fitsCaption) {
        // Labels grow to fit their captions but never shrink below the design.
        const std::wstring caption = WindowText(control);
        RECT needed{0, 0, 0, 0};
        // The measurement must treat "&" as the label does: in "&Input folder" it marks the
        // mnemonic and takes no width, while an SS_NOPREFIX label shows it as a character.
        const UINT prefix = (GetWindowLongW(control, GWL_STYLE) & SS_NOPREFIX) != 0 ? DT_NOPREFIX : 0;
        HDC context = GetDC(control);
        const HGDIOBJ previous = SelectObject(context, font_);
        DrawTextW(context, caption.c_str(), static_cast<int>(caption.size()), &needed,
                  DT_CALCRECT | DT_SINGLELINE | prefix);
        // A font still selected into a device context cannot be deleted, so the previous one is
        // put back before the context is released.
        SelectObject(context, previous);
        ReleaseDC(control, context);
        width = std::max<int>(width, needed.right);
        height = std::max<int>(height, needed.bottom);
    }
    SetWindowPos(control, nullptr, Scale(place.rect.left, dpi_), Scale(place.rect.top, dpi_), width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void TfrmMain::OnCommand(WORD id, WORD code) {
    switch (id) {
        case BtnStartId:
            // The notification code is tested because controls send other codes under the same
            // identifier. Escape arrives as identifier 2, matches no case and so does not close
            // the window.
            if (code == BN_CLICKED) btnStartClick();
            break;
        case BtnCloseId:
            if (code == BN_CLICKED) btnCloseClick();
            break;
        case Image1Id:
            // A static control sends this only because Image1 was created with SS_NOTIFY.
            if (code == STN_CLICKED) Image1Click();
            break;
        case BtnInputBrowseId:
            if (code == BN_CLICKED) BrowseFolder(edtInput);
            break;
        case BtnOutputBrowseId:
            if (code == BN_CLICKED) BrowseFolder(edtOutput);
            break;
        default:
            break;
    }
}

// The close box is never disabled. During a run the window stays on screen,
// counting, with Stop working; the run goes on to its end (closing does not
// stop it), and the window closes after it.
void TfrmMain::OnClose() {
    // When the answer is false the window stays, and the run control closes it later through
    // CloseWindow.
    if (runControl_.CloseRequested()) DestroyWindow(frmMain_);
}

// The button's press takes a ticket; the click that completes it counts for
// the moment of the press. Alt+S and Enter click at once, without a press.
LRESULT CALLBACK TfrmMain::StartButtonProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                           DWORD_PTR data) {
    auto* self = reinterpret_cast<TfrmMain*>(data);
    // The second press of a quick pair arrives as a double click, so it counts as a press too. Bit
    // 30 of lParam is set when the key was already down, so a held space bar takes a ticket only
    // for its first message.
    if (message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK ||
        (message == WM_KEYDOWN && wParam == VK_SPACE && (lParam & (1 << 30)) == 0)) {
        self->startPress_ = self->runControl_.StartPressed();
    } else if (message == WM_CAPTURECHANGED || message == WM_KILLFOCUS) {
        // A press that ends outside the button gives no click; the ticket
        // goes with it.
        const LRESULT result = DefSubclassProc(button, message, wParam, lParam);
        // The button handles the message first, so this reads the state that results from it.
        // While the button still counts as pushed, the ticket is kept for the click to come.
        if ((SendMessageW(button, BM_GETSTATE, 0, 0) & BST_PUSHED) == 0) self->startPress_.reset();
        return result;
    }
    return DefSubclassProc(button, message, wParam, lParam);
}

void TfrmMain::btnStartClick() {
    if (startPress_) {
        const ActivationTicket ticket = *startPress_;
        // Cleared before the call, so that a ticket serves one click even if the call throws.
        startPress_.reset();
        runControl_.StartReleased(ticket);
    } else {
        runControl_.StartActivated();
    }
}

void TfrmMain::timerProcessTimer() {
    try {
        // Exceptions are caught here because they must not unwind through the system code that
        // called WindowProc; the handler around the main loop cannot be relied on for them.
        runControl_.TimerFired();
    } catch (...) {
        // The application's handler: the crash reporter, with the window as
        // the run left it. Once the user goes on, the window is usable again
        // rather than staying locked in its running state.
        reporter::win32::ReportException(std::current_exception(), runControl_.ClosePending() ? nullptr : frmMain_);
        runControl_.ErrorReported();
    }
}

void TfrmMain::btnCloseClick() { runControl_.CloseActivated(); }

void TfrmMain::Image1Click() { ShellOpen(ToWide(kLogoAddress)); }

void TfrmMain::BrowseFolder(HWND edit) {
    const std::wstring text = WindowText(edit);
    // For "C:\in\*.txt" the text is no folder, so its folder part "C:\in\" is tried. "C:\in" is
    // taken whole if it exists, since its folder part would be only "C:\". If neither is a folder,
    // the picker gets no start folder.
    const std::wstring start = IsFolder(text) ? text : FolderPart(text);
    const std::optional<std::wstring> chosen = PickFolder(frmMain_, IsFolder(start) ? start : std::wstring());
    if (!chosen) return;
    // The chosen folder replaces the field's whole text, including a file-name pattern; a
    // cancelled picker has left it untouched.
    SetWindowTextW(edit, DisplayPath(*chosen).c_str());
    SetFocus(edit);
}

// The window passes itself as the host, so the engine calls the overrides below while this call is
// still running. The code page is read anew for each run.
void TfrmMain::ProcessFiles() { engine::RunBatch(*this, engine::GetACP()); }

void TfrmMain::SetStartCaption(std::string_view caption) { SetWindowTextW(btnStart, ToWide(caption).c_str()); }

void TfrmMain::SetStartTag(int tag) { startTag_ = tag; }

void TfrmMain::EnableClose(bool enabled) { EnableWindow(btnClose, enabled ? TRUE : FALSE); }

void TfrmMain::ClearProgress() { ShowProgress(L"", true); }

void TfrmMain::ArmTimer(std::chrono::milliseconds delay) {
    // The timer repeats until DisarmTimer kills it; arming it again under the same identifier
    // restarts the delay instead of adding a second timer.
    SetTimer(frmMain_, kTimerProcess, static_cast<UINT>(delay.count()), nullptr);
}

void TfrmMain::DisarmTimer() { KillTimer(frmMain_, kTimerProcess); }

void TfrmMain::RunBatch() { ProcessFiles(); }

// Called from within the run's end too: the window goes once the run has
// returned to the message loop.
void TfrmMain::CloseWindow() { PostMessageW(frmMain_, kCloseDeferred, 0, 0); }

// The label takes every new text at once but repaints at most once per
// kProgressRepaintInterval; the latest text is painted when the interval is over.
void TfrmMain::ShowProgress(const std::wstring& text, bool now) {
    // Stored on both paths, so that a delayed paint shows the newest text. When the timer calls,
    // text is this very member, and assigning a string to itself leaves it unchanged.
    pendingProgress_ = text;
    const ULONGLONG tick = GetTickCount64();
    if (!now && tick - lastProgressPaint_ < kProgressRepaintMs) {
        // Each call restarts the same timer. In a steady flow of files the tick test above lets a
        // paint through once the interval is over; the timer is there for the last text before a
        // pause.
        SetTimer(frmMain_, kTimerProgressPaint, static_cast<UINT>(kProgressRepaintMs), nullptr);
        return;
    }
    // Painting now makes a delayed paint needless. It also means that ClearProgress and Finished
    // cannot be followed by a leftover tick from before.
    KillTimer(frmMain_, kTimerProgressPaint);
    lastProgressPaint_ = tick;
    if (text == shownProgress_) return;
    shownProgress_ = text;
    SetWindowTextW(lblProgress, text.c_str());
    // Only the progress label is placed again, as its width depends on the text: going from 9 to
    // 10 files adds a digit, which would be cut off at the old width.
    for (const DesignedPlace& place : kPlaces) {
        if (place.id == LblProgressId) Place(place);
    }
}

void TfrmMain::ClearAbort() { runControl_.ClearAbort(); }

std::string TfrmMain::OutputText() { return FromWide(WindowText(edtOutput)); }

std::string TfrmMain::InputText() { return FromWide(WindowText(edtInput)); }

bool TfrmMain::AbortRequested() { return runControl_.AbortRequested(); }

std::optional<engine::Operation> TfrmMain::SelectedOperation() {
    // The buttons are read at each call and not remembered, so the answer can change while a run
    // is going on.
    if (SendMessageW(rbDecode, BM_GETCHECK, 0, 0) == BST_CHECKED) return engine::Operation::Decode;
    if (SendMessageW(rbEncode, BM_GETCHECK, 0, 0) == BST_CHECKED) return engine::Operation::Encode;
    if (SendMessageW(rbUnicode2Ansi, BM_GETCHECK, 0, 0) == BST_CHECKED) return engine::Operation::Unicode2Ansi;
    return std::nullopt;
}

void TfrmMain::FileConverted(std::int32_t convertedCount) { ShowProgress(ToWide(ProgressText(convertedCount)), false); }

void TfrmMain::Yield() { PumpMessages(); }

// Between the pieces of a large file: the window repaints, moves and takes
// clicks meanwhile. A Stop click or another operation only counts from the
// next file on, as the run reads both once per file.
void TfrmMain::YieldWithinFile() { PumpMessages(); }

void TfrmMain::Finished(std::int32_t convertedCount) {
    ShowProgress(ToWide(FinishedText(convertedCount)), true);
    runControl_.RunFinished();
}

// Handles every pending message. A quit request is left in the queue for the
// main loop, which ends the program once the run has returned.
void TfrmMain::PumpMessages() {
    MSG message;
    // The null window takes in messages for every window of this thread, and PeekMessageW returns
    // at once when none is left, so the run goes on without waiting.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // Taking WM_QUIT off the queue used it up, so it is posted again with the same exit
            // code. The return must follow directly, or this loop would fetch the new one and
            // repeat without end.
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        // The same steps as in the main loop, so that Tab and the mnemonics keep working during a
        // run.
        if (!PreTranslate(message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

}  // namespace corvane::ui::win32
