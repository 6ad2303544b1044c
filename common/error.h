#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace corvane {

// The program's own failures. The call stack is captured where the error is
// raised, so a crash report can show where it came from.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message);

    const std::vector<void*>& Stack() const noexcept { return stack_; }

private:
    std::vector<void*> stack_;
};

}  // namespace corvane
