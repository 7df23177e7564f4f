// What both desktops share about the installer that called: its window, its
// silent flag, how a dialog's text becomes details lines when the installer
// is silent, and the file names it passed that the code page cannot spell.  For toolkit/win32 and toolkit/headless only.
#pragma once

#include <string>

namespace toolkit {

// Writes a dialog's text to the details list, one line per line of the text
// (blank lines dropped), the first one led by `lead` when that is not empty.
void details_from_dialog(const std::string& lead, const std::string& text);

// The UTF-16 name that a name from wide_file_name() stands for; null for
// every other name.
const std::u16string* wide_name_for(const std::string& name);

}  // namespace toolkit
