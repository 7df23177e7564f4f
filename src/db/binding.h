// The practice's libraries as the plug-in holds them during one operation:
// each library, its functions and the connection have one owner here, so that
// they are released on every path by construction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/api.h"
#include "toolkit/failure.h"
#include "toolkit/toolkit.h"

namespace tn {

// A library loaded by bare file name, released when the object goes.
class Library {
public:
    explicit Library(const char* name);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    explicit operator bool() const { return handle_ != nullptr; }

    // The named function, or null.
    template <class Fn>
    Fn function(const char* name) const {
        return reinterpret_cast<Fn>(find(name));
    }

private:
    void* find(const char* name) const;
    void* handle_;
};

// What follows the box of a practice library that cannot be loaded: the
// usual cause is an installer that never named the folder of the practice's
// libraries, and the macro that does it.
inline const std::string library_folder_hint =
    "\r\n\r\nIl programma di installazione deve indicare la cartella delle librerie dello studio "
    "(TN_PRACTICE_LIBRARY_FOLDER) prima di chiamare il plug-in.";

// The entry points of vorovuro.dll; an operation resolves the ones it uses.
struct VorovuroApi {
    API_create_default_data_connection_fn create = nullptr;
    API_DCN_destroy_fn destroy = nullptr;
    API_IU_sql_exec_fn exec = nullptr;
    API_IU_sql_into_fn into = nullptr;
    API_DCN_get_last_error_fn last_error = nullptr;
};

enum VorovuroNeeds : unsigned {
    need_exec = 1u << 0,
    need_into = 1u << 1,
    need_last_error = 1u << 2,
    // API_DCN_get_last_error when the library has it; its absence is no
    // failure (an operation that reads errors only when it can).
    want_last_error = 1u << 3,
};

// Resolves create and destroy and the functions named in `needs`, in the
// order create, destroy, exec, into, get_last_error.  False when any of them
// is missing.
bool resolve_vorovuro(const Library& library, unsigned needs, VorovuroApi& api);

// A structured exception inside a practice library (an access violation, a
// division by zero, an exception that the library raised and left unhandled),
// as the guard reported it: its text says what, where, and during which call.
class LibraryFault : public toolkit::Failure {
public:
    using Failure::Failure;
};

// A data connection created on construction and destroyed with the object.
//
// Every call into the library runs under the guard (toolkit::guarded_call).
// A call that faults throws LibraryFault; from then on nothing more runs on
// the connection: its calls throw the same fault again without reaching the
// library, and only API_DCN_destroy still runs, when the connection goes.
class Connection {
public:
    // Throws LibraryFault when API_create_default_data_connection faults.
    explicit Connection(const VorovuroApi& api);
    // Destroys the connection under the guard.  A fault there is shown as a
    // plain message when it is the first of the connection's life; after an
    // earlier fault (of this connection or of the other library) the person
    // has heard of it already and it is swallowed.  Either way the export
    // gives its failure results (the frame sees toolkit::library_faults()).
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    explicit operator bool() const { return handle_ != 0; }
    DataConnection handle() const { return handle_; }

    void exec(const std::string& statement);
    // First column of the first row; empty for no row, NULL or a null text.
    std::string into(const std::string& query);
    std::string last_error();
    // Whether last_error() can be asked: the operation resolved it.
    bool reads_errors() const { return api_.last_error != nullptr; }

private:
    // Throws the connection's fault when one came before.
    void refuse_after_fault() const;

    const VorovuroApi& api_;
    DataConnection handle_ = 0;
    std::int32_t status_ = 0;    // the out-argument of every query; never read
    std::string fault_;          // the first fault's text; empty while none came
    unsigned faults_before_ = 0;  // toolkit::library_faults() when the connection was made
};

// The pause wait of a load: velt32w0.dll's AspettaEvento under the guard.
// Throws LibraryFault when it faults.
class EventWait {
public:
    EventWait(AspettaEvento_fn function = nullptr) : function_(function) {}
    explicit operator bool() const { return function_ != nullptr; }
    void operator()(const char* event_name, std::int32_t milliseconds) const;

private:
    AspettaEvento_fn function_;
};

// One operation's hold on the practice's libraries: vorovuro.dll (and for a
// load velt32w0.dll), the functions that the operation uses, the busy cursor
// when it shows one, and the connection, released in reverse order on every
// path.  Each failure shows its error dialog; `connection_failure` is the
// operation's own wording of the last.
class DataSession {
public:
    // vorovuro.dll alone: scripts, queries, the update state.
    DataSession(unsigned needs, bool busy_cursor, const char* connection_failure);

    // A load: both libraries are loaded before either is tested (one dialog
    // each), then the seven functions of a load are resolved (one dialog for
    // any missing), the busy cursor is shown and the connection created.
    struct ForLoad {};
    DataSession(ForLoad, const char* connection_failure);

    DataSession(const DataSession&) = delete;
    DataSession& operator=(const DataSession&) = delete;

    // The connection is ready.
    explicit operator bool() const { return connection_ && *connection_; }
    Connection& connection() { return *connection_; }

    // A load's session only: a new instance id from GetGUid, and the pause
    // wait's AspettaEvento, both under the guard (LibraryFault).
    std::string guid() const;
    EventWait wait() const { return EventWait(wait_); }

private:
    void connect(bool busy_cursor, const char* connection_failure);

    Library library_;
    std::optional<Library> auxiliary_;  // velt32w0.dll
    VorovuroApi api_;
    GetGUid_fn guid_ = nullptr;
    AspettaEvento_fn wait_ = nullptr;
    std::optional<toolkit::BusyCursor> busy_;
    std::optional<Connection> connection_;
};

// A text returned by a practice library, copied at once; null reads as empty.
inline std::string library_text(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace tn
