#include "plugin/nsis.h"

#include "toolkit/toolkit.h"

namespace nsis {

HostContext host;

void plugin_enter(void* parent_window, int string_size, void* /*variables*/, void* stack_top,
                  const ExtraParameters* extra) {
    const bool silent = extra && extra->flags && extra->flags->silent != 0;
    host = HostContext{parent_window, string_size, stack_top, 0, std::nullopt};
    toolkit::set_installer(parent_window, silent);
}

namespace {

// The character that starts at `index` and its position counted in
// characters (a surrogate pair is one character).
Refusal refusal_at(int parameter, const std::u16string& text, std::size_t index) {
    std::size_t position = 1;
    for (std::size_t i = 0; i < index; ++i, ++position)
        if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < index && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            ++i;
    char32_t character = text[index];
    if (character >= 0xD800 && character <= 0xDBFF && index + 1 < text.size() && text[index + 1] >= 0xDC00 &&
        text[index + 1] <= 0xDFFF)
        character = 0x10000 + ((character - 0xD800) << 10) + (text[index + 1] - 0xDC00);
    return Refusal{parameter, position, character};
}

std::string hex_code(char32_t c) {
    constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (int shift = c > 0xFFFF ? 20 : 12; shift >= 0; shift -= 4) text += digits[(c >> shift) & 0xF];
    return "U+" + text;
}

}  // namespace

template <>
std::string pop_parameter<char>() {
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
    if (!host.refusal) host.refusal = refusal_at(parameter, text, bad);
    return {};
}

std::string stack_pop() { return pop_parameter<StackChar>(); }

template <>
std::string pop_file_name<char>() {
    return pop_parameter<char>();
}

template <>
std::string pop_file_name<char16_t>() {
    ++host.popped;
    std::u16string text;
    stack_pop_text(text);
    std::string out;
    if (toolkit::utf16_to_ansi(text, out) == std::string::npos) return out;
    return toolkit::wide_file_name(text);
}

std::string stack_pop_file_name() { return pop_file_name<StackChar>(); }

void stack_drop() {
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
    throw ParameterRefused{};
}

void stack_push(const std::string& text) {
#ifdef TN_UNICODE
    stack_push_text(toolkit::ansi_to_utf16(text));
#else
    stack_push_text(text);
#endif
}

}  // namespace nsis
