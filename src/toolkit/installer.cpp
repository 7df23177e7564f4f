// The installer of the running export, the same on every desktop.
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

std::string name_with_suffix(const std::string& path, const std::string& suffix) {
    if (const std::u16string* wide = wide_name_for(path)) return wide_file_name(*wide + ansi_to_utf16(suffix));
    return path + suffix;
}

const std::u16string* wide_name_for(const std::string& name) {
    if (name.find('?') == std::string::npos) return nullptr;
    for (const auto& known : current.wide_names)
        if (known.stands_for_it == name) return &known.name;
    return nullptr;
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
