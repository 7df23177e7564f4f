// The installer of the running export, the same on every desktop.
#include "toolkit/installer.h"

#include <utility>
#include <vector>

#include "toolkit/toolkit.h"

namespace toolkit {
namespace {

// A name popped in the running export that the code page cannot spell, by
// its spelling.
struct Utf16Name {
    std::string spelling;
    std::u16string name;
};

struct Installer {
    void* window = nullptr;
    bool silent = false;
    std::vector<Utf16Name> utf16_names;  // of the running export
};

Installer current;

// The spelling that stands for `name` in the running export, kept on its
// first use.
std::string spelling_of(const std::u16string& name) {
    std::string spelt, piece;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t units = utf16_character_at(name, i).units;
        spelt += utf16_to_ansi(name.substr(i, units), piece) == std::string::npos ? piece : std::string("?");
        i += units;
    }
    for (bool taken = true; taken;) {
        taken = false;
        for (const auto& known : current.utf16_names) {
            if (known.spelling != spelt) continue;
            if (known.name == name) return spelt;
            spelt += "?";  // two names of one spelling: the second gets a longer one
            taken = true;
        }
    }
    current.utf16_names.push_back({spelt, name});
    return spelt;
}

}  // namespace

void set_installer(void* window, bool silent) { current = Installer{window, silent, {}}; }

// A name that reached here as an 8-bit text (the loaders take their data file
// as one) still opens by its UTF-16 name.
FileName::FileName(std::string text) : text_(std::move(text)) {
    if (text_.find('?') == std::string::npos) return;
    for (const auto& known : current.utf16_names)
        if (known.spelling == text_) utf16_ = known.name;
}

FileName FileName::from_utf16(const std::u16string& name) {
    FileName file_name;
    if (utf16_to_ansi(name, file_name.text_) == std::string::npos) return file_name;
    file_name.text_ = spelling_of(name);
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
