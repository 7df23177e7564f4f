// The console of tn_sql_exec on Windows: a console gets the texts as UTF-16
// (WriteConsoleW), so that no code page of the console garbles a letter of
// the plug-in's own; a file or pipe gets them in the console's output code
// page with "\r\n" line ends, as other console programs write them there.
#include "toolkit/toolkit.h"

#include <windows.h>

#include <string>

namespace toolkit {
namespace {

HANDLE handle_of(ConsoleStream stream) {
    return GetStdHandle(stream == ConsoleStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

void (*interrupt_handler)() = nullptr;

BOOL WINAPI on_control(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (interrupt_handler) interrupt_handler();
    return TRUE;
}

}  // namespace

bool console_is_terminal(ConsoleStream stream) {
    DWORD mode = 0;
    return GetConsoleMode(handle_of(stream), &mode) != 0;
}

void console_write(ConsoleStream stream, const std::string& text) {
    const HANDLE handle = handle_of(stream);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) return;
    const std::u16string wide = ansi_to_utf16(text);
    DWORD written = 0;
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        WriteConsoleW(handle, reinterpret_cast<const wchar_t*>(wide.data()), static_cast<DWORD>(wide.size()), &written,
                      nullptr);
        return;
    }
    UINT code_page = GetConsoleOutputCP();
    if (code_page == 0) code_page = CP_ACP;
    const int size = WideCharToMultiByte(code_page, 0, reinterpret_cast<const wchar_t*>(wide.data()),
                                         static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0) return;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(code_page, 0, reinterpret_cast<const wchar_t*>(wide.data()), static_cast<int>(wide.size()),
                        bytes.data(), size, nullptr, nullptr);
    // A file gets Windows' line ends, as a program of its own console writes them.
    std::string lines;
    lines.reserve(bytes.size() + bytes.size() / 32);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) lines += '\r';
        lines += bytes[i];
    }
    WriteFile(handle, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr);
}

void on_console_interrupt(void (*interrupted)()) {
    interrupt_handler = interrupted;
    SetConsoleCtrlHandler(on_control, TRUE);
}

}  // namespace toolkit
