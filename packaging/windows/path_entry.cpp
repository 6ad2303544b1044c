/*
 * Works out the text to append to a PATH value and the range to erase again, using offsets into
 * the original string. Both edits look for the folder through LastEntry: a match makes the append
 * give up, while the removal erases one range around it. No state is kept between calls.
 */
#include "packaging/windows/path_entry.h"

#include <vector>

namespace corvane::setup {
namespace {

constexpr wchar_t kSeparator = L';';

struct Entry {
    std::size_t begin;
    std::size_t size;
};

// Empty pieces are kept, so the offsets stay exact: "a;;b" gives {0,1}, {2,0}, {3,1}, and an empty
// path gives {0,0}.
std::vector<Entry> EntriesOf(std::wstring_view path) {
    std::vector<Entry> entries;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = path.find(kSeparator, begin);
        entries.push_back({begin, (end == std::wstring_view::npos ? path.size() : end) - begin});
        if (end == std::wstring_view::npos) return entries;
        begin = end + 1;
    }
}

std::optional<Entry> LastEntry(std::wstring_view path, const std::function<bool(std::wstring_view)>& matches) {
    std::optional<Entry> found;
    for (const Entry& entry : EntriesOf(path))
        if (entry.size > 0 && matches(path.substr(entry.begin, entry.size))) found = entry;
    return found;
}

}  // namespace

std::optional<std::wstring> PathAddition(std::wstring_view path, std::wstring_view folder,
                                         const IsFolderEntry& isFolder) {
    if (LastEntry(path, isFolder)) return std::nullopt;
    std::wstring addition;
    if (!path.empty() && path.back() != kSeparator) addition += kSeparator;
    addition += folder;
    return addition;
}

std::wstring WithoutAddition(std::wstring_view path, std::wstring_view addition, bool wasEmpty,
                             const IsFolderEntry& isFolder) {
    const bool addedSeparator = !addition.empty() && addition.front() == kSeparator;
    const std::wstring_view folder = addedSeparator ? addition.substr(1) : addition;
    std::optional<Entry> entry = LastEntry(path, [&](std::wstring_view text) { return text == folder; });
    if (!entry) entry = LastEntry(path, isFolder);
    std::wstring result(path);
    if (!entry) return result;
    std::size_t begin = entry->begin;
    std::size_t end = entry->begin + entry->size;
    // With ";X" added, "A;X;B" loses characters 1 to 2 and leaves "A;B"; moved to the front, "X;A"
    // has no separator before it, so the one after goes.
    if (addedSeparator && begin > 0)
        --begin;
    else if (end < path.size())
        ++end;
    else if (wasEmpty && begin > 0)
        --begin;
    return result.erase(begin, end - begin);
}

}  // namespace corvane::setup
