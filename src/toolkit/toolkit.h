// What the plug-in needs of the desktop it runs on.
//
// The rooms above (plugin/, update/, db/) reach the platform only through
// this header.  toolkit/win32 is the real desktop; toolkit/headless is the
// Linux one of the native tests, which records every dialog and answers
// scripted logins (see toolkit/headless/headless.h).  toolkit/panel.cpp holds
// what the panel decides the same way on both.
//
// Threads.  The plug-in starts none.  An export runs from start to end on the
// thread that calls it: NSIS runs sections on a worker thread that owns no
// window, and page callbacks on the installer window's own thread.  Everything
// below runs on that calling thread, with two exceptions:
//   - the panel's build, removal and button commands run on the thread that
//     owns the installer window: PanelScope reaches them through a sent
//     message, so they have finished when the call returns;
//   - panel::paused and panel::abort_requested are written by the installer
//     window's procedure (on its thread) and polled by the load; they are the
//     only state that both threads touch, single atomic flags without a lock.
// progress_update and detail_print touch the installer's windows only by
// messages, so they may be called from the worker thread.  When an export runs on the window's own
// thread, a press reaches the flags only while the load lets that thread's
// messages run: inside process_messages() and while a modal box is open.
// The exports share module state without a lock and are not re-entrant: no
// two of them may run at the same time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace toolkit {

class FileName;

// ---- the installer -----------------------------------------------------------

// The installer whose export runs: its main window (null before the window
// exists, as in .onInit, and throughout a silent install) and whether it runs
// silently.  The frame sets both at the start of every export.  Every dialog
// below is owned by that window; a silent installer shows none of them: their
// texts go to its details list instead and they answer at once.
void set_installer(void* window, bool silent);
void* installer_window();
bool installer_silent();

// Adds `text` as the last line of the installer's details list (the list of
// its instfiles page, where the script's DetailPrint writes) and scrolls it
// into view.  Nothing happens when the installer has no window or its window
// shows no such list.
void detail_print(const std::string& text);

// A console program that runs the operations in place of an installer: with
// no window and silent (set_installer(nullptr, true)) every dialog becomes
// details lines, and every line that the support log gets (details lines,
// refused statements of a script) also goes to `console` as it comes,
// whether a log is open or not.  Null: no console.
void set_console(void (*console)(const std::string& line));

// ---- the console of a console program ---------------------------------------------

enum class ConsoleStream { output, error };

// Writes `text` (8-bit in the ANSI code page, as every text of the plug-in)
// to the stream: to a console in its own characters, whatever its code page;
// redirected to a file or a pipe, in the console's output code page (the
// ANSI code page where the program has no console).  The headless desktop
// writes the bytes as they are.
void console_write(ConsoleStream stream, const std::string& text);

// Whether the stream is a console (a terminal), where a line may be drawn
// over itself.
bool console_is_terminal(ConsoleStream stream);

// From now on Ctrl-C (and Ctrl-Break) calls `interrupted` instead of ending
// the program.  It runs on another thread or in a signal handler: it may only
// set an atomic flag.
void on_console_interrupt(void (*interrupted)());

// ---- the support log -----------------------------------------------------------

// From now on every message the plug-in shows (or, silent, writes to the
// details list instead), every details line and every export's result is
// also appended to the file `name`, one line each, led by the local date and
// time: what support reads after a silent update.  The file is created when
// missing and never truncated.  An empty name ends the log.  A file that
// cannot be written ends the log too, with one details line that says so;
// the update goes on.  The log outlives the export that named it, until the
// installer ends or the next call.
void set_log_file(const FileName& name);

// Appends `text` as one line of the log, when a log is open.
void log_line(const std::string& text);

// ---- dialogs ---------------------------------------------------------------

// Modal error dialog: error icon, one OK button.  Library and connection
// failures use it.  Silent: one details line "Errore: " + text.
void show_error(const std::string& text);

// Plain modal message dialog with one OK button: the failure's own text.
// Silent: the text as a details line.
void show_message(const std::string& text);

// MessageBoxA owned by `owner` (the installer window, may be null).  Returns
// the button pressed.  Silent: one details line caption + ": " + text, and 0
// (no button was pressed).
int message_box(void* owner, const std::string& text, const std::string& caption, unsigned type);

// How long the three dialogs above have stayed open, in all, in milliseconds
// of local_time_ms(): what a time taken around them leaves out to be the
// work's own.
std::int64_t dialogs_open_ms();

// The database login dialog: title "Database Login", the database line, user
// name and masked password, at most 31 characters each.  On OK stores both
// fields and returns true; on Cancel (or close) leaves both untouched and
// returns false.  Silent: not shown, as if cancelled.
bool login_dialog(const std::string& database, std::string& user_name, std::string& password);

// ---- cursor and message loop ------------------------------------------------

// Shows the busy cursor for its lifetime and restores the cursor that was
// there before on every path.
class BusyCursor {
public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

private:
    void* previous_;
};

// Dispatches the calling thread's pending window messages once.
void process_messages();

