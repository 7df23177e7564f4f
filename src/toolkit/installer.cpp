// The installer of the running export, the same on every desktop: its
// window, its silent flag, what becomes of a dialog and a details line, and
// the support log.
#include "toolkit/installer.h"

#include <utility>

#include "toolkit/toolkit.h"

namespace toolkit {
namespace {

struct Installer {
    void* window = nullptr;
    bool silent = false;
};

Installer current;

}  // namespace

void set_installer(void* window, bool silent) { current = Installer{window, silent}; }

FileName::FileName(std::string text) : text_(std::move(text)) {}

FileName FileName::from_utf16(const std::u16string& name) {
    FileName file_name;
    if (utf16_to_ansi(name, file_name.text_) == std::string::npos) return file_name;
    // "?" for each character that the code page lacks.
    std::string piece;
    file_name.text_.clear();
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t units = utf16_character_at(name, i).units;
        file_name.text_ += utf16_to_ansi(name.substr(i, units), piece) == std::string::npos ? piece : std::string("?");
        i += units;
    }
    file_name.utf16_ = name;
    return file_name;
}

FileName FileName::with_suffix(const std::string& suffix) const {
    FileName name(text_ + suffix);
    if (!utf16_.empty()) name.utf16_ = utf16_ + ansi_to_utf16(suffix);
    return name;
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

// How long shown dialogs have waited for the person, in all.
std::int64_t dialogs_ms = 0;

// Runs `show`, which shows a dialog, and counts the time it stayed open.
template <class Show>
int timed(Show&& show) {
    const std::int64_t opened = local_time_ms();
    const int answer = show();
    const std::int64_t open = local_time_ms() - opened;
    if (open > 0) dialogs_ms += open;  // not when the clock was set back meanwhile
    return answer;
}

// The support log: the file it appends to, named by the installer; no name
// while there is no log.
FileName log_file;

// A console program's own copy of the support log's lines.
void (*console_lines)(const std::string&) = nullptr;

}  // namespace

void set_console(void (*console)(const std::string& line)) { console_lines = console; }

void set_log_file(const FileName& name) {
    log_file = name;
    if (!name.text().empty()) log_line("Registro di aggiornamento: " + name.text());
}

void log_line(const std::string& text) {
    if (console_lines) console_lines(text);
    if (log_file.text().empty()) return;
    std::string failure;
    if (desktop_append(log_file, desktop_timestamp() + " " + text + "\r\n", failure)) return;
    // The log is a help for support, never a reason to stop an update: it
    // ends, and the details list says why, once.
    const std::string name = log_file.text();
    log_file = FileName();
    const std::string lost = "Impossibile scrivere il registro " + name + (failure.empty() ? "" : ": " + failure);
    if (console_lines) console_lines(lost);
    desktop_detail_line(lost);
}

void detail_print(const std::string& text) {
    log_line(text);
    desktop_detail_line(text);
}

void show_error(const std::string& text) {
    if (dialog_replaced(error_caption, text)) return;
    timed([&] {
        desktop_error_dialog(text);
        return 0;
    });
}

void show_message(const std::string& text) {
    if (dialog_replaced("", text)) return;
    timed([&] {
        desktop_message_dialog(text);
        return 0;
    });
}

int message_box(void* owner, const std::string& text, const std::string& caption, unsigned type) {
    if (dialog_replaced(caption, text)) return 0;  // no button was pressed
    return timed([&] { return desktop_message_box(owner, text, caption, type); });
}

std::int64_t dialogs_open_ms() { return dialogs_ms; }

}  // namespace toolkit
