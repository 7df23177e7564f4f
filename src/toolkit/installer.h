// What both desktops share about the installer that called: its window, its
// silent flag, how a dialog's text becomes details lines when the installer
// is silent, and the support log.  For toolkit/win32 and toolkit/headless only.
//
// toolkit.h's detail_print, show_error, show_message and message_box are
// decided here, alike on both desktops (silent or not, what goes to the
// log); each desktop gives only the window or the record below.
#pragma once

#include <cstdint>
#include <string>

#include "toolkit/toolkit.h"

namespace toolkit {

// ---- what each desktop gives ----------------------------------------------------

// Adds one line to the installer's details list; nothing when the installer
// has no window or its window shows no such list.
void desktop_detail_line(const std::string& text);

// The error dialog (caption "Errore", error icon, OK), the plain message
// dialog (OK) and a message box of the caller's type, each modal and shown.
void desktop_error_dialog(const std::string& text);
void desktop_message_dialog(const std::string& text);
int desktop_message_box(void* owner, const std::string& text, const std::string& caption, unsigned type);

// The panel's share of panel::progress_update: its status line and bar;
// nothing while no panel stands.
namespace panel {
void desktop_progress_update(const std::string& text, std::uint32_t done, std::uint32_t total);
}

// The local date and time as "YYYY-MM-DD HH:MM:SS".
std::string desktop_timestamp();

// Appends `bytes` to the file `name`, creating it when missing; false with
// the system's text of the failure in `failure` when it cannot be written.
bool desktop_append(const FileName& name, const std::string& bytes, std::string& failure);

// The caption of the error dialog, and the lead of its details lines.
inline constexpr const char* error_caption = "Errore";

}  // namespace toolkit
