// Errors of the binding layer as native code sees them.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

// A registration or another native entry into a heap failed (for example a
// script error while registering, or a heap made unusable by a fatal error).
class DukglueError : public std::runtime_error {
public:
    explicit DukglueError(const std::string& message) : std::runtime_error(message) {}
};

namespace dukglue {
namespace detail {

enum class ExceptionKind {
    Interpreter,  // the interpreter's own error unwinding: must travel on untouched
    Fatal,        // the interpreter's fatal error: the heap must not be used again
    Native        // anything else: converted to a script error at the boundary
};

// Both only valid inside a catch block; defined next to the interpreter.
ExceptionKind currentExceptionKind() noexcept;
bool isFatalError(const std::exception& e) noexcept;

// The text of the exception being handled ("what()" of a standard exception).
std::string describeCurrentException();

}  // namespace detail
}  // namespace dukglue
