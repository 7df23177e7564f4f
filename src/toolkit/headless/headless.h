// Test controls of the headless desktop: what the native tests use to see the
// dialogs that the code showed and the panel's progress reports, to answer the login dialog, to stand in-process
// libraries in for vorovuro.dll and velt32w0.dll, and to drive the clocks.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace toolkit::headless {

enum class DialogKind { error, message, message_box, login };

struct Dialog {
    DialogKind kind;
    std::string text;     // for a login: the user name offered
    std::string caption;  // message_box only
    void* owner = nullptr;
    unsigned type = 0;
    bool operator==(const Dialog&) const = default;
};

// Every dialog shown since the last reset, in order.  `owner` is the window
// that owns it.
std::vector<Dialog>& dialogs();

// A line written to the installer's details list, and the installer window
// it was meant for (the real desktop writes nothing when that is null).
struct DetailLine {
    void* window = nullptr;
    std::string text;
    bool operator==(const DetailLine&) const = default;
};
std::vector<DetailLine>& details();

// Answers for the login dialog, taken in order; an empty optional, or an
// exhausted queue, is a press on Cancel.
using LoginAnswer = std::optional<std::pair<std::string, std::string>>;
std::deque<LoginAnswer>& login_answers();

// Busy cursor: how many BusyCursor objects are alive now, and how many were
// ever made.
int busy_depth();
int busy_count();

// An in-process library: function name to address.  A registered name shadows
// the file of that name; registering std::nullopt makes its load fail.
using FunctionTable = std::map<std::string, void*>;
void register_library(const std::string& name, std::optional<FunctionTable> functions);
// Loads and releases of libraries, by name ("load vorovuro.dll", "free vorovuro.dll").
std::vector<std::string>& library_log();
int libraries_loaded_now();

// Faults in the practice's libraries.  The `call`-th guarded call of the
// library function `function` from now on (1: the next one) ends as a fault
// with exception code `code` would end it: guarded_call answers false with
// the fault's description, as if the exception came at the function's first
// instruction (an access violation as a read of address 0).  With `after`,
// the function runs first and the fault comes as it returns, its work done.
// Faults wait in the order injected; each comes once.
struct InjectedFault {
    std::string function;
    int call = 1;
    std::uint32_t code = 0xC0000005u;
    bool after = false;
};
void inject_fault(InjectedFault fault);

// Called while a dialog is shown (before it closes): lets a test keep it open
// for a while, moving the clock.
std::function<void()>& on_dialog();

// Called by process_messages(); lets a test act as the person pressing buttons.
std::function<void()>& on_process_messages();

// Sees every progress report of the panel; a test may act as the person
// pressing the panel's buttons by setting the flags from inside it.
std::function<void(const std::string&, std::uint32_t)>& progress_hook();

// Files: from now on every SequentialFile read fails once it has delivered
// `bytes` bytes of its file (EIO, as a failing disk or network share gives);
// std::nullopt reads normally again.
void fail_reads_after(std::optional<std::uint64_t> bytes);

// Clock: local_time_ms() answers this value when set.
void set_local_time_ms(std::optional<std::int64_t> ms);

// Clears everything above back to its start, forgets the installer (no
// window, not silent) and ends the support log.
void reset();

}  // namespace toolkit::headless