// Local wall-clock time in milliseconds since an arbitrary fixed origin.
std::int64_t local_time_ms();

// Milliseconds on a clock that only moves forward (not with the wall clock
// set back or on): for waits and time limits.
std::int64_t steady_ms();

// ---- dynamic loading ----------------------------------------------------------

// The plug-in's own module (its DLL); on the headless desktop, a stand-in
// address that names it.
void* plugin_module();

// A loaded library; null when the load failed.  `name` is a bare file name
// such as "vorovuro.dll".
void* load_library(const char* name);
void* find_function(void* library, const char* name);
void free_library(void* library);

// ---- calls into the practice's libraries ------------------------------------------

// vorovuro.dll and velt32w0.dll are not ours and were not built with our
// compiler.  A processor fault inside them (an access violation, an integer
// division by zero, an illegal instruction) or an exception that they raise
// with the platform's own raise call and do not handle themselves must not
// end the installer: every call into them runs through guarded_call.
//
// Runs `call(context)`, which calls `function`, named `name`, of a practice
// library, and answers true when it returned.  Answers false when such an
// exception ended it: the call is abandoned where the exception came, without
// unwinding the library's frames, and `fault` holds the exception's own
// description for the person and for support (what, where, in which module,
// during which call; see describe_fault).  A C++ exception of this
// compiler's own runtime, which a library built alike may throw, is no fault:
// it leaves `call` as it came, for the caller's catch.
//
// Nothing between this call and the library may own a resource: `call`, and
// whatever it calls on its way to the library, must hold no object with a
// destructor, since an abandoned call runs none of them.
//
// What it cannot promise: a library that keeps a lock, a heap that the fault
// left corrupted, or a thread whose stack overflowed stay as the fault left
// them; docs/architecture.md says more.
bool guarded_call(void (*call)(void* context), void* context, const void* function, const char* name,
                  std::string& fault);

// How many guarded calls have ended in a fault since the plug-in was loaded.
// The export frame compares it before and after an export.
unsigned library_faults();

// A fault as the guard found it.
struct FaultReport {
    std::uint32_t code = 0;       // the exception code
    std::uintptr_t address = 0;   // where it came: the faulting instruction, or the raise
    std::string module;           // the file name of the module that holds `address`; empty for none
    // An access violation: what the instruction did at `target` (0 read,
    // 1 write, 8 execute), when the exception says it.
    bool has_access = false;
    std::uint32_t access = 0;
    std::uintptr_t target = 0;
    std::string function;         // the library function that was called
    std::string function_module;  // the module of that function
};

// The person's text of a fault: for an access violation "Violazione di
// accesso all'indirizzo 0x... nel modulo vorovuro.dll (lettura dell'indirizzo
// 0x...)", for another code "Eccezione 0xC0000094 (divisione intera per zero)
// all'indirizzo 0x... nel modulo vorovuro.dll", the code's name only where it
// is known; then ", durante la chiamata a API_IU_sql_exec", and " di
// vorovuro.dll" when the fault came from another module than the function's.
std::string describe_fault(const FaultReport& report);

// ---- global memory (the installer's stack entries) ---------------------------

// A fixed, zero-filled block (GMEM_FIXED | GMEM_ZEROINIT); null on failure.
void* global_alloc(std::size_t bytes);
void global_free(void* block);

// ---- files and text ----------------------------------------------------------

// A file name as an installer passed it.  The plug-in's texts are 8-bit in the
// ANSI code page, and so is nearly every file name; but a unicode installer
// may pass one that the code page cannot spell (a user profile named in
// another alphabet puts $PLUGINSDIR there).  Such a name keeps its UTF-16
// form, and the file opens by it.
class FileName {
public:
    FileName() = default;
    // A name in the ANSI code page.
    FileName(std::string text);
    FileName(const char* text) : FileName(std::string(text)) {}

    // A name from a unicode installer; one that the code page spells is a
    // name in the code page like any other.
    static FileName from_utf16(const std::u16string& name);

    // The name in the code page: what messages show.  For a name that the
    // code page cannot spell, "?" for each character it lacks, a character no
    // Windows file name holds, so that it never names another file.
    const std::string& text() const { return text_; }

    // The UTF-16 name when the code page cannot spell it; empty otherwise.
    const std::u16string& utf16() const { return utf16_; }

    // The name of the file beside this one whose name is this one's followed
    // by `suffix` ("dati.txt" and ".sha256" give "dati.txt.sha256").
    FileName with_suffix(const std::string& suffix) const;

private:
    std::string text_;
    std::u16string utf16_;
};

// A file read once from its start to its end, in blocks of the caller's size:
// the update data files.  Opened for reading only; others may read and write
// it meanwhile, as with the C library's fopen.
class SequentialFile {
public:
    SequentialFile() = default;
    ~SequentialFile();
    SequentialFile(const SequentialFile&) = delete;
    SequentialFile& operator=(const SequentialFile&) = delete;

