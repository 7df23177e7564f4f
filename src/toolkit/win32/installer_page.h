// The installer window's inner page, where the instfiles page keeps its
// progress bar, status text and details list.  For toolkit/win32 only.
#pragma once

#include <windows.h>

namespace toolkit::win32 {

// The controls of the instfiles page, by their ids on the inner page.
inline constexpr int page_bar = 1004;
inline constexpr int page_text = 1006;
inline constexpr int page_details = 1016;
inline constexpr int page_details_button = 1027;

// The page that the installer window shows inside itself; null when it shows
// none (or there is no window).
inline HWND inner_page(HWND installer_window) {
    return installer_window ? FindWindowExA(installer_window, nullptr, "#32770", nullptr) : nullptr;
}

}  // namespace toolkit::win32
