// The fault that a test asks of a practice library, by the environment
// variable TN_FAULT of the installer's process:
//
//   TN_FAULT=FUNCTION:KIND[:N]
//
// FUNCTION is one of the library's functions; KIND one of
//   av_read   reads the null address (an access violation)
//   av_write  writes to the null address (an access violation)
//   div0      an integer division by zero
//   illegal   an illegal instruction
//   raise     RaiseException with this library's own code 0xE0544E01,
//             non-continuable, two arguments
// and N the call of FUNCTION that faults, counted from the library's load
// (default 1).  The fault comes once per installer: right before it, the
// library clears TN_FAULT, so that the library loaded afresh by the next
// export is the sound stand-in.  A test sets TN_FAULT before it starts the
// installer, or from the installer's script (System::Call of
// SetEnvironmentVariable) before the export that must meet it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace faults {

constexpr DWORD own_code = 0xE0544E01u;

// Kept out of the optimizer's sight, so that each fault is the processor's own.
inline volatile std::uintptr_t null_address = 0;
inline volatile int zero = 0;
inline volatile int dividend = 1000;
inline volatile int sink = 0;

[[gnu::noinline]] inline void fault(const std::string& kind) {
    if (kind == "av_read") {
        sink = *reinterpret_cast<volatile int*>(null_address);
    } else if (kind == "av_write") {
        *reinterpret_cast<volatile int*>(null_address) = 1;
    } else if (kind == "div0") {
        sink = dividend / zero;  // both unknown: a real division, not 1/x's comparison
    } else if (kind == "illegal") {
        __builtin_trap();
    } else if (kind == "raise") {
        const ULONG_PTR arguments[2] = {1, 2};
        RaiseException(own_code, EXCEPTION_NONCONTINUABLE, 2, arguments);
    }
}

// Faults when TN_FAULT names `function` and this is the call it names.
// `calls` counts the calls of `function` since the library was loaded.
inline void fault_if_asked(const char* function, int& calls) {
    ++calls;
    char request[256];
    const DWORD length = GetEnvironmentVariableA("TN_FAULT", request, sizeof request);
    if (length == 0 || length >= sizeof request) return;
    std::string text(request, length);
    const std::size_t first = text.find(':');
    if (first == std::string::npos || text.compare(0, first, function) != 0) return;
    std::string kind = text.substr(first + 1);
    int at = 1;
    if (const std::size_t second = kind.find(':'); second != std::string::npos) {
        at = std::atoi(kind.c_str() + second + 1);
        kind.resize(second);
    }
    if (calls != at) return;
    SetEnvironmentVariableA("TN_FAULT", nullptr);
    fault(kind);
}

}  // namespace faults
