// The installer of the running export, the same on every desktop.
#include "toolkit/installer.h"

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
