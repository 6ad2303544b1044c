/*
 * Starts GDI+, decodes the logo from the module's resources once, and paints it on request. A
 * failure at any loading step leaves the bitmap null, which Draw takes as nothing to paint beyond
 * the background. The GDI+ session has to outlive the bitmap, so one object owns both.
 */
#include "ui/windows/uLogo.h"

#include <objidl.h>
#include <shlwapi.h>

#include <algorithm>
// GDI+'s headers use min and max unqualified.
namespace Gdiplus {  // NOLINT(readability-identifier-naming): the system's namespace
using std::max;
using std::min;
}  // namespace Gdiplus
#include <gdiplus.h>

namespace corvane::ui::win32 {

// Defined here so that the header needs no GDI+ types.
struct TLogo::Picture {
    std::unique_ptr<Gdiplus::Bitmap> bitmap;
};

namespace {

// The bytes of an RCDATA resource; they live as long as the module.
std::pair<const void*, DWORD> ResourceBytes(HINSTANCE instance, const wchar_t* name) {
    HRSRC found = FindResourceW(instance, name, MAKEINTRESOURCEW(10));  // RT_RCDATA
    if (found == nullptr) return {nullptr, 0};
    HGLOBAL loaded = LoadResource(instance, found);
    if (loaded == nullptr) return {nullptr, 0};
    return {LockResource(loaded), SizeofResource(instance, found)};
}

}  // namespace

TLogo::TLogo(HINSTANCE instance) : picture_(std::make_unique<Picture>()) {
    Gdiplus::GdiplusStartupInput input;
    if (Gdiplus::GdiplusStartup(&gdiplusToken_, &input, nullptr) != Gdiplus::Ok) return;
    const auto [bytes, size] = ResourceBytes(instance, L"LOGO");
    if (bytes == nullptr) return;
    IStream* stream = SHCreateMemStream(static_cast<const BYTE*>(bytes), size);
    if (stream == nullptr) return;
    picture_->bitmap.reset(Gdiplus::Bitmap::FromStream(stream));
    stream->Release();
    // FromStream can return an object that failed to decode; its status has to be asked for
    // separately.
    if (picture_->bitmap && picture_->bitmap->GetLastStatus() != Gdiplus::Ok) picture_->bitmap.reset();
}

TLogo::~TLogo() {
    // The bitmap has to be deleted while GDI+ is still running, so it cannot wait for the member's
    // own destruction.
    picture_->bitmap.reset();
    if (gdiplusToken_ != 0) Gdiplus::GdiplusShutdown(gdiplusToken_);
}

void TLogo::Draw(HDC context, const RECT& into) const {
    // Painted first, so that transparent parts of the picture show the window's colour.
    FillRect(context, &into, GetSysColorBrush(COLOR_BTNFACE));
    if (!picture_->bitmap) return;
    Gdiplus::Graphics graphics(context);
    graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
    graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
    graphics.DrawImage(picture_->bitmap.get(), static_cast<INT>(into.left), static_cast<INT>(into.top),
                       static_cast<INT>(into.right - into.left), static_cast<INT>(into.bottom - into.top));
}

}  // namespace corvane::ui::win32
