#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::reporter {

// The report file's new content when report is appended to existing: the
// oldest whole reports (each begins with startLine at the start of a line)
// are dropped until the result fits in limit bytes. Whatever precedes the
// first report is never kept: the file holds reports only, and a foreign
// file found at its name is not copied into it. A report longer than limit
// alone is cut to limit.
std::string AppendWithinLimit(std::string_view existing, std::string_view report, std::string_view startLine,
                              std::size_t limit);

}  // namespace corvane::reporter
