#pragma once

#include <string>
#include <string_view>

// The paths of names a listing returned, as the Windows file calls take them.
namespace corvane::platform {

// True for a name that Windows' path clean-up would change: a device name
// ("NUL", "con.txt", "COM1.txt", "lpt1") or one that ends in a dot or a space.
bool NeedsVerbatimPath(std::string_view name);

// The path of a name a listing returned, in the folder whose names start with
// prefix, as the file calls take it: ApiPath(prefix + name), or, for a name
// NeedsVerbatimPath, the folder's full path with the "\\?\" prefix and the
// name as it is, so that it reaches the file it names.
std::wstring ApiPathOfName(std::string_view prefix, std::string_view name);

}  // namespace corvane::platform
