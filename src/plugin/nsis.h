// The installer's side of every export: the four host arguments and the
// installer's string stack.
//
// The stack's texts are 8-bit in the x86-ansi flavor and UTF-16 in the
// unicode flavors (TN_UNICODE).  Only this unit knows that width: the rest of
// the plug-in works on 8-bit texts in the ANSI code page, and the unicode
// frame converts at the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/toolkit.h"

namespace nsis {

// One entry of the installer's string stack: a link to the entry below, then
// the NUL-terminated text.  Every entry is one global-memory block.
template <class Ch>
struct BasicStackEntry {
    BasicStackEntry* next;
    Ch text[1];  // string size characters in the block
};

#ifdef TN_UNICODE
using StackChar = char16_t;
#else
using StackChar = char;
#endif
using StackEntry = BasicStackEntry<StackChar>;

// The installer's run-time flags, a block of 32-bit integers that the
// installer hands to every plug-in call (through ExtraParameters below).  Only
// the fields up to `silent` are read here; the block goes on after it.
struct InstallerFlags {
    int autoclose;
    int all_user_var;
    int exec_error;
    int abort;
    int exec_reboot;
    int reboot_called;
    int cur_insttype;
    int plugin_api_version;
    int silent;  // non-zero when the installer runs silently (/S, SetSilent)
};

#if defined(_WIN32) && !defined(_WIN64)
#define TN_STDCALL __stdcall
#define TN_CALLBACK_CDECL __cdecl
#else
#define TN_STDCALL
#define TN_CALLBACK_CDECL
#endif

// What the installer tells a plug-in that asked to stay loaded (see
// stay_loaded): the installer ends (1), or its window goes (2).
using PluginCallback = std::uintptr_t(TN_CALLBACK_CDECL*)(int message);

// The fifth argument of every plug-in call: the flags first, then entry points
// into the installer (plug-in interface 1.0, every NSIS 3 and NSIS 2 from
// 2.42; older installers pass the flags only, see plugin_api_version).
struct ExtraParameters {
    InstallerFlags* flags = nullptr;
    int(TN_STDCALL* execute_code_segment)(int, void*) = nullptr;  // not used
    void(TN_STDCALL* validate_filename)(void*) = nullptr;         // not used
    // Keeps `module` loaded until the installer ends, calling `callback`
    // then: 0 when done, 1 when it was so already, below 0 on failure.
    int(TN_STDCALL* register_plugin_callback)(void* module, PluginCallback callback) = nullptr;
};

// A parameter whose text the ANSI code page cannot carry: which parameter of
// the export (1 = the first popped), where its first such character stands
// (1 = the first character) and which character it is.
struct Refusal {
    int parameter = 0;
    std::size_t position = 0;
    char32_t character = 0;
    bool operator==(const Refusal&) const = default;
};

// The host arguments of the export that runs (or ran last).
struct HostContext {
    void* parent_window = nullptr;
    int string_size = 0;        // characters of one entry's text, its NUL included
    void* stack_top = nullptr;  // address of the installer's top-of-stack variable
    int popped = 0;             // parameters popped so far
    std::optional<Refusal> refusal;  // the first parameter that could not be converted
    std::string subject;             // what the export works on, for the support log (log_subject)
};

extern HostContext host;

// Records the host arguments that the exports use, and tells the desktop
// which window owns the dialogs and whether any may be shown
// (toolkit::set_installer).  The installer's `variables` are not kept: no
// export reads or sets one, every value travels on the stack.  `extra` may be
// null (no flags: not silent).
void plugin_enter(void* parent_window, int string_size, void* variables, void* stack_top,
                  const ExtraParameters* extra = nullptr);

// The installer unloads a plug-in after every call, and its module state with
// it, unless the plug-in asks to stay: what must outlive one call (the
// support log) asks with this.  False when the installer offers no way
// (plug-in interface before 1.0) or refused.
bool stay_loaded(const ExtraParameters* extra);

// Pops the top entry into `text`, which keeps its value when the stack is
// empty or missing.  Returns whether an entry was popped.
template <class Ch>
bool stack_pop_text(std::basic_string<Ch>& text) {
    auto** top = static_cast<BasicStackEntry<Ch>**>(host.stack_top);
    if (!top || !*top) return false;
    BasicStackEntry<Ch>* entry = *top;
    text.assign(entry->text);
    *top = entry->next;
    toolkit::global_free(entry);
    return true;
}

// Pushes `text`, cut to string size - 1 characters.  Nothing is pushed when
// there is no stack or no memory for the entry.
template <class Ch>
void stack_push_text(const std::basic_string<Ch>& text) {
    auto** top = static_cast<BasicStackEntry<Ch>**>(host.stack_top);
    if (!top || host.string_size <= 0) return;
    const auto size = static_cast<std::size_t>(host.string_size);
    auto* entry = static_cast<BasicStackEntry<Ch>*>(
        toolkit::global_alloc(sizeof(BasicStackEntry<Ch>) + size * sizeof(Ch)));
    if (!entry) return;
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(entry->text, text.data(), n * sizeof(Ch));
    entry->text[n] = Ch(0);
    entry->next = *top;
    *top = entry;
}

// The 8-bit texts that the work functions take and give.  In the unicode
// flavors they are converted from and to UTF-16 through the ANSI code page.
//
// A popped text with a character that the code page has no form for is not
// approximated: the first such text is remembered in host.refusal, and the
// export, once it has popped all its parameters, must call
// parameters_popped(), which refuses the call.
std::string stack_pop();
void stack_push(const std::string& text);

// Pops a parameter that the export does not use, whatever it holds.
void stack_drop();

// Pops a file name.  In the unicode flavors a name that the ANSI code page
// cannot spell is not refused: it keeps its UTF-16 form and the file opens by
// it (toolkit::FileName).
toolkit::FileName stack_pop_file_name();

// stack_pop_file_name for a stack of either width.
template <class Ch>
toolkit::FileName pop_file_name();

// stack_pop for a stack of either width; stack_pop uses the installer's.
template <class Ch>
std::string pop_parameter();

// Names what the running export works on, for its results' line in the
// support log: its file or table and its filter, the empty parts left out.
// Never a password, nor a script's or query's text.
void log_subject(std::initializer_list<std::string_view> parts);

// Thrown by parameters_popped() after the person has been told which
// character of which parameter the call could not carry.
struct ParameterRefused {};

// Ends the popping of `export_name`'s parameters: when one was refused, shows
// the error dialog that names it (a details line when silent) and throws
// ParameterRefused, so that nothing reaches the database.
void parameters_popped(const char* export_name);

}  // namespace nsis
