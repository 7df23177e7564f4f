/*
 * Implements the installer's side of every export around the shared `host` record. plugin_enter
 * resets that record at each call; the pop functions count parameters and, in the unicode flavor,
 * convert them to the ANSI code page, remembering the first character that cannot be carried.
 * parameters_popped must follow the last pop: it turns such a refusal into an error dialog and an
 * exception. log_subject and log_results build the export's support log line, and stay_loaded asks
 * the installer to keep the module.
 */
#include "plugin/nsis.h"

#include "plugin/exports.h"

#include "toolkit/toolkit.h"

namespace nsis {

HostContext host;

void plugin_enter(void* parent_window, int string_size, void* /*variables*/, void* stack_top,
                  const ExtraParameters* extra) {
    const bool silent = extra && extra->flags && extra->flags->silent != 0;
    // Resetting popped, refusal and subject keeps nothing from the previous export when the module
    // stays loaded.
    host = HostContext{parent_window, string_size, stack_top, 0, std::nullopt, {}};
    toolkit::set_installer(parent_window, silent);
}

namespace {

// Does nothing: what keeps the module loaded is registering it, and 0 is its answer.
std::uintptr_t TN_CALLBACK_CDECL installer_ends(int) { return 0; }

}  // namespace

bool stay_loaded(const ExtraParameters* extra) {
    // Installers before this interface lack register_plugin_callback, so the version is checked
    // before that field is read.
    constexpr int interface_1_0 = 0x00010000;
    if (!extra || !extra->flags || extra->flags->plugin_api_version < interface_1_0 ||
        !extra->register_plugin_callback)
        return false;
    void* module = toolkit::plugin_module();
    // Both 0 (done) and 1 (already so) count as staying loaded.
    return module && extra->register_plugin_callback(module, installer_ends) >= 0;
}

namespace {

// The character that starts at `index` and its position counted in
// characters (a surrogate pair is one character).
Refusal refusal_at(int parameter, const std::u16string& text, std::size_t index) {
    const std::u16string_view before(text.data(), index);
    std::size_t position = 1;
    // Each step advances by the units of one character: with a surrogate pair at 0 and 1 and a
    // plain unit at 2, index 3 gives position 3.
    for (std::size_t i = 0; i < index; i += toolkit::utf16_character_at(before, i).units) ++position;
    return Refusal{parameter, position, toolkit::utf16_character_at(text, index).code};
}

std::string hex_code(char32_t c) {
    constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    // Four digits below 0x10000, six above: 0xE9 gives "U+00E9", 0x1F600 gives "U+01F600".
    for (int shift = c > 0xFFFF ? 20 : 12; shift >= 0; shift -= 4) text += digits[(c >> shift) & 0xF];
    return "U+" + text;
}

}  // namespace

template <>
std::string pop_parameter<char>() {
    // Counted in this flavor too, so parameter numbers mean the same in both flavors.
    ++host.popped;
    std::string text;
    stack_pop_text(text);
    return text;
}

template <>
std::string pop_parameter<char16_t>() {
    const int parameter = ++host.popped;
    std::u16string text;
    stack_pop_text(text);
    std::string out;
    const std::size_t bad = toolkit::utf16_to_ansi(text, out);
    if (bad == std::string::npos) return out;
    // Only the first refusal is kept; the empty text is returned and later parameters are still
    // popped, so the stack stays in step.
    if (!host.refusal) host.refusal = refusal_at(parameter, text, bad);
    return {};
}

std::string stack_pop() { return pop_parameter<StackChar>(); }

template <>
toolkit::FileName pop_file_name<char>() {
    return pop_parameter<char>();
}

template <>
toolkit::FileName pop_file_name<char16_t>() {
    // A file name keeps its UTF-16 form, so it is counted but never refused.
    ++host.popped;
    std::u16string text;
    stack_pop_text(text);
    return toolkit::FileName::from_utf16(text);
}

toolkit::FileName stack_pop_file_name() { return pop_file_name<StackChar>(); }

void stack_drop() {
    // A dropped parameter still counts, so a refused later one is numbered by its real place.
    ++host.popped;
    std::basic_string<StackChar> ignored;
    stack_pop_text(ignored);
}

void parameters_popped(const char* export_name) {
    if (!host.refusal) return;
    const Refusal& r = *host.refusal;
    toolkit::show_error("Il parametro " + std::to_string(r.parameter) + " di " + export_name +
                        " contiene il carattere " + hex_code(r.character) + " in posizione " +
                        std::to_string(r.position) +
                        ", che la code page del sistema non rappresenta: la chiamata non viene eseguita");
    // run_export catches this and pushes its failure results.
    throw ParameterRefused{};
}

void stack_push(const std::string& text) {
#ifdef TN_UNICODE
    stack_push_text(toolkit::ansi_to_utf16(text));
#else
    stack_push_text(text);
#endif
}

void log_subject(std::initializer_list<std::string_view> parts) {
    host.subject.clear();
    for (const std::string_view part : parts) {
        // Empty parts are skipped, so a missing filter leaves no stray separator.
        if (part.empty()) continue;
        if (!host.subject.empty()) host.subject += ", ";
        host.subject += part;
    }
    // One line of the log, whatever a filter holds.
    for (char& c : host.subject)
        if (c == '\r' || c == '\n') c = ' ';
}

void log_results(const char* name, const std::string* results, std::size_t count) noexcept {
    try {
        std::string line = name;
        if (!host.subject.empty()) line += " (" + host.subject + ")";
        line += ":";
        // From the last result down: results {a, b} give "name (subject): b | a", the order the
        // script pops them.
        for (std::size_t i = count; i-- > 0;) line += (i + 1 == count ? " " : " | ") + results[i];
        toolkit::log_line(line);
    } catch (...) {
        // Out of memory for one line of the log: the export's results matter more.
    }
}

}  // namespace nsis
