// The library's throw helpers, replaced in the DLL and in tn_sql_exec.exe.
//
// The standard containers and strings report their errors through helpers
// such as std::__throw_length_error.  The library defines them all in one
// object file that throws the <stdexcept> types, and with it links their
// second string implementation and a printf: most of the DLL.  Both links
// redirect every reference to these helpers here (-Wl,--wrap=, see
// CMakeLists.txt), which does not depend on the order in which the linker
// meets the libraries.  Each one keeps its meaning: out of memory is still
// std::bad_alloc, a length error is a LengthError and never an out-of-memory
// error, and so on.  The native build does not redirect anything; its tests
// call these directly.
#include <cstdlib>
#include <new>

#include "toolkit/failure.h"

// Names as the linker sees them: "__wrap_" + the helper's mangled name.
extern "C" {

[[noreturn]] void __wrap__ZSt17__throw_bad_allocv() { throw std::bad_alloc(); }
[[noreturn]] void __wrap__ZSt28__throw_bad_array_new_lengthv() { throw std::bad_array_new_length(); }

[[noreturn]] void __wrap__ZSt19__throw_logic_errorPKc(const char* text) { throw toolkit::LogicError(text); }
[[noreturn]] void __wrap__ZSt20__throw_domain_errorPKc(const char* text) { throw toolkit::DomainError(text); }
[[noreturn]] void __wrap__ZSt24__throw_invalid_argumentPKc(const char* text) {
    throw toolkit::InvalidArgument(text);
}
[[noreturn]] void __wrap__ZSt20__throw_length_errorPKc(const char* text) { throw toolkit::LengthError(text); }
[[noreturn]] void __wrap__ZSt20__throw_out_of_rangePKc(const char* text) { throw toolkit::OutOfRange(text); }
// The text is a printf format with the offending position and size; it is
// kept as it stands, without the numbers.
[[noreturn]] void __wrap__ZSt24__throw_out_of_range_fmtPKcz(const char* format, ...) {
    throw toolkit::OutOfRange(format);
}
[[noreturn]] void __wrap__ZSt21__throw_runtime_errorPKc(const char* text) { throw toolkit::RuntimeError(text); }
[[noreturn]] void __wrap__ZSt19__throw_range_errorPKc(const char* text) { throw toolkit::RangeError(text); }
[[noreturn]] void __wrap__ZSt22__throw_overflow_errorPKc(const char* text) { throw toolkit::OverflowError(text); }
[[noreturn]] void __wrap__ZSt23__throw_underflow_errorPKc(const char* text) {
    throw toolkit::UnderflowError(text);
}

// The runtime's default terminate handler prints the escaping exception's
// demangled type on stderr, which no installer shows, and links the C++
// demangler for it.  An exception never leaves an export (the frame catches
// all); should terminate run all the same, it ends the process as the
// handler itself does after its message.
[[noreturn]] void __wrap__ZN9__gnu_cxx27__verbose_terminate_handlerEv() { std::abort(); }
}
