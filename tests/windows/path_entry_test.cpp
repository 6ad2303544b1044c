// The installer's edits to the user's PATH as text: what goes on at install,
// and what comes off at uninstall after other programs edited PATH meanwhile.
#include <cwctype>
#include <string>

#include <gtest/gtest.h>

#include "packaging/windows/path_entry.h"

namespace corvane::setup {
namespace {

const std::wstring kFolder = L"C:\\Apps\\Corvane\\";

// Stands in for the custom action's test: any case, trailing backslashes aside.
bool NamesTheFolder(std::wstring_view entry) {
    while (!entry.empty() && entry.back() == L'\\') entry.remove_suffix(1);
    const std::wstring_view folder = L"C:\\Apps\\Corvane";
    if (entry.size() != folder.size()) return false;
    for (std::size_t i = 0; i < entry.size(); ++i)
        if (std::towlower(entry[i]) != std::towlower(folder[i])) return false;
    return true;
}

struct PathCase {
    const wchar_t* before;     // PATH before installing
    const wchar_t* addition;   // what the install appends; nullptr: nothing
    const wchar_t* meanwhile;  // PATH when uninstalling; nullptr: as installed
    const wchar_t* after;      // PATH after uninstalling
};

TEST(PathEntry, UninstallTakesOffWhatTheInstallPutOnAndNothingElse) {
    const PathCase cases[] = {
        {L"", L"C:\\Apps\\Corvane\\", nullptr, L""},
        {L"C:\\before", L";C:\\Apps\\Corvane\\", nullptr, L"C:\\before"},
        {L"C:\\before;", L"C:\\Apps\\Corvane\\", nullptr, L"C:\\before;"},
        {L"C:\\before;;", L"C:\\Apps\\Corvane\\", nullptr, L"C:\\before;;"},
        {L"C:\\a;c:\\apps\\corvane;C:\\b", nullptr, nullptr, L"C:\\a;c:\\apps\\corvane;C:\\b"},
        {L"C:\\a;C:\\Apps\\Corvane\\\\", nullptr, nullptr, L"C:\\a;C:\\Apps\\Corvane\\\\"},
        // Other programs' entries before and after ours, ours moved first, or all that is left.
        {L"C:\\before", L";C:\\Apps\\Corvane\\", L"C:\\x;C:\\before;C:\\Apps\\Corvane\\;C:\\y",
         L"C:\\x;C:\\before;C:\\y"},
        {L"C:\\before", L";C:\\Apps\\Corvane\\", L"C:\\Apps\\Corvane\\;C:\\before", L"C:\\before"},
        {L"C:\\before", L";C:\\Apps\\Corvane\\", L"C:\\Apps\\Corvane\\", L""},
        {L"", L"C:\\Apps\\Corvane\\", L"C:\\x;C:\\Apps\\Corvane\\", L"C:\\x"},
        {L"C:\\before;", L"C:\\Apps\\Corvane\\", L"C:\\before;C:\\Apps\\Corvane\\;C:\\y", L"C:\\before;C:\\y"},
        // A second copy that another program added stays; the exact entry goes before a rewritten one.
        {L"C:\\before", L";C:\\Apps\\Corvane\\", L"C:\\before;C:\\Apps\\Corvane\\;c:\\apps\\corvane",
         L"C:\\before;c:\\apps\\corvane"},
        {L"C:\\before", L";C:\\Apps\\Corvane\\", L"C:\\before;c:\\apps\\corvane", L"C:\\before"},
        // Ours taken out by hand: nothing else is touched.
        {L"C:\\before", L";C:\\Apps\\Corvane\\", L"C:\\before;C:\\other", L"C:\\before;C:\\other"},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "PATH before: " << testing::PrintToString(std::wstring(c.before)));
        const std::optional<std::wstring> addition = PathAddition(c.before, kFolder, NamesTheFolder);
        ASSERT_EQ(addition.has_value(), c.addition != nullptr);
        if (!addition) continue;
        EXPECT_EQ(*addition, c.addition);
        const std::wstring installed = c.before + *addition;
        const std::wstring meanwhile = c.meanwhile ? c.meanwhile : installed;
        EXPECT_EQ(WithoutAddition(meanwhile, *addition, std::wstring_view(c.before).empty(), NamesTheFolder), c.after);
    }
}

}  // namespace
}  // namespace corvane::setup
