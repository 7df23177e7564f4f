// The headless desktop of the native build: no windows, every dialog recorded.
#include "toolkit/toolkit.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "toolkit/headless/headless.h"
#include "toolkit/installer.h"

namespace toolkit {
namespace headless {
namespace {

// Every piece of headless state sits in this one struct so that reset() can clear all of it with a
// single assignment of a fresh State; each accessor below returns a field of it by reference.
struct State {
    std::vector<Dialog> dialogs;
    std::vector<DetailLine> details;
    std::deque<LoginAnswer> login_answers;
    // busy_depth goes down again when a BusyCursor dies, while busy_count only ever grows, so a
    // test can tell "a cursor is still up" apart from "a cursor was ever shown".
    int busy_depth = 0;
    int busy_count = 0;
    std::map<std::string, std::optional<FunctionTable>> libraries;
    std::vector<std::string> library_log;
    int libraries_loaded = 0;
    std::function<void()> on_process_messages;
    std::function<void()> on_dialog;
    std::optional<std::int64_t> local_ms;
    // When set, reads stop at this byte offset of each open file; see SequentialFile::read.
    std::optional<std::uint64_t> fail_reads_after;
    std::vector<InjectedFault> faults;
    // Counts injected faults that guarded_call has delivered; library_faults() reports it.
    unsigned faults_caught = 0;
};

// A function-local static, so the state is built on first use rather than at static
// initialisation.
State& state() {
    static State s;
    return s;
}

// A library handle: either an in-process table or a dlopen handle.
struct Library {
    std::string name;
    // Exactly one of table and shared_object is set, chosen by load_library.
    const FunctionTable* table = nullptr;
    void* shared_object = nullptr;
};

// "vorovuro.dll" is found as libvorovuro.so, first in TN_STANDIN_DIR, then on
// the loader's own search path.
void* open_shared_object(const std::string& name) {
    // Example: "Velt32W0.DLL" loses its last extension and is lower-cased to "velt32w0", so the
    // file looked for is "libvelt32w0.so".
    std::string stem = name;
    if (auto dot = stem.rfind('.'); dot != std::string::npos) stem.erase(dot);
    for (auto& c : stem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string file = "lib" + stem + ".so";
    // An unset or empty TN_STANDIN_DIR skips the directory try. A failed dlopen there falls
    // through to the plain name.
    if (const char* dir = std::getenv("TN_STANDIN_DIR"); dir && *dir) {
        if (void* h = dlopen((std::string(dir) + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
    }
    // A bare file name with no slash makes dlopen use the loader's own search path.
    return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

std::vector<Dialog>& dialogs() { return state().dialogs; }
std::vector<DetailLine>& details() { return state().details; }
std::deque<LoginAnswer>& login_answers() { return state().login_answers; }
int busy_depth() { return state().busy_depth; }
int busy_count() { return state().busy_count; }
void register_library(const std::string& name, std::optional<FunctionTable> functions) {
    // A later registration of the same name replaces the earlier table or failure.
    state().libraries[name] = std::move(functions);
}
std::vector<std::string>& library_log() { return state().library_log; }
int libraries_loaded_now() { return state().libraries_loaded; }
std::function<void()>& on_process_messages() { return state().on_process_messages; }
std::function<void()>& on_dialog() { return state().on_dialog; }
void fail_reads_after(std::optional<std::uint64_t> bytes) { state().fail_reads_after = bytes; }
void set_local_time_ms(std::optional<std::int64_t> ms) { state().local_ms = ms; }
void inject_fault(InjectedFault fault) { state().faults.push_back(std::move(fault)); }
void reset() {
    // This also drops registered libraries, pending faults, hooks, the clock override and the read
    // limit.
    state() = State{};
    set_installer(nullptr, false);
    set_log_file("");
}

}  // namespace headless

using headless::Dialog;
using headless::DialogKind;
using headless::state;

// The window is recorded even when it is null, so tests can check which installer a line was meant
// for.
void desktop_detail_line(const std::string& text) { state().details.push_back({installer_window(), text}); }

void desktop_error_dialog(const std::string& text) {
    state().dialogs.push_back({DialogKind::error, text, "", installer_window(), 0});
    // The dialog is recorded before the hook runs, so the hook can already see it in dialogs().
    if (auto& hook = state().on_dialog) hook();
}

void desktop_message_dialog(const std::string& text) {
    state().dialogs.push_back({DialogKind::message, text, "", installer_window(), 0});
    if (auto& hook = state().on_dialog) hook();
}

int desktop_message_box(void* owner, const std::string& text, const std::string& caption, unsigned type) {
    state().dialogs.push_back({DialogKind::message_box, text, caption, owner, type});
    if (auto& hook = state().on_dialog) hook();
    // Every recorded box reports the same answer, whatever its type asks for.
    return 1;  // IDOK
}

std::string desktop_timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    // Example output: "2024-01-31 09:05:00"; 19 characters plus the terminator fit the 32-byte
    // buffer.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

bool login_dialog(const std::string& database, std::string& user_name, std::string& password) {
    (void)database;
    // A silent installer records no dialog and consumes no queued answer.
    if (installer_silent()) return false;
    state().dialogs.push_back({DialogKind::login, user_name, "", installer_window(), 0});
    auto& answers = state().login_answers;
    // An empty queue means Cancel, and the dialog is still recorded.
    if (answers.empty()) return false;
    auto answer = std::move(answers.front());
    answers.pop_front();
    if (!answer) return false;
    // Both answers are cut to their first 31 characters; a 40-character name keeps 31.
    user_name = answer->first.substr(0, 31);
    password = answer->second.substr(0, 31);
    return true;
}

BusyCursor::BusyCursor() : previous_(nullptr) {
    ++state().busy_depth;
    ++state().busy_count;
}

// Only the depth falls here; busy_count keeps the total ever made.
BusyCursor::~BusyCursor() { --state().busy_depth; }

void process_messages() {
    if (auto& hook = state().on_process_messages) hook();
}

std::int64_t steady_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t local_time_ms() {
    // A set override pins the clock, which lets tests control the time that timed() counts for
    // open dialogs.
    if (state().local_ms) return *state().local_ms;
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Something to stand for the module, which the headless desktop does not
// have: a plug-in that asks the installer to stay loaded names it.
void* plugin_module() {
    // The address of a static is non-null and stays the same for the whole run, which is all a
    // caller can compare.
    static int module;
    return &module;
}

void* load_library(const char* name) {
    auto& s = state();
    headless::Library lib{name};
    if (auto it = s.libraries.find(name); it != s.libraries.end()) {
        if (!it->second) return nullptr;
        // The handle points at the registered table rather than copying it.
        lib.table = &*it->second;
    } else {
        lib.shared_object = headless::open_shared_object(name);
        if (!lib.shared_object) return nullptr;
    }
    // The log and the counter change only on success; a failed load leaves no trace in either.
    s.library_log.push_back(std::string("load ") + name);
    ++s.libraries_loaded;
    return new headless::Library(std::move(lib));
}

void* find_function(void* library, const char* name) {
    auto* lib = static_cast<headless::Library*>(library);
    if (!lib) return nullptr;
    // In a table lookup, a name missing from the table answers null, like dlsym for an unknown
    // symbol.
    if (lib->table) {
        auto it = lib->table->find(name);
        return it == lib->table->end() ? nullptr : it->second;
    }
    return dlsym(lib->shared_object, name);
}

void free_library(void* library) {
    auto* lib = static_cast<headless::Library*>(library);
    if (!lib) return;
    state().library_log.push_back("free " + lib->name);
    --state().libraries_loaded;
    // Only shared objects are closed; a table handle owns nothing but itself.
    if (lib->shared_object) dlclose(lib->shared_object);
    delete lib;
}

namespace {

// The library that holds `function`: a registered one by its table, a shared
// object by the loader's record of it.
std::string module_of(const void* function) {
    // Registered tables are searched first, so a function they hold is named by its registered
    // name, such as "vorovuro.dll", not by a file.
    for (const auto& [name, table] : state().libraries)
        if (table)
            for (const auto& entry : *table)
                if (entry.second == function) return name;
    // dladdr gives the path of the file holding the address; only its last component is kept. An
    // empty result becomes ", fuori da ogni modulo" in describe_fault.
    Dl_info info{};
    if (function && dladdr(function, &info) && info.dli_fname) {
        const std::string path = info.dli_fname;
        const std::size_t slash = path.rfind('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }
    return {};
}

}  // namespace

// The headless guard runs the call as it is; only the faults a test injected
// end a call, each at the call of its function that it names.
bool guarded_call(void (*call)(void*), void* context, const void* function, const char* name, std::string& fault) {
    auto& faults = state().faults;
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        // Every pending fault for this function counts down on each of its calls. Example: call =
        // 2 skips the first call (2 to 1) and fires on the second (1 to 0).
        if (it->function != name || --it->call > 0) continue;
        const headless::InjectedFault injected = *it;
        faults.erase(it);
        // With after set, the function's work happens and only then is the call reported as
        // failed.
        if (injected.after) call(context);
        ++state().faults_caught;
        FaultReport report;
        report.code = injected.code;
        report.address = reinterpret_cast<std::uintptr_t>(function);
        report.module = module_of(function);
        // Only an access violation asks for the read/write wording; access and target are not set
        // here.
        report.has_access = injected.code == 0xC0000005u;
        report.function = name;
        report.function_module = report.module;
        fault = describe_fault(report);
        return false;
    }
    call(context);
    return true;
}

unsigned library_faults() { return state().faults_caught; }

// calloc hands back zero-filled memory; global_free releases it.
void* global_alloc(std::size_t bytes) { return std::calloc(1, bytes); }

void global_free(void* block) { std::free(block); }

SequentialFile::~SequentialFile() { close(); }

void SequentialFile::close() {
    // Resetting size_ and offset_ here is what lets open() reuse the object and start counting for
    // a read limit from zero.
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
    size_ = offset_ = 0;
}

namespace {

// The headless file system spells names in UTF-8: a name that the code page
// cannot spell opens by its UTF-16 name in that spelling.
std::string file_system_name(const FileName& name) {
    const std::u16string& wide = name.utf16();
    // An empty UTF-16 form means the code-page text already spells the name, and it is used
    // unchanged.
    if (wide.empty()) return name.text();
    std::string utf8;
    for (std::size_t i = 0; i < wide.size();) {
        const Utf16Character character = utf16_character_at(wide, i);
        const char32_t c = character.code;
        i += character.units;
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else if (c < 0x800) {
            // Example: U+00E9 (c = 0xE9) becomes 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            utf8 += static_cast<char>(0xE0 | (c >> 12));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            utf8 += static_cast<char>(0xF0 | (c >> 18));
            utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}

}  // namespace

bool desktop_append(const FileName& name, const std::string& bytes, std::string& failure) {
    // O_APPEND puts every write at the current end, and a missing file is created with mode 0644.
    const int fd = ::open(file_system_name(name).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        failure = std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A write cut short by a signal is simply retried.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 makes no progress, so it is reported as ENOSPC to end the
            // loop.
            failure = std::strerror(n < 0 ? errno : ENOSPC);
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // close can report a deferred write error, so its failure also fails the append.
    if (::close(fd) != 0) {
        failure = std::strerror(errno);
        return false;
    }
    return true;
}

namespace {

// A failure to open or read a file, worded by file_problem_text.
std::string file_failure_text(int error) {
    // Example: EACCES and EPERM both give the no_permission wording, and any errno not listed
    // gives other.
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return file_problem_text(FileProblem::missing, std::strerror(error));
    case EACCES:
    case EPERM:
        return file_problem_text(FileProblem::no_permission, std::strerror(error));
    case EBUSY:
    case ETXTBSY:
        return file_problem_text(FileProblem::in_use, std::strerror(error));
    default:
        return file_problem_text(FileProblem::other, std::strerror(error));
    }
}

}  // namespace

bool SequentialFile::open(const FileName& name, std::string& failure) {
    close();
    const int fd = ::open(file_system_name(name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        failure = file_failure_text(errno);
        return false;
    }
    struct stat info {};
    // If fstat fails or the size is zero, size_ keeps the 0 that close() set.
    if (::fstat(fd, &info) == 0 && info.st_size > 0) size_ = static_cast<std::uint64_t>(info.st_size);
    handle_ = fd;
    return true;
}

long long SequentialFile::read(char* buffer, std::size_t capacity, std::string& failure) {
    if (handle_ < 0) {
        failure = std::strerror(EBADF);
        return -1;
    }
    // Example: with a limit of 100 and offset_ 90, a 4096-byte request is cut to 10; the next
    // call, at offset 100, fails with EIO.
    if (const auto& limit = state().fail_reads_after) {
        if (offset_ >= *limit) {
            failure = std::strerror(EIO);
            return -1;
        }
        if (capacity > *limit - offset_) capacity = static_cast<std::size_t>(*limit - offset_);
    }
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(handle_), buffer, capacity);
        // A return of 0 is end of file and passes through as 0.
        if (got >= 0) {
            offset_ += static_cast<std::uint64_t>(got);
            return got;
        }
        if (errno != EINTR) {
            failure = std::strerror(errno);
            return -1;
        }
    }
}

bool path_exists(const FileName& name) {
    struct stat info {};
    // Only "not found" or "not a directory" count as absent; a stat failure such as EACCES still
    // reports the path as present.
    return ::stat(file_system_name(name).c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

bool read_file_exclusive(const FileName& name, std::string& bytes, std::string& failure) {
    // errno is cleared first because the stream may fail without setting it; that case is then
    // reported as ENOENT.
    errno = 0;
    std::ifstream in(file_system_name(name), std::ios::binary);
    if (!in) {
        failure = file_failure_text(errno ? errno : ENOENT);
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    // A stream error during the copy is reported as EIO; the partial content is discarded.
    if (in.bad()) {
        failure = file_failure_text(EIO);
        return false;
    }
    bytes = std::move(content).str();
    return true;
}

// The headless locale's ANSI code page is Windows-1252.
namespace {
// Slot b holds the UTF-16 unit for byte 0x80 + b; 0xFFFD marks a byte the table leaves unmapped.
constexpr char16_t cp1252_high[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
}  // namespace

std::size_t utf16_to_ansi(const std::u16string& text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // The five bytes that Windows-1252 leaves undefined stand for the
        // control characters of the same number, both ways.
        const bool same_number = c < 0x80 || (c >= 0xA0 && c < 0x100) || c == 0x81 || c == 0x8D || c == 0x8F ||
                                 c == 0x90 || c == 0x9D;
        // Example: U+00E9 lies in 0xA0..0xFF and becomes byte 0xE9 unchanged.
        if (same_number) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        int byte = -1;
        for (int b = 0; b < 32; ++b)
            if (cp1252_high[b] == c && c != 0xFFFD) byte = 0x80 + b;
        // The answer is the index of the first unit with no byte, with out holding the bytes
        // before it; npos means the whole text converted.
        if (byte < 0) return i;
        out.push_back(static_cast<char>(byte));
    }
    return std::string::npos;
}

std::u16string ansi_to_utf16(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        // Bytes whose slot is 0xFFFD pass through by number, so 0x81 and U+0081 convert back and
        // forth in both directions.
        if (c >= 0x80 && c < 0xA0 && cp1252_high[c - 0x80] != 0xFFFD)
            out.push_back(cp1252_high[c - 0x80]);
        else
            out.push_back(c);
    }
    return out;
}

}  // namespace toolkit
