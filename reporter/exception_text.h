#pragma once

#include <exception>
#include <string>

// What a report says of an exception; the same on Linux and Windows.
namespace corvane::reporter {

// A symbol's name as written in the source ("?" for none).
std::string Demangle(const char* name);

// The exception's type as written in the source, such as "corvane::Error".
std::string ExceptionType(const std::exception_ptr& error);

// The exception's message, or a description when it carries none.
std::string ExceptionMessage(const std::exception_ptr& error);

}  // namespace corvane::reporter
