#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The edits of the installer's custom actions to a PATH value, as text: the
// install folder is appended with a separator only where one is missing, and
// on removal exactly what was appended is taken out again, wherever other
// programs have moved it since, so every other character stays as it was.
namespace corvane::setup {

// Whether an entry of PATH (as written, e.g. quoted or with %VARS%) names the
// install folder.
using IsFolderEntry = std::function<bool(std::wstring_view entry)>;

// The text to append to path so that it holds folder, or nothing when an
// entry already names the folder: folder alone after an empty value or a
// trailing ';', ";" + folder otherwise.
std::optional<std::wstring> PathAddition(std::wstring_view path, std::wstring_view folder,
                                         const IsFolderEntry& isFolder);

// path without the addition (a result of PathAddition) that was appended to
// it, when PATH was empty (wasEmpty) or not: the last entry equal to the
// folder (or, when another program rewrote it, the last one isFolder accepts)
// goes, with the separator that was added with it, or else the one after it,
// or else, when the entry was all of PATH, the one another program put before
// it. Nothing changes when no entry is found.
std::wstring WithoutAddition(std::wstring_view path, std::wstring_view addition, bool wasEmpty,
                             const IsFolderEntry& isFolder);

}  // namespace corvane::setup
