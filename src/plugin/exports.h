// The exports' common shape: the installer's calling convention (C, five
// arguments, no result) and the body that keeps every failure inside the
// plug-in and the stack in step.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "plugin/nsis.h"

#if defined(_WIN32) && !defined(_WIN64)
#define TN_CDECL __cdecl
#else
#define TN_CDECL
#endif

// Every export has this signature; the export table (tn_dll_sql_exec.def)
// gives it its undecorated name.  The installer passes five arguments: the
// fifth carries its run-time flags (nsis::ExtraParameters).
#define TN_EXPORT(name)                                                                                     \
    extern "C" void TN_CDECL name(void* parent_window, int string_size, void* variables, void* stack_top, \
                                  nsis::ExtraParameters* extra)

namespace nsis {

// What an export pushes, in the order of pushing: the last one ends on top.
template <std::size_t N>
using Results = std::array<std::string, N>;

// Pushes one result; should its conversion fail for want of memory, the
// empty text takes its place, so that the count of entries still holds.
inline void push_result(const std::string& text) noexcept {
    try {
        stack_push(text);
    } catch (...) {
        try {
            stack_push(std::string());
        } catch (...) {
        }
    }
}

// Writes an export's results to the support log (toolkit::log_line), the
// last of `count` first, after what it worked on (log_subject); never throws.
void log_results(const char* name, const std::string* results, std::size_t count) noexcept;

// The body of every export.  `work` pops the parameters, calls the work
// function and answers the results; they are pushed once it has returned.
// Should a failure escape it, the export pushes `failure` instead: as many
// entries as on success, so that the script's pops stay in step with the
// stack whatever happened, and nothing is thrown into the installer.  So it
// does after a fault inside a practice library, wherever it came (the
// connection's destroy, after the work had its results, included): the
// work's results are not to be trusted then.  The support log gets
// "<name> (<subject>): <results>", in the order the script pops them.
template <std::size_t N, class Work>
void run_export(const char* name, const char* const (&failure)[N], Work&& work) noexcept {
    Results<N> results;
    const unsigned faults = toolkit::library_faults();
    bool failed = false;
    try {
        results = work();
    } catch (...) {
        failed = true;
    }
    // Short literals: the strings keep what they own, nothing allocates.
    if (failed || toolkit::library_faults() != faults)
        for (std::size_t i = 0; i < N; ++i) results[i] = failure[i];
    log_results(name, results.data(), N);
    for (const auto& text : results) push_result(text);
}

}  // namespace nsis
