// What both desktops share about the installer that called: how a dialog's
// text becomes details lines when the installer is silent.  For toolkit/win32
// and toolkit/headless only.
#pragma once

#include <string>

namespace toolkit {

// Writes a dialog's text to the details list, one line per line of the text
// (blank lines dropped), the first one led by `lead` when that is not empty.
void details_from_dialog(const std::string& lead, const std::string& text);

}  // namespace toolkit
