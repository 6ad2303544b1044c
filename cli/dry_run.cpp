#include "cli/dry_run.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <string>

#include "cli/output_folder.h"
#include "engine/parallel_run.h"
#include "platform/file_io.h"
#include "platform/file_search.h"
#include "platform/tree_walk.h"

namespace corvane::cli {

int DryRun(const Options& options, unsigned codePage) {
    try {
        if (const std::optional<std::string> problem = OutputFolderProblem(options.output)) {
            std::fprintf(stderr, "corvane-cli: %s\n", problem->c_str());
            return kExitError;
        }
        platform::RequireInputFolder(options.input);
        bool anySkipped = false;
        for (const platform::ListedEntry& entry : platform::ListEntries(options.input, options.recursive)) {
            // The run passes over folders, pipes, sockets and devices without a word.
            if (!platform::FileExists(entry.path)) continue;
            const std::string reason =
                options.strict ? engine::LossReason(options.operation, codePage, entry.path) : std::string();
            if (reason.empty()) {
                std::printf("convert \"%s\"\n", entry.path.c_str());
            } else {
                std::printf("skip \"%s\": %s\n", entry.path.c_str(), reason.c_str());
                anySkipped = true;
            }
        }
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fprintf(stderr, "corvane-cli: write error: %s\n",
                         platform::SystemMessage(errno != 0 ? errno : EIO).c_str());
            return kExitError;
        }
        return anySkipped ? kExitSkipped : kExitDone;
    } catch (const std::exception& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "corvane-cli: %s\n", error.what());
        return kExitError;
    }
}

}  // namespace corvane::cli
