// The installer of the running export, the same on every desktop.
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

void* installer_window() { return current.window; }

bool installer_silent() { return current.silent; }

void details_from_dialog(const std::string& lead, const std::string& text) {
    // A box's text runs over several lines ("error\r\n\r\nstatement"); the
    // details list shows one line per entry.
    bool first = true;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        if (end > start) {
            std::string line = text.substr(start, end - start);
            if (first && !lead.empty()) line = lead + ": " + line;
            detail_print(line);
            first = false;
        }
        start = end + 1;
    }
    if (first && !lead.empty()) detail_print(lead);
}

}  // namespace toolkit
