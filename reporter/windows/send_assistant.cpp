/*
 * Asks the user in a three-page window for contact data, details and whether to attach a
 * screenshot, and prepares the results for sending. AskSendAssistant creates the controls of all
 * pages at once and runs its own message loop; ShowPage switches between pages, and AssistantProc
 * records the user's choice in an Assistant that the loop watches. The answers are read after the
 * loop and before the window is destroyed, since the fields hold the only copy. Separately,
 * CaptureWindow copies a window's pixels as 0x00RRGGBB values, which EightBitPng reduces to a
 * fixed palette and encodes.
 */
#include "reporter/windows/send_assistant.h"

#include <commctrl.h>
#include <objidl.h>
#include <shlwapi.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
// GDI+'s headers use min and max unqualified.
namespace Gdiplus {  // NOLINT(readability-identifier-naming): the system's namespace
using std::max;
using std::min;
}  // namespace Gdiplus
#include <gdiplus.h>

#include "common/wide_text.h"
#include "reporter/report_texts.h"

namespace corvane::reporter::win32 {
namespace {

// The numbers start well above the system's own ids such as IDCANCEL, which the Cancel button
// uses.
enum ControlId : int {
    PageTitle = 200,
    NameLabel,
    NameField,
    EmailLabel,
    EmailField,
    DetailsLabel,
    DetailsField,
    AttachBox,
    BackButton,
    NextButton,
    FinishButton,
};
// Pages count from 0. A new page also needs its title, its first control and its entries in
// pageOf, all in ShowPage.
constexpr int kPageCount = 3;
// The controls are placed by fixed numbers that fit this size: the widest end at 16 + 428 = 444,
// the buttons at 262 + 25 = 287.
constexpr int kClientWidth = 460;
constexpr int kClientHeight = 300;

// Shared by the message loop and the window procedure. closed ends the loop; finished, set along
// with it by the Finish button, tells answers from a cancelled window.
struct Assistant {
    HWND window = nullptr;
    int page = 0;
    bool finished = false;
    bool closed = false;
};

// A control is created hidden unless style has WS_VISIBLE; those of the pages leave it out and
// wait for ShowPage. For a child window the menu argument carries the id by which GetDlgItem finds
// it.
HWND Control(HWND parent, const wchar_t* controlClass, const std::string& text, DWORD style, int id, int x, int y,
             int width, int height) {
    HWND control =
        CreateWindowExW(std::wstring_view(controlClass) == WC_EDITW ? WS_EX_CLIENTEDGE : 0, controlClass,
                        ToWide(text).c_str(), WS_CHILD | style, x, y, width, height, parent,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    // A stock font belongs to the system, so nobody has to delete it.
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    return control;
}

std::string FieldText(HWND window, int id) {
    HWND field = GetDlgItem(window, id);
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(field)) + 1, L'\0');
    // The buffer has one place more for the terminator, and the returned count leaves it out, so
    // this cuts the text to its real length.
    text.resize(static_cast<std::size_t>(GetWindowTextW(field, text.data(), static_cast<int>(text.size()))));
    std::wstring plain;
    for (const wchar_t c : text) {
        // A multi-line field separates lines with "\r\n"; dropping the first character turns
        // "a\r\nb" into "a\nb".
        if (c != L'\r') plain += c;
    }
    return FromWide(plain);
}

// page must lie between 0 and 2, as it indexes the arrays here; the button handlers check this
// before calling.
void ShowPage(Assistant& assistant, int page) {
    assistant.page = page;
    HWND window = assistant.window;
    const char* titles[kPageCount] = {kContactPageTitle, kDetailsPageTitle, kScreenshotPageTitle};
    SetDlgItemTextW(window, PageTitle, ToWide(titles[page]).c_str());
    const std::pair<int, int> pageOf[] = {{NameLabel, 0},    {NameField, 0},    {EmailLabel, 0}, {EmailField, 0},
                                          {DetailsLabel, 1}, {DetailsField, 1}, {AttachBox, 2}};
    for (const auto& [id, onPage] : pageOf) ShowWindow(GetDlgItem(window, id), onPage == page ? SW_SHOW : SW_HIDE);
    EnableWindow(GetDlgItem(window, BackButton), page > 0);
    // Next and Finish lie on the same spot, so one is shown exactly when the other is hidden.
    ShowWindow(GetDlgItem(window, NextButton), page + 1 < kPageCount ? SW_SHOW : SW_HIDE);
    ShowWindow(GetDlgItem(window, FinishButton), page + 1 == kPageCount ? SW_SHOW : SW_HIDE);
    const int first[kPageCount] = {NameField, DetailsField, AttachBox};
    HWND focus = GetDlgItem(window, first[page]);
    // The box on the last page is disabled when there is no screenshot, and a disabled control
    // cannot take the focus.
    if (!IsWindowEnabled(focus)) focus = GetDlgItem(window, FinishButton);
    SetFocus(focus);
    SendMessageW(window, DM_SETDEFID, page + 1 < kPageCount ? NextButton : FinishButton, 0);
}

LRESULT CALLBACK AssistantProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null until AskSendAssistant stores the pointer, so messages sent during creation get the
    // default handling.
    auto* assistant = reinterpret_cast<Assistant*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (assistant != nullptr) {
        if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
            switch (LOWORD(wParam)) {
                case BackButton:
                    if (assistant->page > 0) ShowPage(*assistant, assistant->page - 1);
                    return 0;
                case NextButton:
                    if (assistant->page + 1 < kPageCount) ShowPage(*assistant, assistant->page + 1);
                    return 0;
                // Sets flags and leaves the window alone, because its fields are still to be read.
                case FinishButton:
                    assistant->finished = true;
                    assistant->closed = true;
                    return 0;
                case IDCANCEL:
                    assistant->closed = true;
                    return 0;
                default:
                    break;
            }
        }
        // The default handling would destroy the window at once, before the loop's end can enable
        // the owner again.
        if (message == WM_CLOSE) {
            assistant->closed = true;
            return 0;
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The window's place: centred on owner, or on the screen without one.
POINT CentredOn(HWND owner, int width, int height) {
    RECT area{};
    // The work area is the screen without the taskbar. An owner from 100 to 900 and a window 460
    // wide give a left edge of 100 + (800 - 460) / 2 = 270.
    if (owner == nullptr || !GetWindowRect(owner, &area)) SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    return {area.left + (area.right - area.left - width) / 2, area.top + (area.bottom - area.top - height) / 2};
}

}  // namespace

std::optional<AssistantAnswers> AskSendAssistant(HWND owner, bool screenshotAvailable) {
    // A class name can be registered once per process, so the result is kept for later calls.
    static const ATOM assistantClass = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = AssistantProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        windowClass.lpszClassName = L"CorvaneSendAssistant";
        return RegisterClassExW(&windowClass);
    }();
    constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    // The constants give the inner area. Adjusting adds borders and caption around it and moves
    // left and top below zero, so the outer size is taken from the differences.
    RECT frame{0, 0, kClientWidth, kClientHeight};
    AdjustWindowRectEx(&frame, kStyle, FALSE, WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    const POINT at = CentredOn(owner, width, height);
    Assistant assistant;
    assistant.window = CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, MAKEINTATOM(assistantClass),
                                       ToWide(kAssistantTitle).c_str(), kStyle, at.x, at.y, width, height, owner,
                                       nullptr, GetModuleHandleW(nullptr), nullptr);
    if (assistant.window == nullptr) return std::nullopt;
    HWND window = assistant.window;
    // Points to a local variable, so the window must be gone before this function returns.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&assistant));
    HWND title = Control(window, WC_STATICW, "", WS_VISIBLE, PageTitle, 16, 12, 428, 24);
    LOGFONTW bold{};
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof bold, &bold);
    bold.lfWeight = FW_BOLD;
    // A third larger. The height is usually negative, which asks for a character height, and the
    // sign survives: -11 becomes -14.
    bold.lfHeight = bold.lfHeight * 4 / 3;
    // The title uses the font without owning it, so it has to live until the window is destroyed
    // below.
    const std::unique_ptr<std::remove_pointer_t<HFONT>, decltype(&DeleteObject)> titleFont(CreateFontIndirectW(&bold),
                                                                                           DeleteObject);
    SendMessageW(title, WM_SETFONT, reinterpret_cast<WPARAM>(titleFont.get()), FALSE);

    // The controls of the three pages overlap on purpose, since one page is visible at a time.
    Control(window, WC_STATICW, kNameLabel, 0, NameLabel, 16, 56, 100, 20);
    Control(window, WC_EDITW, "", WS_TABSTOP | ES_AUTOHSCROLL, NameField, 120, 54, 320, 22);
    Control(window, WC_STATICW, kEmailLabel, 0, EmailLabel, 16, 90, 100, 20);
    Control(window, WC_EDITW, "", WS_TABSTOP | ES_AUTOHSCROLL, EmailField, 120, 88, 320, 22);
    Control(window, WC_STATICW, kDetailsQuestion, 0, DetailsLabel, 16, 56, 428, 20);
    // ES_WANTRETURN makes Enter start a new line here instead of pressing the default button.
    Control(window, WC_EDITW, "", WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN, DetailsField,
            16, 80, 428, 160);
    HWND attach =
        Control(window, WC_BUTTONW, kAttachScreenshotText, WS_TABSTOP | BS_AUTOCHECKBOX, AttachBox, 16, 56, 428, 22);
    // Without a screenshot the box cannot be ticked, so attaching is answered with no.
    EnableWindow(attach, screenshotAvailable);
    Control(window, WC_BUTTONW, "< &Back", WS_VISIBLE | WS_TABSTOP, BackButton, 124, 262, 75, 25);
    Control(window, WC_BUTTONW, "&Next >", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, NextButton, 203, 262, 75, 25);
    Control(window, WC_BUTTONW, "&Finish", WS_TABSTOP | BS_DEFPUSHBUTTON, FinishButton, 203, 262, 75, 25);
    Control(window, WC_BUTTONW, "Cancel", WS_VISIBLE | WS_TABSTOP, IDCANCEL, 369, 262, 75, 25);

    ShowWindow(window, SW_SHOW);
    // Comes after showing the window, because activation puts the focus on the window itself and
    // ShowPage then moves it to the first field.
    ShowPage(assistant, 0);
    // A disabled owner takes no input, which makes the assistant modal.
    if (owner != nullptr) EnableWindow(owner, FALSE);
    MSG message{};
    // GetMessageW gives 0 for WM_QUIT and -1 for an error; both end the loop without finished
    // being set.
    while (!assistant.closed && GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE && IsChild(window, message.hwnd)) {
            assistant.closed = true;
            continue;
        }
        // Handles Tab and the other dialog keys. A message it took is already dispatched and must
        // not be dispatched again.
        if (IsDialogMessageW(window, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // This loop has swallowed the request to quit, so it is posted again for the loop that called
    // in here.
    if (message.message == WM_QUIT) PostQuitMessage(static_cast<int>(message.wParam));
    std::optional<AssistantAnswers> answers;
    if (assistant.finished) {
        answers =
            AssistantAnswers{FieldText(window, NameField), FieldText(window, EmailField),
                             FieldText(window, DetailsField), IsDlgButtonChecked(window, AttachBox) == BST_CHECKED};
    }
    // Must come before DestroyWindow: while the owner is disabled, Windows would activate some
    // other window, perhaps of another program.
    if (owner != nullptr) EnableWindow(owner, TRUE);
    DestroyWindow(window);
    if (owner != nullptr) SetForegroundWindow(owner);
    return answers;
}

// Puts the three answers above the report, with an empty line between. The details may run over
// several lines, so they come last.
std::string AttachedReport(const AssistantAnswers& answers, const std::string& report) {
    return kContactNameField + answers.name + '\n' + kContactEmailField + answers.email + '\n' + kUserDoingField +
           answers.details + "\n\n" + report;
}

// Gives nothing for a null, minimised or empty window, or if neither way of drawing works.
std::optional<Screenshot> CaptureWindow(HWND window) {
    RECT rect{};
    if (window == nullptr || IsIconic(window) || !GetWindowRect(window, &rect)) return std::nullopt;
    Screenshot shot;
    shot.width = rect.right - rect.left;
    shot.height = rect.bottom - rect.top;
    if (shot.width <= 0 || shot.height <= 0) return std::nullopt;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = shot.width;
    info.bmiHeader.biHeight = -shot.height;  // top row first
    info.bmiHeader.biPlanes = 1;
    // With four bytes per pixel the rows have no padding, so the whole image can be copied in one
    // piece.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool drawn = false;
    if (bitmap != nullptr && memory != nullptr) {
        HGDIOBJ previous = SelectObject(memory, bitmap);
        // The window draws itself, so a window partly off the screen or
        // under another shows as it is, not what covers it.
        drawn = PrintWindow(window, memory, 0) != FALSE;
        if (!drawn) {
            HDC windowContext = GetWindowDC(window);
            drawn = BitBlt(memory, 0, 0, shot.width, shot.height, windowContext, 0, 0, SRCCOPY) != FALSE;
            ReleaseDC(window, windowContext);
        }
        // GDI may hold drawing calls back, so they are completed before the bits are read
        // directly.
        GdiFlush();
        if (drawn) {
            const auto* pixels = static_cast<const std::uint32_t*>(bits);
            // The bits belong to the bitmap, so they are copied before it is deleted.
            shot.pixels.assign(pixels, pixels + static_cast<std::size_t>(shot.width) * shot.height);
        }
        // A bitmap cannot be deleted while it is selected, so the previous one is put back first.
        SelectObject(memory, previous);
    }
    if (bitmap != nullptr) DeleteObject(bitmap);
    if (memory != nullptr) DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (!drawn) return std::nullopt;
    // GDI leaves the top byte without a defined meaning; clearing it turns 0xff336699 into
    // 0x00336699.
    for (auto& pixel : shot.pixels) pixel &= 0x00ffffff;
    return shot;
}

// Expects width times height pixels, top row first. Failures on the way are thrown as
// runtime_error.
std::string EightBitPng(const Screenshot& screenshot) {
    // GDI+ must run as long as its objects exist. The session is declared before the bitmap and so
    // ends after it, also when an exception is thrown.
    struct GdiplusSession {
        ULONG_PTR token = 0;
        GdiplusSession() {
            Gdiplus::GdiplusStartupInput input;
            if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) token = 0;
        }
        ~GdiplusSession() {
            if (token != 0) Gdiplus::GdiplusShutdown(token);
        }
    } session;
    if (session.token == 0) throw std::runtime_error("GDI+ did not start.");
    Gdiplus::Bitmap bitmap(screenshot.width, screenshot.height, PixelFormat8bppIndexed);
    // A 6x6x6 colour cube: each channel rounded to one of six levels.
    std::vector<unsigned char> paletteData(sizeof(Gdiplus::ColorPalette) + 216 * sizeof(Gdiplus::ARGB));
    auto* palette = reinterpret_cast<Gdiplus::ColorPalette*>(paletteData.data());
    palette->Flags = 0;
    palette->Count = 216;
    // The index is red * 36 + green * 6 + blue, each from 0 to 5, and a level is worth 51. Entry
    // 137 is 3, 4, 5 and so the colour 153, 204, 255.
    for (int i = 0; i < 216; ++i) {
        palette->Entries[i] = Gdiplus::Color::MakeARGB(
            255, static_cast<BYTE>(i / 36 * 51), static_cast<BYTE>(i / 6 % 6 * 51), static_cast<BYTE>(i % 6 * 51));
    }
    if (bitmap.SetPalette(palette) != Gdiplus::Ok) throw std::runtime_error("The screenshot's palette was refused.");
    Gdiplus::BitmapData data{};
    Gdiplus::Rect whole(0, 0, screenshot.width, screenshot.height);
    if (bitmap.LockBits(&whole, Gdiplus::ImageLockModeWrite, PixelFormat8bppIndexed, &data) != Gdiplus::Ok)
        throw std::runtime_error("The screenshot could not be drawn.");
    for (int y = 0; y < screenshot.height; ++y) {
        // Stride is the distance between rows in bytes, which padding can make larger than the
        // width.
        auto* row = static_cast<BYTE*>(data.Scan0) + static_cast<std::ptrdiff_t>(y) * data.Stride;
        for (int x = 0; x < screenshot.width; ++x) {
            const std::uint32_t pixel = screenshot.pixels[static_cast<std::size_t>(y) * screenshot.width + x];
            // Adding 25 rounds to the nearest level: 25 gives 0, 26 gives 1 and 255 gives 5.
            const auto level = [](std::uint32_t channel) { return (channel + 25) / 51; };
            // Uses the palette's index order: 0x00336699 has levels 1, 2 and 3, so its index is 36
            // + 12 + 3 = 51.
            row[x] =
                static_cast<BYTE>(level(pixel >> 16 & 0xff) * 36 + level(pixel >> 8 & 0xff) * 6 + level(pixel & 0xff));
        }
    }
    // Hands the written rows back to the bitmap, so it has to come before Save.
    bitmap.UnlockBits(&data);
    IStream* stream = SHCreateMemStream(nullptr, 0);
    if (stream == nullptr) throw std::runtime_error("No memory for the screenshot.");
    const std::unique_ptr<IStream, void (*)(IStream*)> owned(stream, [](IStream* s) { s->Release(); });
    // GDI+'s PNG encoder.
    const CLSID pngEncoder = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
    if (bitmap.Save(stream, &pngEncoder, nullptr) != Gdiplus::Ok)
        throw std::runtime_error("The screenshot could not be saved as PNG.");
    // Asks for the size alone; without a name there is no string to free.
    STATSTG status{};
    stream->Stat(&status, STATFLAG_NONAME);
    std::string png(static_cast<std::size_t>(status.cbSize.QuadPart), '\0');
    const LARGE_INTEGER start{};
    // Saving has moved the stream's position, so reading must start again from the beginning.
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    if (FAILED(stream->Read(png.data(), static_cast<ULONG>(png.size()), &read)) || read != png.size())
        throw std::runtime_error("The screenshot could not be read back.");
    return png;
}

}  // namespace corvane::reporter::win32
