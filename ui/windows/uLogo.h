#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

namespace corvane::ui::win32 {

// The maker's logo, a PNG in the program's resources (RCDATA "LOGO"), drawn
// stretched into a rectangle with GDI+. Drawing does nothing when the picture
// could not be loaded.
class TLogo {
public:
    explicit TLogo(HINSTANCE instance);
    ~TLogo();
    TLogo(const TLogo&) = delete;
    TLogo& operator=(const TLogo&) = delete;

    void Draw(HDC context, const RECT& into) const;

private:
    struct Picture;
    ULONG_PTR gdiplusToken_ = 0;
    std::unique_ptr<Picture> picture_;
};

}  // namespace corvane::ui::win32
