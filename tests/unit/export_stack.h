// Calls an export the way the installer does: parameters on an 8-bit string
// stack, results read back from it.
#pragma once

#include <string>
#include <vector>

#include "plugin/exports.h"
#include "plugin/nsis.h"
#include "toolkit/toolkit.h"

TN_EXPORT(exec_get_data_upd);
TN_EXPORT(exec_sql_into);
TN_EXPORT(exec_sql_file_into);

namespace testing_support {

using Export = void (*)(void*, int, void*, void*, nsis::ExtraParameters*);

class ExportStack {
public:
    ~ExportStack() {
        while (top_) {
            auto* next = top_->next;
            toolkit::global_free(top_);
            top_ = next;
        }
    }

    // Calls `run` with `parameters` on the stack, the first one on top, and
    // returns the whole stack afterwards, top first.
    std::vector<std::string> call(Export run, const std::vector<std::string>& parameters) {
        for (auto it = parameters.rbegin(); it != parameters.rend(); ++it) {
            nsis::plugin_enter(nullptr, 1024, nullptr, &top_);
            nsis::stack_push_text(*it);
        }
        run(nullptr, 1024, nullptr, &top_, nullptr);
        std::vector<std::string> texts;
        for (auto* entry = top_; entry; entry = entry->next) texts.emplace_back(entry->text);
        return texts;
    }

private:
    nsis::BasicStackEntry<char>* top_ = nullptr;
};

// Flags as the installer passes them, silent or not.
struct Flags {
    nsis::InstallerFlags flags{};
    nsis::ExtraParameters extra{&flags};
    explicit Flags(bool silent) { flags.silent = silent ? 1 : 0; }
};

// Calls `run` the way the installer does, with a window and flags, and
// returns the stack afterwards, top first (the stack is left empty).
inline std::vector<std::string> call_with(Export run, void* window, nsis::ExtraParameters* extra,
                                          const std::vector<std::string>& parameters) {
    nsis::StackEntry* top = nullptr;
    nsis::plugin_enter(nullptr, 1024, nullptr, &top);
    for (auto it = parameters.rbegin(); it != parameters.rend(); ++it) nsis::stack_push(*it);
    run(window, 1024, nullptr, &top, extra);
    std::vector<std::string> after;
    nsis::plugin_enter(nullptr, 1024, nullptr, &top);
    while (top) after.push_back(nsis::stack_pop());
    return after;
}

}  // namespace testing_support
