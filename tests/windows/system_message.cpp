// Prints the platform layer's text for a Windows error code, so that a test
// on the Linux side can expect the exact message corvane-cli.exe gives.
//
//   system_message.exe <error code>

#include <cstdio>
#include <cstdlib>

#include "platform/file_io.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: system_message.exe <error code>\n");
        return 2;
    }
    std::fputs(corvane::platform::SystemMessage(std::atoi(argv[1])).c_str(), stdout);
    return 0;
}
