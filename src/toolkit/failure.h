// The plug-in's exceptions.
//
// The standard library's own exception classes (std::runtime_error and the
// other <stdexcept> types) keep their text in a second, reference-counted
// string implementation whose out-of-line members, linked statically, weigh
// more than the whole plug-in.  The plug-in therefore throws its own: a
// Failure for its own failures, and, in the DLL, the errors below in place of
// those that the library's containers raise (see toolkit/library_errors.cpp).
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace toolkit {

// A failure whose text (what()) is shown to the person.
class Failure : public std::exception {
public:
    explicit Failure(std::string text) : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

// What the standard containers and strings report, with the library's own
// text, in the standard's two families: errors in the program's logic (a
// length beyond the largest, a position outside the string) and errors found
// only while running.  Out of memory stays std::bad_alloc.
class LibraryError : public std::exception {
public:
    explicit LibraryError(const char* text) noexcept : text_(text ? text : "") {}
    const char* what() const noexcept override { return text_; }

private:
    const char* text_;  // the library passes texts of static storage
};

class LogicError : public LibraryError {
    using LibraryError::LibraryError;
};
class DomainError : public LogicError {
    using LogicError::LogicError;
};
class InvalidArgument : public LogicError {
    using LogicError::LogicError;
};
class LengthError : public LogicError {
    using LogicError::LogicError;
};
class OutOfRange : public LogicError {
    using LogicError::LogicError;
};
class RuntimeError : public LibraryError {
    using LibraryError::LibraryError;
};
class RangeError : public RuntimeError {
    using RuntimeError::RuntimeError;
};
class OverflowError : public RuntimeError {
    using RuntimeError::RuntimeError;
};
class UnderflowError : public RuntimeError {
    using RuntimeError::RuntimeError;
};

}  // namespace toolkit
