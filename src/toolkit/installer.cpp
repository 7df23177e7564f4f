// The installer of the running export, the same on every desktop: its
// window, its silent flag, what becomes of a dialog and a details line, and
// the support log.
#include "toolkit/installer.h"

#include <vector>

#include "toolkit/toolkit.h"

namespace toolkit {
namespace {

struct WideName {
    std::string stands_for_it;
    std::u16string name;
};

struct Installer {
    void* window = nullptr;
    bool silent = false;
    std::vector<WideName> wide_names;  // of the running export
};

Installer current;

bool is_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace

void set_installer(void* window, bool silent) { current = Installer{window, silent, {}}; }

std::string wide_file_name(const std::u16string& name) {
    std::string spelt, piece;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const bool pair = is_surrogate(name[i]) && i + 1 < name.size() && is_surrogate(name[i + 1]);
        const std::u16string character = name.substr(i, pair ? 2 : 1);
        if (pair) ++i;
        spelt += utf16_to_ansi(character, piece) == std::string::npos ? piece : std::string("?");
    }
    for (bool taken = true; taken;) {
        taken = false;
        for (const auto& known : current.wide_names) {
            if (known.stands_for_it != spelt) continue;
            if (known.name == name) return spelt;
            spelt += "?";  // two names of one spelling: the second gets a longer one
            taken = true;
        }
    }
    current.wide_names.push_back({spelt, name});
    return spelt;
}

const std::u16string* wide_name_for(const std::string& name) {
    if (name.find('?') == std::string::npos) return nullptr;
    for (const auto& known : current.wide_names)
        if (known.stands_for_it == name) return &known.name;
    return nullptr;
}

void* installer_window() { return current.window; }

bool installer_silent() { return current.silent; }

namespace {

// A dialog's text as the lines of a list: one per line of the text (a box's
// text runs over several, "error\r\n\r\nstatement"), blank lines dropped, the
// first led by `lead` when that is not empty.
template <class Line>
void dialog_lines(const std::string& lead, const std::string& text, Line&& line) {
    bool first = true;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        if (end > start) {
            std::string piece = text.substr(start, end - start);
            if (first && !lead.empty()) piece = lead + ": " + piece;
            line(piece);
            first = false;
        }
        start = end + 1;
    }
    if (first && !lead.empty()) line(lead);
}

// A silent installer shows no dialog: its text goes to the details list
// (and through it to the log).  A shown dialog goes to the log as the same
// lines.
bool dialog_replaced(const std::string& lead, const std::string& text) {
    if (installer_silent()) {
        dialog_lines(lead, text, [](const std::string& line) { detail_print(line); });
        return true;
    }
    dialog_lines(lead, text, [](const std::string& line) { log_line(line); });
    return false;
}

// The support log: the file it appends to, named by the installer.
struct Log {
    std::string path;
    std::u16string wide;  // the UTF-16 name, for a name the code page cannot spell
    bool by_wide = false;
};

Log log_file;

}  // namespace

void set_log_file(const std::string& path) {
    log_file = Log{};
    if (path.empty()) return;
    Log named{path, {}, false};
    if (const std::u16string* wide = wide_name_for(path)) {
        named.wide = *wide;
        named.by_wide = true;
    }
    log_file = std::move(named);
    log_line("Registro di aggiornamento: " + path);
}

void log_line(const std::string& text) {
    if (log_file.path.empty()) return;
    std::string failure;
    const std::string line = desktop_timestamp() + " " + text + "\r\n";
    if (desktop_append(log_file.path, log_file.by_wide ? &log_file.wide : nullptr, line, failure)) return;
    // The log is a help for support, never a reason to stop an update: it
    // ends, and the details list says why, once.
    const std::string path = log_file.path;
    log_file = Log{};
    desktop_detail_line("Impossibile scrivere il registro " + path + (failure.empty() ? "" : ": " + failure));
}

void detail_print(const std::string& text) {
    log_line(text);
    desktop_detail_line(text);
}

void show_error(const std::string& text) {
    if (!dialog_replaced(error_caption, text)) desktop_error_dialog(text);
}

void show_message(const std::string& text) {
    if (!dialog_replaced("", text)) desktop_message_dialog(text);
}

int message_box(void* owner, const std::string& text, const std::string& caption, unsigned type) {
    if (dialog_replaced(caption, text)) return 0;  // no button was pressed
    return desktop_message_box(owner, text, caption, type);
}

}  // namespace toolkit
