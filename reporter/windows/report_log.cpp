#include "reporter/windows/report_log.h"

namespace corvane::reporter {
namespace {

// Where the next report after position from begins, or npos.
std::size_t NextReport(std::string_view text, std::string_view startLine, std::size_t from) {
    for (std::size_t at = text.find(startLine, from); at != std::string_view::npos; at = text.find(startLine, at + 1)) {
        if (at == 0 || text[at - 1] == '\n') return at;
    }
    return std::string_view::npos;
}

}  // namespace

std::string AppendWithinLimit(std::string_view existing, std::string_view report, std::string_view startLine,
                              std::size_t limit) {
    if (report.size() >= limit) return std::string(report.substr(0, limit));
    // Only reports are kept: whatever precedes the first one is not ours.
    std::size_t keepFrom = NextReport(existing, startLine, 0);
    if (keepFrom == std::string_view::npos) keepFrom = existing.size();
    while (existing.size() - keepFrom + report.size() > limit) {
        const std::size_t next = NextReport(existing, startLine, keepFrom + 1);
        if (next == std::string_view::npos) {
            keepFrom = existing.size();
            break;
        }
        keepFrom = next;
    }
    std::string content(existing.substr(keepFrom));
    content += report;
    return content;
}

}  // namespace corvane::reporter