    // Opens `name`, closing what was open before.  False when it cannot be
    // opened, with the system's text of the reason in `failure` (empty when
    // the system gives none).
    bool open(const FileName& name, std::string& failure);

    // The size in bytes when the file was opened.
    std::uint64_t size() const { return size_; }

    // Reads up to `capacity` bytes into `buffer`: the count read, 0 at the end
    // of the file, or -1 when the read failed, with the system's text of the
    // failure in `failure`.  A failed read is never taken for the end.
    long long read(char* buffer, std::size_t capacity, std::string& failure);

private:
    void close();

    std::intptr_t handle_ = -1;  // the platform's handle of the open file; -1 for none
    std::uint64_t size_ = 0;
    std::uint64_t offset_ = 0;   // bytes read so far
};

// Whether anything (a file, a folder) stands under `name`: false only when
// the system says that nothing is there, so that a name it cannot look at
// (no access) is opened, and its failure seen, rather than taken for absent.
bool path_exists(const FileName& name);

// Reads the whole file, opened for reading with sharing denied.  False when
// the file is missing, locked or unreadable; `failure` then says why
// (file_problem_text).
bool read_file_exclusive(const FileName& name, std::string& bytes, std::string& failure);

// Why a file could not be opened or read, as far as the plug-in words the
// cause itself.
enum class FileProblem { missing, no_permission, in_use, other };

// The cause and what to do next, in the plug-in's own words whatever the
// language of the system; `system_text` (the system's own words) stands for
// a cause without words of its own.  The platforms word every failure to
// open a file with it.
std::string file_problem_text(FileProblem problem, const std::string& system_text);

// One character of a UTF-16 text: its code and the units it takes, 2 for a
// surrogate pair.  A surrogate without its partner is a character of its own,
// `unpaired`, which no code page has a form for.
struct Utf16Character {
    char32_t code = 0;
    std::size_t units = 1;
    bool unpaired = false;
};

// The character that starts at `index` of `text` (index < text.size()).
inline Utf16Character utf16_character_at(std::u16string_view text, std::size_t index) {
    const char16_t unit = text[index];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && index + 1 < text.size() && text[index + 1] >= 0xDC00 && text[index + 1] <= 0xDFFF)
        return {0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[index + 1]) - 0xDC00), 2, false};
    return {unit, 1, high || low};
}

// Conversions between UTF-16 and the ANSI code page of the current locale;
// the unicode installer frames use them.
//
// utf16_to_ansi converts character for character: no character becomes a
// look-alike (a fullwidth apostrophe is not an apostrophe, an omega is not an
// O) or the code page's default character.  Answers npos when `out` holds the
// whole text, else the index (in UTF-16 units) of the first character that
// has no form in the code page, an unpaired surrogate included; `out` is then
// of no use.
std::size_t utf16_to_ansi(const std::u16string& text, std::string& out);
std::u16string ansi_to_utf16(const std::string& text);

// ---- the progress panel -----------------------------------------------------------

// The panel that a load lays over the installer's page: a status line, a
// progress bar, and buttons 2 and 3 turned into pause/resume and abandon.  The
// person's presses reach the load only through the two flags below.
namespace panel {

// Written by the panel's window procedure (and cleared when a panel is
// installed), polled by the load.
extern std::atomic<bool> paused;
extern std::atomic<bool> abort_requested;

// The bar runs from 0 to bar_range.
inline constexpr int bar_range = 30000;

// The status text changes at most once in this many milliseconds.
inline constexpr std::uint32_t text_interval_ms = 500;

// Whether a text reported at tick `now` replaces the one shown at
// `last_text_tick`; when it does, `last_text_tick` moves to `now`.  The
// difference is taken in unsigned 32-bit arithmetic, so the tick count's wrap
// after 49.7 days does not freeze the status line.
bool text_due(std::uint32_t now, std::uint32_t& last_text_tick);

// Where the bar stands for `done` bytes of `total`, truncated; none when the
// total is 0, which leaves the bar where it is.
std::optional<int> bar_position(std::uint32_t done, std::uint32_t total);

// The load's progress report: the status text (shown at most every 500 ms)
// and the bytes done of the load's byte total (the bar follows every report;
// a total of 0 keeps it still).  Does nothing while no panel stands.
void progress_update(const std::string& text, std::uint32_t done, std::uint32_t total);

// A console program's progress (see set_console): every report also goes to
// `progress`, as it comes.  Null: none.
void set_console_progress(void (*progress)(const std::string& text, std::uint32_t done, std::uint32_t total));

// Installs the panel around one load: clears both flags; with a parent window
// also replaces its window procedure and asks it to build the panel.  The
// destructor asks for the removal and gives the window its procedure back.
class PanelScope {
public:
    explicit PanelScope(void* parent_window);
    ~PanelScope();
    PanelScope(const PanelScope&) = delete;
    PanelScope& operator=(const PanelScope&) = delete;

private:
    void* parent_window_;
    bool installed_ = false;  // the window procedure was replaced and must go back
};

}  // namespace panel

}  // namespace toolkit
