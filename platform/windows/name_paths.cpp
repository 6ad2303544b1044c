#include "platform/windows/name_paths.h"

#include <string>

#include "common/wide_text.h"

namespace corvane::platform {

bool NeedsVerbatimPath(std::string_view name) {
    if (name.empty()) return false;
    if (name.back() == '.' || name.back() == ' ') return name != "." && name != "..";
    // The device name is what comes before the first dot, spaces at its end ignored.
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    std::string upper(base);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
        upper == "CONOUT$") {
        return true;
    }
    if (upper.size() < 4 || !(upper.starts_with("COM") || upper.starts_with("LPT"))) return false;
    const std::string_view number = std::string_view(upper).substr(3);
    // COM0 to COM9, and the superscript digits 1, 2 and 3 in UTF-8.
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3";
}

std::wstring ApiPathOfName(std::string_view prefix, std::string_view name) {
    if (!NeedsVerbatimPath(name)) return ApiPath(std::string(prefix) + std::string(name));
    // "C:" alone is the current folder of drive C.
    std::wstring folder = ToWide(prefix.empty() ? std::string_view(".") : prefix);
    if (folder.back() == L':') folder += L'.';
    folder = VerbatimPath(folder);
    if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
    return folder + ToWide(name);
}

}  // namespace corvane::platform
