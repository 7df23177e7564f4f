// The Windows desktop apart from the panel (panel.cpp) and the login dialog
// (login_dialog.cpp): message boxes, busy cursor, message dispatch, clocks,
// dynamic loading, global memory, whole-file reads and the code-page
// conversions of the unicode frames.  Texts go through the ANSI entry points,
// so that the 8-bit texts of the plug-in reach the system unchanged.
#include "toolkit/toolkit.h"

#include <windows.h>
#include <commctrl.h>

#include <string>

#include "toolkit/installer.h"
#include "toolkit/win32/installer_page.h"

namespace toolkit {
namespace {

// The plain message dialog carries the application's title, which for the
// form toolkit is the program's file name without its extension (the
// installer's own window title is not known to a plug-in).
std::string application_title() {
    char path[MAX_PATH + 1] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string title(path, n);
    if (const auto slash = title.find_last_of("\\/"); slash != std::string::npos) title.erase(0, slash + 1);
    if (const auto dot = title.rfind('.'); dot != std::string::npos && dot > 0) title.erase(dot);
    return title;
}

// A modal box owned by the installer window, so that it stays in front of the
// installer and has no taskbar button of its own.  The export may run on the
// installer's worker thread, which owns no window: the owner has to be the
// window the installer passed, not the thread's active one.  Before the window
// exists (.onInit) the box is modal to the thread's windows instead.
int modal_box(const std::string& text, const char* caption, UINT type) {
    HWND owner = static_cast<HWND>(installer_window());
    if (!owner) type |= MB_TASKMODAL;
    return MessageBoxA(owner, text.c_str(), caption, type | MB_SETFOREGROUND);
}

// Opens an existing file for reading; a name that the code page cannot spell
// by its UTF-16 name.
// By its UTF-16 name when the code page cannot spell it.
HANDLE open_file(const FileName& name, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    if (!name.utf16().empty())
        return CreateFileW(reinterpret_cast<const wchar_t*>(name.utf16().c_str()), access, share, nullptr,
                           disposition, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
    return CreateFileA(name.text().c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL | flags,
                       nullptr);
}

HANDLE open_for_reading(const FileName& name, DWORD share, DWORD flags) {
    return open_file(name, GENERIC_READ, share, OPEN_EXISTING, flags);
}

class FileHandle {
public:
    explicit FileHandle(HANDLE h) : h_(h) {}
    ~FileHandle() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE h_;
};

// The system's own text for an error code, without its closing line break;
// empty when the system has none.
std::string system_text(DWORD code) {
    char* text = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string out(text ? text : "", text ? n : 0);
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    return out;
}

// A failure to open or read a file, worded by file_problem_text.
std::string file_failure_text(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
        return file_problem_text(FileProblem::missing, system_text(code));
    case ERROR_ACCESS_DENIED:
        return file_problem_text(FileProblem::no_permission, system_text(code));
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return file_problem_text(FileProblem::in_use, system_text(code));
    default:
        return file_problem_text(FileProblem::other, system_text(code));
    }
}

}  // namespace

void desktop_detail_line(const std::string& text) {
    HWND page = win32::inner_page(static_cast<HWND>(installer_window()));
    HWND list = page ? GetDlgItem(page, win32::page_details) : nullptr;
    if (!list) return;
    // The list is the installer's own list view; the "A" message lets the
    // system widen the 8-bit text for a unicode installer.
    LVITEMA item{};
    item.mask = LVIF_TEXT;
    item.iItem = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    item.pszText = const_cast<char*>(text.c_str());
    const LRESULT row = SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
    if (row >= 0) SendMessageA(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
}

void desktop_error_dialog(const std::string& text) { modal_box(text, error_caption, MB_ICONERROR | MB_OK); }

void desktop_message_dialog(const std::string& text) { modal_box(text, application_title().c_str(), MB_OK); }

int desktop_message_box(void* owner, const std::string& text, const std::string& caption, unsigned type) {
    return MessageBoxA(static_cast<HWND>(owner), text.c_str(), caption.c_str(), type);
}

std::string desktop_timestamp() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char text[32];
    wsprintfA(text, "%04u-%02u-%02u %02u:%02u:%02u", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
              now.wSecond);
    return text;
}

bool desktop_append(const FileName& name, const std::string& bytes, std::string& failure) {
    // Opened for appending only, shared with readers and with other writers
    // that append, and closed again at once: the file is whole to anyone who
    // reads it while the installer still runs.
    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    FileHandle file(open_file(name, FILE_APPEND_DATA, share, OPEN_ALWAYS, 0));
    if (!file) {
        failure = system_text(GetLastError());
        return false;
    }
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size()) {
        failure = system_text(GetLastError());
        return false;
    }
    return true;
}

BusyCursor::BusyCursor() : previous_(GetCursor()) {
    constexpr WORD hourglass = 32514;  // IDC_WAIT, spelled for the ANSI entry point
    SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(hourglass)));
}

BusyCursor::~BusyCursor() { SetCursor(static_cast<HCURSOR>(previous_)); }

