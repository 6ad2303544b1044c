/*
 * Turns an exception_ptr into text by rethrowing it and looking at it inside the catch block.
 */
#include "reporter/exception_text.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace corvane::reporter {

std::string Demangle(const char* name) {
    if (name == nullptr) return "?";
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, hence std::free; a name it cannot decode yields
    // null and is returned unchanged.
    std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && plain ? std::string(plain.get()) : std::string(name);
}

std::string ExceptionType(const std::exception_ptr& error) {
    if (!error) return "none";
    try {
        std::rethrow_exception(error);
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        return type != nullptr ? Demangle(type->name()) : std::string("unknown");
    }
}

std::string ExceptionMessage(const std::exception_ptr& error) {
    if (!error) return "(no exception)";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // what() points into the exception, so the text is copied into the result before the
        // handler ends.
        return e.what();
    } catch (...) {
        return "(the exception carries no message)";
    }
}

}  // namespace corvane::reporter
