// The Windows window's folder fields: where the picker starts, and what the
// field shows once a folder is chosen.
#include <string>

#include <gtest/gtest.h>

#include "ui/windows/uFolderField.h"

namespace corvane::ui::win32 {
namespace {

// Both tests compare the strings exactly, so the kind of slash and a trailing separator count.
struct PathCase {
    std::wstring text;
    std::wstring expected;
};

TEST(FolderField, FolderPartIsEverythingUpToTheLastSeparatorOrDriveColon) {
    // The text alone decides: "C:\data\in" gives "C:\data\", since its last part counts as a file
    // name or pattern. "C:*.txt" gives "C:" with no separator added, because "C:\" would mean the
    // root, not the drive's current folder.
    const PathCase cases[] = {
        {L"C:\\data\\in\\*.txt", L"C:\\data\\in\\"},
        {L"C:\\data\\in\\", L"C:\\data\\in\\"},
        {L"C:\\data\\in", L"C:\\data\\"},
        {L"C:/data/in/*", L"C:/data/in/"},
        {L"C:*.txt", L"C:"},
        {L"\\\\server\\share\\*.txt", L"\\\\server\\share\\"},
        {L"*.txt", L""},
        {L"", L""},
    };
    for (const PathCase& c : cases) EXPECT_EQ(FolderPart(c.text), c.expected);
}

TEST(FolderField, ChosenFolderLosesItsTrailingSeparatorButADriveRootKeepsIt) {
    // Repeated trailing separators all go, but "C:\" cut to "C:" would name another folder, and a
    // lone "\" would become empty.
    const PathCase cases[] = {
        {L"C:\\data\\in", L"C:\\data\\in"},
        {L"C:\\data\\in\\", L"C:\\data\\in"},
        {L"C:\\data\\in\\\\", L"C:\\data\\in"},
        {L"C:\\", L"C:\\"},
        {L"D:/", L"D:/"},
        {L"\\\\server\\share\\", L"\\\\server\\share"},
        {L"\\", L"\\"},
    };
    for (const PathCase& c : cases) EXPECT_EQ(DisplayPath(c.text), c.expected);
}

}  // namespace
}  // namespace corvane::ui::win32