void process_messages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // The installer's own loop must still see the request to end.
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

std::int64_t steady_ms() { return static_cast<std::int64_t>(GetTickCount64()); }

std::int64_t local_time_ms() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    FILETIME ft;
    if (!SystemTimeToFileTime(&now, &ft)) return 0;
    ULARGE_INTEGER units;
    units.LowPart = ft.dwLowDateTime;
    units.HighPart = ft.dwHighDateTime;
    return static_cast<std::int64_t>(units.QuadPart / 10000);  // 100 ns units since 1601
}

void* plugin_module() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&plugin_module), &module);
    return module;
}

void* load_library(const char* name) { return LoadLibraryA(name); }

void* find_function(void* library, const char* name) {
    if (!library) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void free_library(void* library) {
    if (library) FreeLibrary(static_cast<HMODULE>(library));
}

void* global_alloc(std::size_t bytes) { return GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes); }

void global_free(void* block) {
    if (block) GlobalFree(static_cast<HGLOBAL>(block));
}

SequentialFile::~SequentialFile() { close(); }

void SequentialFile::close() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
    size_ = offset_ = 0;
}

bool SequentialFile::open(const FileName& name, std::string& failure) {
    close();
    HANDLE file = open_for_reading(name, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_SEQUENTIAL_SCAN);
    if (file == INVALID_HANDLE_VALUE) {
        failure = file_failure_text(GetLastError());
        return false;
    }
    LARGE_INTEGER size;
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0) size_ = static_cast<std::uint64_t>(size.QuadPart);
    handle_ = reinterpret_cast<std::intptr_t>(file);
    return true;
}

long long SequentialFile::read(char* buffer, std::size_t capacity, std::string& failure) {
    if (handle_ == -1) {
        failure = system_text(ERROR_INVALID_HANDLE);
        return -1;
    }
    const DWORD want = capacity > 0x40000000u ? 0x40000000u : static_cast<DWORD>(capacity);
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, want, &got, nullptr)) {
        failure = system_text(GetLastError());
        return -1;
    }
    offset_ += got;
    return got;
}

bool path_exists(const FileName& name) {
    const DWORD attributes = name.utf16().empty()
                                 ? GetFileAttributesA(name.text().c_str())
                                 : GetFileAttributesW(reinterpret_cast<const wchar_t*>(name.utf16().c_str()));
    if (attributes != INVALID_FILE_ATTRIBUTES) return true;
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

bool read_file_exclusive(const FileName& name, std::string& bytes, std::string& failure) {
    FileHandle file(open_for_reading(name, 0, 0));
    if (!file) {
        failure = file_failure_text(GetLastError());
        return false;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0) {
        failure = file_failure_text(GetLastError());
        return false;
    }
    std::string content;
    try {
        content.resize(static_cast<std::size_t>(size.QuadPart));
    } catch (...) {
        failure = file_failure_text(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    std::size_t done = 0;
    while (done < content.size()) {
        const std::size_t left = content.size() - done;
        const DWORD want = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD got = 0;
        if (!ReadFile(file.get(), &content[done], want, &got, nullptr)) {
            failure = file_failure_text(GetLastError());
            return false;
        }
        if (got == 0) break;  // the file shrank while we read it
        done += got;
    }
    content.resize(done);
    bytes = std::move(content);
    return true;
}

namespace {

// Converts without best fit; false when a character had no form in the code
// page or the conversion failed.  A code page of UTF-8 holds every character
// and takes no default-character question.
bool exact_to_ansi(const wchar_t* wide, int units, std::string& out) {
    const bool utf8 = GetACP() == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL used_default = FALSE;
    BOOL* ask = utf8 ? nullptr : &used_default;
    const int n = WideCharToMultiByte(CP_ACP, flags, wide, units, nullptr, 0, nullptr, ask);
    if (n <= 0 || used_default) return false;
    out.resize(static_cast<std::size_t>(n));
    return WideCharToMultiByte(CP_ACP, flags, wide, units, &out[0], n, nullptr, ask) == n && !used_default;
}

}  // namespace

std::size_t utf16_to_ansi(const std::u16string& text, std::string& out) {
    out.clear();
    if (text.empty()) return std::string::npos;
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    if (text.size() <= 0x7FFFFFFF && exact_to_ansi(wide, static_cast<int>(text.size()), out))
        return std::string::npos;
    // Something failed: convert one character at a time to find which.
    out.clear();
    std::string piece;
    for (std::size_t i = 0; i < text.size();) {
        const Utf16Character character = utf16_character_at(text, i);
        if (character.unpaired || !exact_to_ansi(wide + i, static_cast<int>(character.units), piece)) return i;
        out += piece;
        i += character.units;
    }
    return std::string::npos;
}

std::u16string ansi_to_utf16(const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return {};
    std::u16string out(static_cast<std::size_t>(n), u'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), reinterpret_cast<wchar_t*>(&out[0]),
                        n);
    return out;
}

}  // namespace toolkit
